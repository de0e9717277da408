"""`vorel2.Meter`: one colour and luminance meter, driven from Python.

    import vorel2

    with vorel2.Meter("ttyUSB0") as meter:      # or "socket://host:port", or "sim"
        meter.mode = 1
        print(meter.measure())
        w = meter.waveform(4096)
        print(w.peak.freq, w.peak.level)

Every failure raises a `vorel2.Error` (see `vorel2.exceptions`); Ctrl-C raises
KeyboardInterrupt within a tenth of a second. A meter may be shared by threads: its operations
run one at a time, while several meters run in parallel. `cancel()` from any thread ends the
running operation with `vorel2.Cancelled`.
"""

from __future__ import annotations

import enum
import logging
import math
import os
import re
import threading
from collections.abc import Callable, Sequence
from dataclasses import dataclass, replace
from datetime import datetime, timezone
from types import TracebackType
from typing import Any, NamedTuple, TypeVar

import numpy as np
import numpy.typing as npt

from . import _native, ports
from .exceptions import (
    STATUS_MEANINGS,
    BadReply,
    CalibrationError,
    CalibrationResult,
    Cancelled,
    Error,
    LinkError,
    NoReply,
    Refused,
    link_error_for,
)
from .readings import (
    MODE_QUANTITIES,
    QUANTITIES,
    SHORT_TCP_QUANTITIES,
    ColourWaveform,
    Context,
    Jeita,
    Measurement,
    Peak,
    Spectrum,
    Waveform,
)

Progress = Callable[[int, int], object]
"""Called with (done, total) as an operation goes on, on the calling thread."""

SENSORS = {0: "inner", 1: "outer", 2: "both"}
"""Sensor selectors: 0 the inner sensor, 1 the outer, 2 both."""


class _Named(enum.IntEnum):
    """A setting's value that may also be given by its name, in any case."""

    @classmethod
    def of(cls, value: object, what: str) -> int:
        """The number of `value`: a member, its name, or a whole number (for the instrument to
        judge); TypeError or ValueError naming `what` otherwise."""
        if isinstance(value, str):
            member = cls.__members__.get(value.strip().upper())
            if member is None:
                names = ", ".join(repr(name.lower()) for name in cls.__members__)
                raise ValueError(f"{what} must be one of {names} or a number, not {value!r}")
            return int(member)
        return _check_int(value, what, 0, 99)

    @classmethod
    def read(cls, value: int) -> int:
        """A member where the number has a name, else the number."""
        try:
            return cls(value)
        except ValueError:
            return value


class Sensor(_Named):
    """The sensor selection: `meter.sensor = "outer"` or `Sensor.OUTER` or 1."""

    INNER = 0
    OUTER = 1
    BOTH = 2


class Mode(_Named):
    """Measurement modes with a name: `meter.mode = "tcp"` or `Mode.TCP` or 1."""

    XYLV = _native.MODE_XYLV
    """x, y, Lv."""
    TCP = _native.MODE_TCP
    """X, Y, Z, Tcp, Duv, u'v'."""
    FLICKER = _native.MODE_FLICKER
    XYZ = _native.MODE_XYZ
    JEITA = _native.MODE_JEITA
    CAPTURE = _native.CHUNKED_CAPTURE_MODE
    """The chunked waveform capture."""

INT32 = (-(2**31), 2**31 - 1)
RAW_REPLY_LIMIT = 1_000_000
COMMAND_TEXT_LIMIT = 1000
"""The longest command `raw` sends, in bytes of UTF-8."""
SYNC_TEXT_LIMIT = 40
"""The longest sync parameter or sync frequency, in bytes of UTF-8: what fits in the command
with a sync mode of two digits."""
BOTH_SENSOR_MODES = (_native.MODE_XYLV, _native.MODE_TCP, _native.MODE_XYZ)
"""Modes of `measure_both`."""
OUT_OF_RANGE = "Outside of measurement range"
_STATUS = re.compile(r"(ER|OK)\d\d")

T = TypeVar("T")

_log = logging.getLogger("vorel2")


def _set_back_failed(what: str, values: dict[str, Any]) -> None:
    """Warns when an operation could not set the instrument back (its result still stands; the
    next operation asks the instrument for the state it needs)."""
    set_back = str(values.get("set_back", ""))
    if set_back:
        _log.warning("%s: %s", what, set_back)


class Channel(NamedTuple):
    """A measurement channel: its number and the name kept in its calibration memory. It equals
    its number too (`meter.channel == 3`), and `int(channel)` is the number."""

    number: int
    name: str

    def __eq__(self, other: object) -> bool:
        if isinstance(other, (int, np.integer)) and not isinstance(other, bool):
            return self.number == other
        return tuple.__eq__(self, other)

    def __ne__(self, other: object) -> bool:
        return not self == other

    def __hash__(self) -> int:
        return hash(self.number)

    def __int__(self) -> int:
        return self.number

    def __index__(self) -> int:
        return self.number


class Sync(NamedTuple):
    """The synchronisation mode and, for modes 4 and 5, its parameter."""

    mode: int
    parameter: str = ""


@dataclass(frozen=True)
class AuxiliaryChannels:
    """The auxiliary channels the instrument reports, with their names, and whether they are on."""

    channels: tuple[Channel, ...]
    enabled: bool
    note: str = ""
    """Set when the channel in use before could not be selected again after the names were read."""


def _check_int(value: object, what: str, low: int = INT32[0], high: int = INT32[1]) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be a whole number, not {type(value).__name__}")
    if not low <= int(value) <= high:
        raise ValueError(f"{what} must lie between {low} and {high}, not {value}")
    return int(value)


class _WatchedProgress:
    """The caller's progress callable, remembering what it raised: an exception of the caller's
    own goes back to the caller as it is, never taken for an unreadable reply."""

    def __init__(self, progress: Progress) -> None:
        self.progress = progress
        self.raised: BaseException | None = None

    def __call__(self, done: int, total: int) -> object:
        try:
            return self.progress(done, total)
        except BaseException as exc:
            self.raised = exc
            raise


def _watch(progress: Progress | None) -> _WatchedProgress | None:
    return None if progress is None else _WatchedProgress(progress)


def frequency_text(value: object, what: str) -> str:
    """A frequency for a command: a number (int or float, Hz) formatted with two decimals, or
    more where it has more ("59.94", "60.00", "50.125"), whatever the locale; text is taken as
    it is (checked by `check_text`)."""
    if isinstance(value, str):
        return check_text(value, what, SYNC_TEXT_LIMIT)
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a number of Hz, not {type(value).__name__}")
    number = float(value)
    if not math.isfinite(number) or number <= 0:
        raise ValueError(f"{what} must be a positive number of Hz, not {value}")
    text = f"{number:.2f}"
    if float(text) != number:
        text = format(number, ".10g")
        text = text if "." in text or "e" in text else f"{text}.00"
    return check_text(text, what, SYNC_TEXT_LIMIT)


def check_text(text: object, what: str, limit: int) -> str:
    """`text` when it may go into a command: a str without control characters (a CR would end
    the command), at most `limit` bytes of UTF-8; TypeError or ValueError otherwise."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    bad = next((c for c in text if ord(c) < 0x20 or ord(c) == 0x7F), None)
    if bad is not None:
        raise ValueError(f"{what} must not hold control characters (found {bad!r})")
    if len(text.encode("utf-8")) > limit:
        raise ValueError(f"{what} is longer than {limit} bytes of UTF-8: {text!r}")
    return text


class Meter:
    """One meter behind a serial port, a network link or a simulated instrument.

    `port`: a device path ("/dev/ttyUSB0"), a bare node name ("ttyUSB0", a
    /dev/serial/by-id name), "socket://host:port" for a raw TCP link (ser2net), or "sim" for a
    simulated instrument started for the meter's lifetime (keyword arguments are its settings,
    see `vorel2.Simulator`). Connecting probes the instrument; `LinkError` when the port cannot be
    opened or nothing answers.
    """

    def __init__(self, port: str, **sim_settings: Any) -> None:
        if not isinstance(port, str) or not port:
            raise TypeError("port must be a non-empty str")
        self._opened: ports.Opened | None = None
        self._device: _native.Device | None = None
        self._lock = threading.Lock()
        self._averaging: int | None = None
        self._known: dict[str, Any] = {}
        """Settings read or set through this meter, for the results' context (a key present with
        None: it could not be read)."""
        self._process = os.getpid()
        opened = ports.open_port(port, sim_settings)
        self.port = port
        """The port the meter was opened with."""
        self.path = opened.path
        """The device path or address actually connected."""
        path = opened.path
        device = _native.Device()
        report = device.connect(path)
        if not report.ok:
            if opened.close is not None:
                opened.close()
            errno, reason = device.open_failure()
            if errno or reason:
                raise link_error_for(errno, reason, path)
            raise LinkError(f"no instrument answered on {path}: check that it is switched on and that "
                            f"this is its port (`vorel2 ports --probe` tries each port)")
        self._opened = opened
        self._device = device

    # --- lifetime ---------------------------------------------------------------------------

    def close(self) -> None:
        """Close the link and stop the simulated instrument, if the meter started one. Safe to
        call twice, and from any thread: a running operation ends with `Cancelled`, and the port
        is closed once it has returned (from another thread, `close()` returns after that; from
        the operation's own thread, such as a signal handler, a progress callable or a log
        handler, it returns at once). In a child of `fork()` only the child's copy of the
        descriptor closes: the parent's port and simulator stay as they are."""
        device, self._device = self._device, None
        if device is not None:
            device.disconnect()
        opened, self._opened = self._opened, None
        if opened is not None and opened.close is not None and os.getpid() == self._process:
            opened.close()

    @property
    def is_open(self) -> bool:
        return self._device is not None and self._device.is_open

    @property
    def simulator(self) -> Any:
        """The `vorel2.Simulator` behind a meter opened on "sim", else None."""
        return None if self._opened is None else self._opened.instrument

    def __enter__(self) -> Meter:
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "open" if self.is_open else "closed"
        return f"<vorel2.Meter {self.path!r} {state}>"

    def cancel(self) -> None:
        """End the operation running in another thread: it raises `vorel2.Cancelled` after
        doing what it does on any failure (a capture sets the display mode back). Only the
        operation running when called is cancelled, not one waiting for it or started later;
        without a running operation, nothing happens."""
        device = self._device
        if device is not None:
            device.cancel()

    # --- failures ---------------------------------------------------------------------------

    def _dev(self) -> _native.Device:
        device = self._device
        if device is None:
            raise LinkError(f"the meter on {self.path} is closed")
        if not device.is_open and not device.inherited:  # an inherited one says why it refuses
            raise LinkError(f"the line to {self.path} is gone (unplugged, or the instrument switched off); "
                            f"open a new meter")
        return device

    def _failure(self, report: _native.Report, what: str) -> Error:
        error = self._classify(report, what)
        error.exchanges = tuple(report.exchanges)
        return error

    def _classify(self, report: _native.Report, what: str) -> Error:
        if report.cancelled:
            return Cancelled(f"{what}: cancelled" + (" (the meter was closed)" if self._device is None else ""))
        if report.line_gone or not report.connected:
            return LinkError(f"{what}: the line to {self.path} is gone (unplugged, or the instrument "
                             f"switched off); connect again")
        # The exchange that failed is the last one not answered "OK": exchanges after it are
        # the operation's clean-up (the display mode set back, the sensor restored).
        for command, ending, reply in reversed(report.exchanges):
            if ending == "timed out":
                return NoReply(f"{what}: no answer to {command!r} in time", command)
            if ending == "out of step":
                # A line that answers another command (a late or repeated reply), or an earlier
                # reply that did not end in time: never taken for this command's answer.
                message = report.message or "the line answered out of step"
                return BadReply(f"{what}: {message}", reply, command, message)
            if ending != "complete":
                return LinkError(f"{what}: {command!r} could not be sent ({ending})")
            status = _STATUS.search(reply)
            if status is None:
                break  # a reply without a status: unreadable
            code = status.group(0)
            # An error status refuses; "OK04" with nothing after it is a measurement with
            # nothing to report (outside the measurement range).
            if code.startswith("ER") or (code == "OK04" and reply.strip() == code):
                meaning = STATUS_MEANINGS.get(code)
                detail = f" ({meaning})" if meaning else ""
                return Refused(f"{what}: the instrument answered {code} to {command!r}{detail}", code, command)
        # Every reply had a status, yet the operation failed: the culprit is the last reply that
        # is more than a bare acknowledgement (the clean-up after it only acknowledges).
        answered = [e for e in report.exchanges if e[1] == "complete" and e[2].strip() != "OK00"]
        last = answered[-1] if answered else report.exchanges[-1] if report.exchanges else ("", "", "")
        message = report.message or "the reply could not be read"
        return BadReply(f"{what}: {message} (reply to {last[0]!r}: {last[2]!r})", last[2], last[0],
                        report.message)

    def _run(self, what: str, operation: Callable[[], tuple[T, _native.Report]],
             progress: _WatchedProgress | None = None) -> tuple[T, _native.Report]:
        try:
            return operation()
        except _native.OperationCancelled as exc:  # by its task's token, before it began
            raise Cancelled(f"{what}: {exc}") from None
        except _native.OperationRefused as exc:  # from its own callback, or after fork()
            raise Error(f"{what}: {exc}") from None
        except (ValueError, IndexError) as exc:  # a field that is no number, a reply too short
            if progress is not None and exc is progress.raised:
                raise  # the caller's progress callable raised it: theirs, as it is
            raise BadReply(f"{what}: the reply could not be read: {exc}") from exc

    def _call(self, what: str, operation: Callable[[], tuple[T, _native.Report]],
              progress: _WatchedProgress | None = None) -> T:
        value, report = self._run(what, operation, progress)
        if not report.ok:
            raise self._failure(report, what)
        return value

    def _setting(self, what: str, operation: Callable[[], _native.Report]) -> None:
        self._call(what, lambda: (None, operation()))

    # --- the results' context ------------------------------------------------------------------

    def _know(self, name: str, value: Any) -> Any:
        self._known[name] = value
        return value

    def _forget(self, *names: str) -> None:
        """Forgets the settings named, or all but the identifier."""
        for name in names or [name for name in self._known if name != "identifier"]:
            self._known.pop(name, None)

    def _read_known(self) -> None:
        """Reads what the meter does not know yet of the settings a result's context names (before
        the first result, and again after a `raw` command): the identifier, channel, sync and
        speed, one exchange each (the sensor selection is the one the measurements know); a setting that cannot be read stays None (the
        result does not fail for it), and after one left unanswered the others are not asked."""
        readers: dict[str, Callable[[], object]] = {
            "identifier": lambda: self.identifier, "channel": lambda: self.channel,
            "sync": lambda: self.sync, "speed": lambda: self.speed}
        with self._lock:  # one thread reads them; the others find them known
            self._read_missing(readers)

    def _read_missing(self, readers: dict[str, Callable[[], object]]) -> None:
        for name, read in readers.items():
            if name not in self._known:
                try:
                    read()
                except (Cancelled, LinkError):
                    raise
                except Error as exc:
                    _log.debug("the context's %s could not be read: %s", name, exc)
                    self._known[name] = None
                    if isinstance(exc, NoReply):
                        self._known.update({other: None for other in readers if other not in self._known})

    def _context(self, mode: int | None = None) -> Context:
        """What the meter knows of the settings in force, read where not known, with the time."""
        time = datetime.now(timezone.utc)
        self._read_known()
        channel: Channel | None = self._known.get("channel")
        sync: Sync | None = self._known.get("sync")
        device = self._device
        # The selection the host knows: set or read through the meter, or learnt by a measurement.
        sensor = device.sensor if device is not None and device.sensor != -1 else None
        if mode is None and device is not None and device.mode != -1:
            mode = device.mode
        from . import __version__

        return Context(time=time, identifier=self._known.get("identifier"), port=self.port,
                       channel=None if channel is None else channel.number,
                       channel_name=None if channel is None else channel.name,
                       sensor=None if sensor is None else SENSORS.get(sensor), mode=mode,
                       speed=self._known.get("speed"), sync=None if sync is None else sync.mode,
                       sync_parameter=None if sync is None else sync.parameter,
                       averaging=self._averaging, software=__version__)

    # --- the instrument -----------------------------------------------------------------------

    @property
    def identifier(self) -> str:
        """The instrument's identifier ("RPR")."""
        device = self._dev()
        value = self._call("reading the identifier", device.identifier)
        assert value is not None
        return str(self._know("identifier", value))

    def raw(self, command: str, *, timeout: float = 5, size: int = 4096) -> str:
        """Send `command` (without its CR) and return the reply line as it came, without
        judging it; `timeout` in seconds (up to 3600; the instrument's time-outs run in whole
        seconds, so a fraction is rounded up: 0.5 waits one second), `size` the longest reply
        taken in bytes."""
        check_text(command, "the command", COMMAND_TEXT_LIMIT)
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float, np.integer, np.floating)):
            raise TypeError(f"the time-out must be a number of seconds, not {type(timeout).__name__}")
        if not 0 <= timeout <= 3600:  # NaN fails too
            raise ValueError(f"the time-out must lie between 0 and 3600 s, not {timeout}")
        timeout = math.ceil(timeout)
        size = _check_int(size, "the reply size", 2, RAW_REPLY_LIMIT)
        device = self._dev()
        self._forget()  # a command of the caller's may change any setting
        return self._call(f"{command!r}", lambda: device.raw(command, size + 1, timeout))

    # --- settings -----------------------------------------------------------------------------

    @property
    def mode(self) -> int:
        """The measurement mode, a `Mode` where it has a name: 0 x, y, Lv; 1 X, Y, Z, Tcp, Duv,
        u'v'; 6 flicker; 7 X, Y, Z; 8 JEITA; 11 the chunked waveform capture. Set it with a number,
        a `Mode` or its name ("xylv", "tcp", ...); setting it sends "MDS"."""
        device = self._dev()
        value = self._call("reading the measurement mode", device.get_mode)
        assert value is not None
        return Mode.read(value)

    @mode.setter
    def mode(self, mode: int | str) -> None:
        mode = Mode.of(mode, "the measurement mode")
        device = self._dev()
        self._setting(f"setting measurement mode {mode}", lambda: device.set_mode(mode))

    @property
    def sync(self) -> Sync:
        """The synchronisation mode and its parameter (modes 4 and 5). Set with
        `set_sync(mode, parameter)`; the speed mode stays as it is."""
        device = self._dev()
        value = self._call("reading the sync mode", device.get_sync)
        assert value is not None
        return Sync(*self._know("sync", Sync(*value)))

    @sync.setter
    def sync(self, value: int | tuple[int, str]) -> None:
        mode, parameter = (value, "") if isinstance(value, int) else value
        self.set_sync(mode, parameter)

    def set_sync(self, mode: int, parameter: str | float = "", *, speed: int | None = None) -> None:
        """Set the synchronisation mode (with its parameter for modes 4 and 5, a frequency in Hz
        such as 60 or 59.94, or its text "60.00") and the speed mode (`speed`, by default the
        one in force)."""
        self._set_sync(mode, parameter, speed, None)

    def _set_sync(self, mode: int, parameter: str | float, speed: int | None, what: str | None) -> None:
        mode = _check_int(mode, "the sync mode", 0, 99)
        if mode in (4, 5):
            if parameter == "":
                raise ValueError(f"sync mode {mode} needs its parameter")
            parameter = frequency_text(parameter, "the sync parameter")
        elif parameter != "":
            raise ValueError(f"sync mode {mode} takes no parameter (modes 4 and 5 do), not {parameter!r}")
        text = str(parameter)
        speed = self.speed if speed is None else _check_int(speed, "the speed mode", 0, 99)
        device = self._dev()
        self._forget("sync", "speed")
        self._setting(what or f"setting sync mode {mode}", lambda: device.set_sync_speed(mode, text, speed))
        self._know("sync", Sync(mode, text))
        self._know("speed", speed)

    def set_sync_frequency(self, frequency: float | str) -> None:
        """Synchronise to `frequency`: Hz, a number such as 59.94 (or its text "59.94")."""
        frequency = frequency_text(frequency, "the sync frequency")
        device = self._dev()
        self._forget("sync")
        self._setting(f"setting sync frequency {frequency}", lambda: device.set_sync_frequency(frequency))

    @property
    def speed(self) -> int:
        """The speed mode. Setting it keeps the synchronisation as it is."""
        device = self._dev()
        value = self._call("reading the speed mode", device.get_speed)
        assert value is not None
        return int(self._know("speed", value))

    @speed.setter
    def speed(self, speed: int) -> None:
        speed = _check_int(speed, "the speed mode", 0, 99)
        sync = self.sync
        self._set_sync(sync.mode, sync.parameter, speed, f"setting speed mode {speed} (sync mode {sync.mode} kept)")

    @property
    def averaging(self) -> int | None:
        """How many readings each measurement averages, as last set through this meter; None
        until it is set, as the instrument has no status item that reports it. Setting it sends
        "MSC" and applies it."""
        return self._averaging

    @averaging.setter
    def averaging(self, count: int) -> None:
        count = _check_int(count, "the number of averaged readings", 1, INT32[1])
        device = self._dev()
        self._setting(f"setting averaging to {count}", lambda: device.set_averaging(count))
        self._averaging = count

    def zero_calibrate(self) -> None:
        """Zero calibration ("ZRC"): cover the sensor first; takes up to ten seconds."""
        device = self._dev()
        self._setting("zero calibration", device.zero_calibrate)

    @property
    def sensor(self) -> int:
        """The sensor in use, a `Sensor`: 0 inner, 1 outer, 2 both. Set it with a number, a
        `Sensor` or its name ("inner", "outer", "both")."""
        device = self._dev()
        value = self._call("reading the sensor in use", device.get_sensor)
        assert value is not None
        return Sensor.read(value)

    @sensor.setter
    def sensor(self, selector: int | str) -> None:
        selector = Sensor.of(selector, "the sensor")
        if selector not in SENSORS:
            raise ValueError(f"the sensor must be 0 (inner), 1 (outer) or 2 (both), not {selector}")
        device = self._dev()
        self._setting(f"selecting the {SENSORS[selector]} sensor", lambda: device.set_sensor(selector))

    @property
    def channel(self) -> Channel:
        """The measurement channel, as (number, name). Set it with a number."""
        device = self._dev()
        value = self._call("reading the channel", device.get_channel)
        assert value is not None
        return Channel(*self._know("channel", Channel(*value)))

    @channel.setter
    def channel(self, channel: int) -> None:
        channel = _check_int(channel, "the channel", 0)
        device = self._dev()
        self._forget("channel")
        self._setting(f"selecting channel {channel}", lambda: device.set_channel(channel))

    @property
    def auxiliary_channels(self) -> AuxiliaryChannels:
        """The auxiliary channels with their names and whether they are on. Set it with a list of
        channel numbers (at most as many as the instrument keeps); `enable_auxiliary_channels`
        switches them on or off."""
        device = self._dev()
        value = self._call("reading the auxiliary channels", device.get_auxiliary)
        assert value is not None
        numbers, names, enabled, set_back = value
        if set_back:
            self._forget("channel")
            _log.warning("reading the auxiliary channels: %s", set_back)
        return AuxiliaryChannels(tuple(Channel(n, name) for n, name in zip(numbers, names)), enabled, set_back)

    @auxiliary_channels.setter
    def auxiliary_channels(self, channels: Sequence[int]) -> None:
        numbers = [_check_int(c, "an auxiliary channel", 0) for c in channels]
        if len(numbers) > _native.MAX_AUXILIARY_CHANNELS:
            raise ValueError(f"at most {_native.MAX_AUXILIARY_CHANNELS} auxiliary channels, not {len(numbers)}")
        device = self._dev()
        self._setting("setting the auxiliary channels", lambda: device.set_auxiliary(numbers))

    def enable_auxiliary_channels(self, on: bool = True) -> None:
        device = self._dev()
        self._setting("switching the auxiliary channels", lambda: device.enable_auxiliary(bool(on)))

    # --- measurements ---------------------------------------------------------------------------

    @staticmethod
    def _measurement(values: dict[str, Any], sensor: str | None = None, note: str = "") -> Measurement:
        mode = int(values["mode"])
        filled = MODE_QUANTITIES.get(mode, ())
        if mode == 1 and values["X"] == values["Y"] == values["Z"] == 0.0:
            filled = SHORT_TCP_QUANTITIES
        quantities: dict[str, Any] = {name: float(values[name]) for name in QUANTITIES if name in filled}
        bad = [name for name, value in quantities.items() if not math.isfinite(value)]
        if bad:
            raise BadReply(f"the measurement holds values that are not finite numbers: "
                           f"{', '.join(f'{n}={quantities[n]}' for n in bad)}")
        return Measurement(mode=mode, dt_ms=int(values["dt_ms"]), sensor=sensor,
                           note=str(values["message"]) or note, **quantities)

    def measure(self) -> Measurement:
        """One measurement with the selected sensor, in the instrument's measurement mode, which
        it never changes (when the meter does not know the mode or the sensor selection, it asks
        the instrument first). A reply in another mode, or of another sensor, is a `BadReply`.
        ValueError, before the measurement is sent, in a mode without spot values (such as 2, 5
        and the waveform capture's 11)."""
        device = self._dev()
        mode = device.mode if device.mode != -1 else self.mode
        if mode not in MODE_QUANTITIES:
            capture = "; a waveform is captured with waveform()" if mode == _native.CHUNKED_CAPTURE_MODE else ""
            raise ValueError(f"measurement mode {mode} gives no spot values: measure() works in modes "
                             f"{', '.join(map(str, MODE_QUANTITIES))} (set meter.mode first){capture}")
        context = self._context()
        values, report = self._run("the measurement", device.measure)
        if not report.ok:
            raise self._failure(report, "the measurement")
        # "OK04": values the instrument reports although they lie outside its measurement range.
        last = report.exchanges[-1][2] if report.exchanges else ""
        note = OUT_OF_RANGE if last.lstrip().startswith("OK04") else ""
        measurement = self._measurement(values, note=note)
        # The sensor that answered: the reply's own word where it gives one, else the selection
        # (which the measurement may have read).
        selection = SENSORS.get(device.sensor) if device.sensor != -1 else context.sensor
        answered = values.get("sensor") or (selection if selection in ("inner", "outer") else None)
        return replace(measurement, sensor=measurement.sensor or answered,
                       context=replace(context, mode=measurement.mode, sensor=selection))

    def measure_both(self) -> tuple[Measurement, Measurement]:
        """One measurement with both sensors at once (modes 0, 1 and 7): (inner, outer). The
        sensor selection is put back afterwards; when that fails, the results say so in their
        `note` (and a warning goes to the logger "vorel2")."""
        device = self._dev()
        mode = device.mode if device.mode != -1 else self.mode
        if mode not in BOTH_SENSOR_MODES:
            raise Error(f"a measurement with both sensors works in modes 0, 1 and 7, not in mode {mode}: "
                        f"set meter.mode first")

        def run() -> tuple[tuple[dict[str, Any], dict[str, Any]], _native.Report]:
            inner, outer, report = device.measure_both()
            return (inner, outer), report

        context = replace(self._context(mode), sensor=SENSORS[2])
        inner, outer = self._call("the measurement with both sensors", run)
        _set_back_failed("the measurement with both sensors", inner)
        return (replace(self._measurement(inner, "inner"), context=context),
                replace(self._measurement(outer, "outer"), context=context))

    @staticmethod
    def _check_capture(samples: int, step: int, limit: int = _native.MAX_CAPTURE_SAMPLES) -> tuple[int, int]:
        samples = _check_int(samples, "the number of samples", 1, limit)
        step = _check_int(step, "the sample step", 1, INT32[1])
        return samples, step

    @staticmethod
    def _spectrum(values: dict[str, Any]) -> tuple[Spectrum, Peak | None]:
        spectrum = Spectrum(values["spectrum_freq"], values["spectrum_level"])
        # Without a spectrum there is no peak (never a made-up one at 0 Hz).
        peak = Peak(float(values["peak_freq"]), float(values["peak_level"])) if len(spectrum) else None
        return spectrum, peak

    def waveform(self, samples: int, step: int = 1, *, progress: Progress | None = None) -> Waveform:
        """A luminance waveform of `samples` samples (1 to 131072), one every `step` periods of
        the instrument's sampling clock (3072 Hz for the single-reply capture, 3000 Hz for the
        chunked one of mode 11, which reads 64 samples a chunk; a single-reply capture holds at most
        MAX_LUMINANCE_REPLY_SAMPLES), with its flicker spectrum up to 200 Hz and the weighted
        luminance. `progress(done, total)` follows the samples."""
        samples, step = self._check_capture(samples, step)
        device = self._dev()
        watched = _watch(progress)
        context = self._context()
        values = self._call("the waveform capture", lambda: device.waveform(samples, step, watched), watched)
        _set_back_failed("the waveform capture", values)
        spectrum, peak = self._spectrum(values)
        return Waveform(t=values["t"], Lv=values["Lv"], weighted_Lv=values["weighted_Lv"], spectrum=spectrum,
                        peak=peak, Lv_max=float(values["Lv_max"]), Lv_min=float(values["Lv_min"]),
                        Lv_ave=float(values["Lv_ave"]), note=str(values["note"]), context=context)

    def colour_waveform(self, samples: int, step: int = 1, *, progress: Progress | None = None) -> ColourWaveform:
        """A colour waveform ("JWA") of `samples` samples (1 to MAX_COLOUR_SAMPLES, what one reply
        holds) at 3072 Hz / `step`: X, Y, Z, x, y and Lv per sample, with the flicker spectrum of
        the luminance."""
        samples, step = self._check_capture(samples, step, _native.MAX_COLOUR_SAMPLES)
        device = self._dev()
        watched = _watch(progress)
        context = self._context()
        values = self._call("the colour waveform capture",
                            lambda: device.colour_waveform(samples, step, watched), watched)
        _set_back_failed("the colour waveform capture", values)
        spectrum, peak = self._spectrum(values)
        return ColourWaveform(t=values["t"], X=values["X"], Y=values["Y"], Z=values["Z"], x=values["x"],
                              y=values["y"], Lv=values["Lv"], spectrum=spectrum, peak=peak,
                              Lv_max=float(values["Lv_max"]), Lv_min=float(values["Lv_min"]),
                              Lv_ave=float(values["Lv_ave"]), note=str(values["note"]), context=context)

    def jeita(self, resolution: float = 1.0, *, progress: Progress | None = None) -> Jeita:
        """JEITA flicker at a frequency resolution of `resolution` Hz (0.07 to 10): the instrument
        samples for 1 / resolution seconds, then hands over its samples in blocks (`progress`
        follows the blocks)."""
        if isinstance(resolution, bool) or not isinstance(resolution, (int, float, np.floating)):
            raise TypeError(f"the resolution must be a number, not {type(resolution).__name__}")
        low, high = _native.JEITA_MIN_RESOLUTION, _native.JEITA_MAX_RESOLUTION
        if not low <= resolution <= high:
            raise ValueError(f"the frequency resolution must lie between {low} and {high:g} Hz, not {resolution}")
        device = self._dev()
        watched = _watch(progress)
        context = self._context()
        values = self._call("the JEITA measurement", lambda: device.jeita(float(resolution), watched), watched)
        _set_back_failed("the JEITA measurement", values)
        level: npt.NDArray[np.float64] = values["level"]
        freq: npt.NDArray[np.float64] = values["freq"]
        weighted = freq <= _native.FLICKER_WEIGHT_MAX_FREQ + 0.0005
        where = float(freq[weighted][np.argmax(level[weighted])]) if weighted.any() else math.nan
        return Jeita(value=float(values["value"]), freq=where, spectrum=Spectrum(freq, level),
                     resolution=float(values["interval"]), note=str(values["set_back"]), context=context)

    def calibrate(self, channel: int, *, targets: npt.ArrayLike, measured: npt.ArrayLike,
                  name: str | None = None, progress: Progress | None = None) -> npt.NDArray[np.float64]:
        """Calibrate `channel` so that colours measured as `measured` read as `targets`: both
        (N, 3) arrays, a row x, y, Lv a colour, N at least 4 (three distinct colours such as red,
        green and blue, then the white whose reading is matched exactly). `name` (at most 40
        bytes) is stored with the channel; None keeps its name. Returns the new 3 x 3 matrix the
        instrument now holds. `progress` follows the 24 or 25 commands."""
        channel = _check_int(channel, "the channel", 0)
        if name is not None:
            check_text(name, "the channel name", _native.CHANNEL_NAME_LIMIT)
        target_rows = self._colours(targets, "targets")
        measured_rows = self._colours(measured, "measured")
        if target_rows.shape != measured_rows.shape:
            raise ValueError(f"as many measured colours as targets are needed: {len(target_rows)} targets, "
                             f"{len(measured_rows)} measured")
        device = self._dev()
        watched = _watch(progress)
        self._forget("channel")  # the calibration selects the channel it calibrates
        values, report = self._run(
            f"calibration of channel {channel}",
            lambda: device.calibrate(channel, name, target_rows.T.copy(), measured_rows.T.copy(), watched),
            watched)
        result = CalibrationResult(int(values["result"]))
        if result is not CalibrationResult.DONE:
            error = self._calibration_failure(channel, result, values, report)
            error.exchanges = tuple(report.exchanges)
            raise error
        matrix: npt.NDArray[np.float64] = np.asarray(values["new_matrix"], dtype=np.float64)
        return matrix

    def restore_calibration(self, channel: int) -> npt.NDArray[np.float64]:
        """Put back the matrix a calibration of `channel` replaced and did not complete (kept in
        the calibration journal, see `vorel2.journal`); returns it. `LookupError` when none is
        kept for this instrument and channel."""
        from . import journal

        channel = _check_int(channel, "the channel", 0)
        identifier = self.identifier
        entry = journal.find(identifier, channel)
        if entry is None:
            raise LookupError(f"no matrix of channel {channel} of {identifier!r} is kept in {journal.folder()}")
        matrix = np.array(entry.matrix, dtype=np.float64)
        device = self._dev()
        self._setting(f"putting back the matrix of channel {channel}",
                      lambda: device.restore_matrix(channel, matrix))
        journal.clear(entry.identifier, channel)
        return matrix

    @staticmethod
    def _colours(value: npt.ArrayLike, what: str) -> npt.NDArray[np.float64]:
        try:
            rows = np.asarray(value, dtype=np.float64)
        except (TypeError, ValueError):
            raise TypeError(f"{what} must be an (N, 3) array of x, y, Lv rows") from None
        if rows.ndim != 2 or rows.shape[1] != 3:
            raise ValueError(f"{what} must be an (N, 3) array of x, y, Lv rows, not of shape {rows.shape}")
        if len(rows) < _native.CALIBRATION_COLOURS:
            raise ValueError(f"{what}: a calibration needs at least {_native.CALIBRATION_COLOURS} colours, "
                             f"got {len(rows)}")
        if not np.isfinite(rows).all():
            raise ValueError(f"{what} must hold finite numbers")
        x, y, lv = rows[:, 0], rows[:, 1], rows[:, 2]
        if not ((0 < x) & (x < 1) & (0 < y) & (y < 1) & (lv > 0)).all():
            raise ValueError(f"{what}: x and y must lie between 0 and 1 and Lv above 0")
        return rows

    def _calibration_failure(self, channel: int, result: CalibrationResult, values: dict[str, Any],
                             report: _native.Report) -> Error:
        if result is CalibrationResult.MATRIX_PARTLY_NEW:
            items = [int(i) for i in values["new_items"]]
            cause = self._classify(report, "the matrix writes stopped")
            return CalibrationError(
                f"calibration of channel {channel} failed (result {int(result)}): {cause}; matrix items "
                f"{', '.join(map(str, items))} may hold new values in the old matrix. The old matrix is "
                f"kept: put it back with restore_calibration({channel}) (vorel2 calibrate --restore "
                f"{channel}) once the instrument answers again",
                result, False, items)
        if report.cancelled or report.line_gone or not report.connected:
            base = self._classify(report, f"calibration of channel {channel}")
            if not isinstance(base, (Cancelled, LinkError)):
                base = LinkError(str(base))
            written = bool(values["matrix_written"])
            if written:
                note = "the new matrix is in place"
            elif result is CalibrationResult.WRITE_REFUSED and not isinstance(base, Cancelled):
                # Cut off among the matrix writes, with no line left to put the old items back.
                note = "the matrix may be left partly written: calibrate the channel again"
            else:
                note = "the old matrix was not replaced"
            return type(base)(f"{base} ({note})")
        reasons = {
            CalibrationResult.CHANNEL_REFUSED: f"the instrument refused to select channel {channel}; nothing written",
            CalibrationResult.MODE_REFUSED: "the instrument refused measurement mode 0; nothing written",
            CalibrationResult.SHAPE_FAILURE: "the colours have the wrong shape; nothing written",
            CalibrationResult.RANGE_FAILURE: "a colour is out of range; nothing written",
            CalibrationResult.MATRIX_FAILURE: "the channel's matrix could not be read, or the measured colours "
                                              "give no usable correction (the first three must be distinct); "
                                              "nothing written",
            CalibrationResult.REFERENCE_REFUSED: "the instrument refused the reference values; the matrix "
                                                 "was not replaced",
            CalibrationResult.WRITE_REFUSED: "the instrument refused the new matrix, the name or the time stamp",
        }
        written = bool(values["matrix_written"])
        message = reasons.get(result, "the calibration failed")
        problem = str(values.get("problem", ""))
        if problem:
            # A reply of the matrix read that could not be read: say which and why.
            message = f"the channel's matrix could not be read ({problem}); nothing written"
        if result is CalibrationResult.WRITE_REFUSED:
            message += ("; the new matrix is in place" if written else
                        "; the matrix items already written were put back")
        return CalibrationError(f"calibration of channel {channel} failed (result {int(result)}): {message}",
                                result, written)
