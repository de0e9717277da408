"""`vorel2.Meter`: one colour and luminance meter, driven from Python.

::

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
import functools
import logging
import math
import os
import threading
from collections.abc import Callable, Sequence
from dataclasses import dataclass, replace
from datetime import datetime, timezone
from types import TracebackType
from typing import TYPE_CHECKING, Any, NamedTuple, TypeVar, overload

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
)
from .flicker import WINDOWS, whole_band
from .readings import (
    MODE_QUANTITIES,
    QUANTITIES,
    ColourWaveform,
    Context,
    Jeita,
    Later,
    Measurement,
    Peak,
    Spectrum,
    Waveform,
)

if TYPE_CHECKING:
    from .runs.series import Series

Progress = Callable[[int, int], object]
"""Called with (done, total) as an operation goes on, on the calling thread."""

SENSORS = {0: "inner", 1: "outer", 2: "both"}
"""Sensor selectors: 0 the inner sensor, 1 the outer, 2 both."""


class _Named(enum.IntEnum):
    """A setting's value that may also be given by its name, in any case."""

    @classmethod
    def of(cls, value: object, what: str) -> int:
        """The number of `value`: a member, its name, or a whole number in the range the
        instrument takes (`SETTING_RANGES`); TypeError or ValueError naming `what` and the range
        otherwise."""
        if isinstance(value, str):
            member = cls.__members__.get(value.strip().upper())
            if member is None:
                names = ", ".join(repr(name.lower()) for name in cls.__members__)
                raise ValueError(f"{what} must be one of {names} or a number, not {value!r}")
            return int(member)
        setting = _SETTING_OF[cls.__name__]
        try:
            return _check_setting(value, what, setting)
        except ValueError as out_of_range:
            low, high = SETTING_RANGES[setting]
            named = {int(member): name.lower() for name, member in cls.__members__.items()}
            if high is not None and all(number in named for number in range(low, high + 1)):
                # Every value has a name: say them all ("0 (inner), 1 (outer) or 2 (both)").
                each = [f"{number} ({named[number]})" for number in range(low, high + 1)]
                choices = each[0] if len(each) == 1 else f"{', '.join(each[:-1])} or {each[-1]}"
                raise ValueError(f"{what} must be {choices}, not {value}") from None
            names = ", ".join(repr(name) for name in named.values())
            raise ValueError(f"{out_of_range}; by name: {names}") from None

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

_SETTING_OF = {"Mode": "mode", "Sensor": "sensor"}
"""The row of `SETTING_RANGES` whose range each kind of named setting takes."""

INT32 = (-(2**31), 2**31 - 1)
SETTING_RANGES: dict[str, tuple[int, int | None]] = dict(_native.SETTING_RANGES)
"""What the instrument takes for each numbered setting, (lowest, highest): "channel" (each
channel has its own calibration memory), "sensor", "mode", "sync_mode", "speed_mode" and
"averaging"; highest None where only the instrument knows its bound (it refuses what it does
not take)."""
CHANNELS = range(SETTING_RANGES["channel"][0], (SETTING_RANGES["channel"][1] or INT32[1]) + 1)
"""The channel numbers the instrument keeps."""
DEFAULT_TIMEOUT = float(_native.ORDINARY_REPLY_TIMEOUT_S)
"""The time-out of an ordinary reply (a setting, a status item), in seconds, that `Meter`'s
`timeout` starts from: every other reply's time-out scales with it."""
LONGEST_TIMEOUT = float(_native.LONGEST_TIMEOUT_S)
"""The longest `timeout` taken, in seconds."""
RAW_REPLY_LIMIT = 1_000_000
COMMAND_TEXT_LIMIT = 1000
"""The longest command `raw` sends, in bytes of UTF-8."""
SYNC_TEXT_LIMIT = 40
"""The longest sync parameter or sync frequency, in bytes of UTF-8: what fits in the command
with a sync mode of two digits."""
BOTH_SENSOR_MODES = (_native.MODE_XYLV, _native.MODE_TCP, _native.MODE_XYZ)
"""Modes of `measure_both`."""


def _line_gone(failure: _native.Failure, what: str, path: str, closed: bool) -> Error:
    return LinkError(f"{what}: the line to {path} is gone (unplugged, or the instrument switched off); "
                     f"connect again")


def _not_sent(failure: _native.Failure, what: str, path: str, closed: bool) -> Error:
    ending = "interrupted" if failure.kind is _native.FailureKind.INTERRUPTED else failure.detail
    return LinkError(f"{what}: {failure.command!r} could not be sent ({ending})")


def _out_of_step(failure: _native.Failure, what: str, path: str, closed: bool) -> Error:
    # A line that answers another command (a late or repeated reply), or an earlier reply that
    # did not end in time: never taken for this command's answer.
    message = failure.detail or "the line answered out of step"
    return BadReply(f"{what}: {message}", failure.reply, failure.command, message)


def _refused(failure: _native.Failure, what: str, path: str, closed: bool) -> Error:
    meaning = STATUS_MEANINGS.get(failure.status)
    detail = f" ({meaning})" if meaning else ""
    return Refused(f"{what}: the instrument answered {failure.status} to {failure.command!r}{detail}",
                   failure.status, failure.command)


def _unreadable(failure: _native.Failure, what: str, path: str, closed: bool) -> Error:
    message = failure.detail or "the reply could not be read"
    return BadReply(f"{what}: {message} (reply to {failure.command!r}: {failure.reply!r})", failure.reply,
                    failure.command, failure.detail)


_FAILURES: dict[_native.FailureKind, Callable[[_native.Failure, str, str, bool], Error]] = {
    _native.FailureKind.CANCELLED: lambda failure, what, path, closed: Cancelled(
        f"{what}: cancelled" + (" (the meter was closed)" if closed else "")),
    _native.FailureKind.LINE_GONE: _line_gone,
    _native.FailureKind.NOT_CONNECTED: _line_gone,
    _native.FailureKind.INTERRUPTED: _not_sent,
    _native.FailureKind.NOT_SENT: _not_sent,
    _native.FailureKind.TIMED_OUT: lambda failure, what, path, closed: NoReply(
        f"{what}: no answer to {failure.command!r} in time", failure.command),
    _native.FailureKind.OUT_OF_STEP: _out_of_step,
    _native.FailureKind.REFUSED: _refused,
    _native.FailureKind.UNREADABLE: _unreadable,
}
"""How each kind of failure of the native side is raised."""

T = TypeVar("T")

_log = logging.getLogger("vorel2")
_LISTENERS_LOCK = threading.Lock()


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


def range_text(setting: str) -> str:
    """The range of a row of `SETTING_RANGES` in words: "0 to 99", or "1 or more"."""
    low, high = SETTING_RANGES[setting]
    return f"{low} or more" if high is None else f"{low} to {high}"


def _check_setting(value: object, what: str, setting: str) -> int:
    """`value` as a whole number in the range the instrument takes for `setting` (a row of
    `SETTING_RANGES`); TypeError or ValueError naming `what` and that range otherwise."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be a whole number, not {type(value).__name__}")
    low, high = SETTING_RANGES[setting]
    if high is None and int(value) < low:
        raise ValueError(f"{what} must be {low} or more, not {value}")
    if high is not None and not low <= int(value) <= high:
        raise ValueError(f"{what} must lie between {low} and {high} (what the instrument takes), not {value}")
    if not INT32[0] <= int(value) <= INT32[1]:
        raise ValueError(f"{what} must be at most {INT32[1]}, not {value}")
    return int(value)


def _timeout_scale(timeout: object, what: str = "the time-out") -> float | None:
    """The scale of every reply's time-out for a `timeout` in seconds (see `Meter`); None for
    None (each reply's own, or the meter's for one call)."""
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a number of seconds, not {type(timeout).__name__}")
    if not 0 < timeout <= LONGEST_TIMEOUT:  # NaN fails too
        raise ValueError(f"{what} must be above 0 and at most {LONGEST_TIMEOUT:g} s, not {timeout}")
    return float(timeout) / DEFAULT_TIMEOUT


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


def _found(peak: Peak) -> Peak | None:
    """The peak of a spectrum, or None where there is none (no bins, no light)."""
    return peak if math.isfinite(peak.freq) and math.isfinite(peak.level) else None


def _analysis(values: dict[str, Any], window: str) -> Any:
    """The whole-band spectrum, peak, note, flicker figures and warnings of a capture's samples,
    worked out when first read (`readings.Later`), from copies of its times and luminance taken
    now: a program that changes the arrays in place meanwhile changes none of them."""
    t, lv, note = np.array(values["t"], dtype=np.float64), np.array(values["Lv"], dtype=np.float64), str(values["note"])

    def work() -> dict[str, Any]:
        band = whole_band(t, lv, window, note)
        return {"spectrum": band.spectrum, "peak": _found(band.peak), "note": band.note, "flicker": band.flicker,
                "warnings": band.warnings}

    return Later(work)


def _check_window(window: str) -> None:
    if window not in WINDOWS:
        raise ValueError(f"the window must be one of {', '.join(WINDOWS)}, not {window!r}")


class Meter:
    """One meter behind a serial port, a network link or a simulated instrument.

    Connecting opens the port and probes the instrument. Use it as a context manager, or call
    `close` when done. Threads may share a meter: its operations run one at a time, whole.

    Parameters
    ----------
    port : str
        A device path ("/dev/ttyUSB0"), a bare device name ("ttyUSB0", or a /dev/serial/by-id
        name), "socket://host:port" for a raw TCP link (ser2net), or "sim://" (short: "sim")
        for a simulated instrument started for the meter's lifetime, its settings as query
        parameters ("sim://?flicker_freq=240"). The tool's ``--port`` takes the same names
        (see `vorel2.ports`).
    timeout : float or None
        The time-out of an ordinary reply (a setting, a status item; 5 s of its own), in
        seconds: how long the meter waits for the instrument to answer before it raises
        `NoReply`, as a serial port's read time-out does. Every other reply's
        time-out scales with it: each command has its own (the mode selection and the
        identifier 1 s, a measurement 10 s, a capture's reply up to 20 s, see
        ``vorel2._native.REPLIES``), and ``timeout=10`` doubles them all, ``timeout=1`` makes
        them a fifth. None (the default) keeps each reply's own time-out, which the instrument's
        protocol counts in whole seconds: at least that many and less than one more. A time-out
        given here (or set through `timeout`, or for one call) is kept to the millisecond, from
        the command, or from the last byte while a long reply keeps coming. Above 0, at most
        3600 s (unlike pyserial's, 0 does not mean "do not wait" nor None "wait for ever").
        The connection's probe waits by it too.
    **sim_settings
        Settings of the simulated instrument, for "sim" only (see `vorel2.Simulator`), such as
        ``flicker_freq=60.0``.

    Raises
    ------
    LinkError
        The port does not exist, is no serial device (a plain file, a folder, /dev/null), may
        not be opened or is in use (by a process named where the system says; at a serial
        server, by another client), or nothing answers on it. `reason` says which in a few
        words; the checks are those of the tool's ``--port`` (see `vorel2.ports.check`).
    ValueError
        A scheme://... name that no handler takes, settings the port does not take, or a
        `timeout` not above 0 or above 3600 s.
    TypeError
        `port` is no non-empty str, settings are given for a port other than "sim", or
        `timeout` is no number.

    Examples
    --------
    ::

        with vorel2.Meter("ttyUSB0") as meter:
            print(meter.identifier, meter.measure())
    """

    def __init__(self, port: str, *, timeout: float | None = None, **sim_settings: Any) -> None:
        if not isinstance(port, str) or not port:
            raise TypeError("port must be a non-empty str")
        self._timeout_scale = _timeout_scale(timeout)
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
        device.timeout_scale = self._timeout_scale
        report = device.connect(path)
        if not report.ok:
            if opened.close is not None:
                opened.close()
            errno, reason = device.open_failure()
            raise ports.connect_failure(path, errno, reason)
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
        """Whether the meter holds an open line: False once closed, or once an operation found
        the line gone (unplugged, the instrument switched off)."""
        return self._device is not None and self._device.is_open

    @property
    def timeout(self) -> float:
        """The time-out of an ordinary reply, in seconds, that every reply's time-out scales with
        (see `Meter`): 5.0 unless set, each reply then keeping its own time-out in whole seconds.
        Setting it takes effect from the next operation (one running goes on under the time-outs
        it began with); None puts each reply's own time-out back.

        Raises
        ------
        ValueError, TypeError
            A time-out not above 0 or above 3600 s, or no number.
        """
        scale = self._timeout_scale
        return DEFAULT_TIMEOUT if scale is None else DEFAULT_TIMEOUT * scale

    @timeout.setter
    def timeout(self, timeout: float | None) -> None:
        scale = _timeout_scale(timeout)
        self._timeout_scale = scale
        device = self._device
        if device is not None:
            device.timeout_scale = scale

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

    # --- listeners --------------------------------------------------------------------------

    _listeners: tuple[Callable[[Any], object], ...] = ()

    def add_listener(self, listener: Callable[[Any], object]) -> Callable[[], None]:
        """Call `listener(result)` with every result a measuring call returns (`Measurement`,
        each of `measure_both`'s two, `Waveform`, `ColourWaveform`, `Jeita`, a calibration's new
        matrix), on the caller's thread, once the call has succeeded and before it returns: what
        the listener raises, the call raises (a result it could not keep is not passed over in
        silence). Returns a callable that removes the listener.

        Parameters
        ----------
        listener : callable
            Called as ``listener(result)`` with each result.

        Returns
        -------
        callable
            Takes no argument and removes the listener; calling it twice does no harm.
        """
        with _LISTENERS_LOCK:
            self._listeners = (*self._listeners, listener)

        def remove() -> None:
            with _LISTENERS_LOCK:
                self._listeners = tuple(f for f in self._listeners if f is not listener)

        return remove

    def _announce(self, result: Any) -> None:
        for listener in self._listeners:
            listener(result)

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
        failure = report.failure
        if failure is None:  # a success has no failure: nothing to say but that it did not hold
            return BadReply(f"{what}: {report.message or 'the reply could not be read'}")
        return _FAILURES[failure.kind](failure, what, self.path, self._device is None)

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
        """The instrument's identifier ("RPR").

        Raises
        ------
        Error
            Any failure of the exchange (see `vorel2.Error` and its kinds).
        """
        device = self._dev()
        value = self._call("reading the identifier", device.identifier)
        assert value is not None
        return str(self._know("identifier", value))

    def raw(self, command: str, *, timeout: float = 5, size: int = 4096) -> str:
        """Send any command and return the reply line as it came, without judging it.

        Parameters
        ----------
        command : str
            The command without its CR, such as ``"STR,0"``; no control characters, at most
            1000 bytes.
        timeout : float
            How long to wait for the reply, in seconds (up to 3600). The instrument's time-outs
            run in whole seconds, so a fraction is rounded up: 0.5 waits one second.
        size : int
            The longest reply taken, in bytes (2 to 1,000,000); a longer one is cut.

        Returns
        -------
        str
            The reply line, bytes that are no UTF-8 as ``\\xNN`` escapes.

        Raises
        ------
        ValueError, TypeError
            An argument out of range or of the wrong type, before anything is sent.
        NoReply, LinkError
            No reply in time; no line.
        """
        check_text(command, "the command", COMMAND_TEXT_LIMIT)
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float, np.integer, np.floating)):
            raise TypeError(f"the time-out must be a number of seconds, not {type(timeout).__name__}")
        if not 0 <= timeout <= 3600:  # NaN fails too
            raise ValueError(f"the time-out must lie between 0 and 3600 s, not {timeout}")
        timeout = math.ceil(timeout)
        size = _check_int(size, "the reply size", 2, RAW_REPLY_LIMIT)
        device = self._dev()
        self._forget()  # a command of the caller's may change any setting
        self._averaging = None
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
        mode = _check_setting(mode, "the sync mode", "sync_mode")
        if mode in (4, 5):
            if parameter == "":
                raise ValueError(f"sync mode {mode} needs its parameter")
            parameter = frequency_text(parameter, "the sync parameter")
        elif parameter != "":
            raise ValueError(f"sync mode {mode} takes no parameter (modes 4 and 5 do), not {parameter!r}")
        text = str(parameter)
        speed = self.speed if speed is None else _check_setting(speed, "the speed mode", "speed_mode")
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
        speed = _check_setting(speed, "the speed mode", "speed_mode")
        sync = self.sync
        self._set_sync(sync.mode, sync.parameter, speed, f"setting speed mode {speed} (sync mode {sync.mode} kept)")

    @property
    def averaging(self) -> int | None:
        """How many readings each measurement averages, as last set through this meter, or None.

        The instrument cannot be asked for it: its status items report the measurement mode,
        the sync mode and its parameter, the channel, the speed mode, the sensor selection and
        the auxiliary channels, but none the averaging, and "MSC" only sets it. So it is None
        on a new meter (the instrument keeps what an earlier program set), after a `raw`
        command (which may have changed it) and after a setting of it that failed half way
        ("MSC" taken, "INI" not). Set it with a whole number, 1 or more (the instrument refuses
        what it does not take); setting it sends "MSC" and applies it ("INI")."""
        return self._averaging

    @averaging.setter
    def averaging(self, count: int) -> None:
        count = _check_setting(count, "the number of averaged readings", "averaging")
        device = self._dev()
        self._averaging = None  # unknown until the instrument took it whole
        self._setting(f"setting averaging to {count}", lambda: device.set_averaging(count))
        self._averaging = count

    def zero_calibrate(self, *, timeout: float | None = None) -> None:
        """Zero calibration ("ZRC"): cover the sensor first; its reply may take twice an ordinary
        reply's time-out (ten seconds by default).

        Parameters
        ----------
        timeout : float or None
            The meter's `timeout` for this call's own commands only: the time-out of an
            ordinary reply in seconds, every reply of the call scaling with it; None (the
            default) uses the meter's.

        Raises
        ------
        Refused, NoReply
            The instrument refused it, or did not finish in time.
        ValueError, TypeError
            A `timeout` not above 0 or above 3600 s, or no number.
        """
        scale = _timeout_scale(timeout)
        device = self._dev()
        self._setting("zero calibration", lambda: device.zero_calibrate(timeout_scale=scale))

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
        device = self._dev()
        self._setting(f"selecting the {SENSORS[selector]} sensor", lambda: device.set_sensor(selector))

    @property
    def channel(self) -> Channel:
        """The measurement channel, as (number, name); it equals its number. Set it with a
        number, 0 to 99 (`CHANNELS`: the channels the instrument keeps)."""
        device = self._dev()
        value = self._call("reading the channel", device.get_channel)
        assert value is not None
        return Channel(*self._know("channel", Channel(*value)))

    @channel.setter
    def channel(self, channel: int) -> None:
        channel = _check_setting(channel, "the channel", "channel")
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
        numbers = [_check_setting(c, "an auxiliary channel", "channel") for c in channels]
        if len(numbers) > _native.MAX_AUXILIARY_CHANNELS:
            raise ValueError(f"at most {_native.MAX_AUXILIARY_CHANNELS} auxiliary channels, not {len(numbers)}")
        device = self._dev()
        self._setting("setting the auxiliary channels", lambda: device.set_auxiliary(numbers))

    def enable_auxiliary_channels(self, on: bool = True) -> None:
        """Switch the auxiliary channels on (or, with ``on=False``, off).

        Parameters
        ----------
        on : bool
            True to switch them on, False to switch them off.
        """
        device = self._dev()
        self._setting("switching the auxiliary channels", lambda: device.enable_auxiliary(bool(on)))

    # --- measurements ---------------------------------------------------------------------------

    @staticmethod
    def _measurement(values: dict[str, Any], sensor: str | None = None,
                     context: Context | None = None) -> Measurement:
        # The native side fills the quantities of the reply's form (None for the others), each
        # a finite number, and the note (values out of range, a set-back that failed).
        quantities: dict[str, Any] = {name: float(values[name]) for name in QUANTITIES if values[name] is not None}
        return Measurement(mode=int(values["mode"]), dt_ms=int(values["dt_ms"]), sensor=sensor,
                           note=str(values["message"]), context=context, **quantities)

    def measure(self, *, timeout: float | None = None) -> Measurement:
        """One measurement with the selected sensor, in the instrument's measurement mode, which
        it never changes (when the meter does not know the mode or the sensor selection, it asks
        the instrument first). A reply in another mode, or of another sensor, is a `BadReply`.
        The measurement's reply may take twice an ordinary reply's time-out (ten seconds by
        default): slow speed modes, long averaging and dim light make it slower.

        Parameters
        ----------
        timeout : float or None
            The meter's `timeout` for this call's own commands only: the time-out of an
            ordinary reply in seconds, every reply of the call scaling with it; None (the
            default) uses the meter's.

        Returns
        -------
        Measurement
            The quantities the mode reports, None for the others; `Measurement.note` says
            "Outside of measurement range" where the instrument marks the reading so.

        Raises
        ------
        ValueError
            Before the measurement is sent, in a mode without spot values (such as 2, 5 and the
            waveform capture's 11), or for a `timeout` not above 0 or above 3600 s.
        Refused
            The instrument refused the measurement ("ER97"), or answered "OK04" alone.
        BadReply
            A reply that is not wholly finite numbers, or of another mode or sensor.
        NoReply, LinkError, Cancelled
            No answer in time; the line went; `cancel` or `close` from another thread.
        """
        scale = _timeout_scale(timeout)
        device = self._dev()
        mode = device.mode if device.mode != -1 else self.mode
        if mode not in MODE_QUANTITIES:
            capture = "; a waveform is captured with waveform()" if mode == _native.CHUNKED_CAPTURE_MODE else ""
            raise ValueError(f"measurement mode {mode} gives no spot values: measure() works in modes "
                             f"{', '.join(map(str, MODE_QUANTITIES))} (set meter.mode first){capture}")
        context = self._context()
        values, report = self._run("the measurement", lambda: device.measure(timeout_scale=scale))
        if not report.ok:
            raise self._failure(report, "the measurement")
        # The sensor that answered: the reply's own word where it gives one, else the selection
        # (which the measurement may have read).
        selection = SENSORS.get(device.sensor) if device.sensor != -1 else context.sensor
        answered = values.get("sensor") or (selection if selection in ("inner", "outer") else None)
        return self._measurement(values, answered,
                                 replace(context, mode=int(values["mode"]), sensor=selection))

    def measure_both(self, *, timeout: float | None = None) -> tuple[Measurement, Measurement]:
        """One measurement with both sensors at once (modes 0, 1 and 7): (inner, outer). The
        sensor selection is put back afterwards; when that fails, the results say so in their
        `note` (and a warning goes to the logger "vorel2").

        Parameters
        ----------
        timeout : float or None
            The meter's `timeout` for this call's own commands only: the time-out of an
            ordinary reply in seconds, every reply of the call scaling with it; None (the
            default) uses the meter's.

        Returns
        -------
        tuple[Measurement, Measurement]
            The inner sensor's measurement, then the outer's (`Measurement.sensor` says which).

        Raises
        ------
        Error
            The instrument is in a mode other than 0, 1 or 7 (nothing is measured then).
        Refused, BadReply, NoReply, LinkError, Cancelled
            As for `measure`.
        """
        scale = _timeout_scale(timeout)
        device = self._dev()
        mode = device.mode if device.mode != -1 else self.mode
        if mode not in BOTH_SENSOR_MODES:
            raise Error(f"a measurement with both sensors works in modes 0, 1 and 7, not in mode {mode}: "
                        f"set meter.mode first")

        def run() -> tuple[tuple[dict[str, Any], dict[str, Any]], _native.Report]:
            inner, outer, report = device.measure_both(timeout_scale=scale)
            return (inner, outer), report

        context = replace(self._context(mode), sensor=SENSORS[2])
        inner, outer = self._call("the measurement with both sensors", run)
        _set_back_failed("the measurement with both sensors", inner)
        return self._measurement(inner, "inner", context), self._measurement(outer, "outer", context)

    @overload
    def series(self, every: float, count: int | None = None, duration: float | None = None) -> Series[Measurement]: ...
    @overload
    def series(self, every: float, count: int | None = None, duration: float | None = None, *,
               take: Callable[[], T]) -> Series[T]: ...
    def series(self, every: float, count: int | None = None, duration: float | None = None, *,
               take: Callable[[], Any] | None = None) -> Series[Any]:
        """Measurements every `every` seconds: `count` of them, or for `duration` seconds, or (with
        neither) until stopped. An iterator; its `stop()` ends it from any thread (so does `cancel()`
        landing during a measurement), Ctrl-C raises KeyboardInterrupt as usual, and the results
        taken stay in its `results`. `take` measures
        something else each time, e.g. `take=meter.measure_both`.

        Parameters
        ----------
        every : float
            Seconds from one measurement to the next, on a fixed grid from the first one, so
            that the pace does not drift.
        count : int or None
            How many measurements, at most.
        duration : float or None
            For how many seconds, at most.
        take : callable or None
            What each step measures, instead of `measure`.

        Returns
        -------
        vorel2.runs.series.Series
            An iterator over the results as they are taken.

        Raises
        ------
        ValueError
            `every` below 0 or no finite number, `count` below 1, `duration` not above 0.
        """
        from .runs.series import Series

        return Series(take if take is not None else self.measure, every, count, duration, cancel=self.cancel)

    @staticmethod
    def _check_capture(samples: int, step: int, limit: int = _native.MAX_CAPTURE_SAMPLES) -> tuple[int, int]:
        samples = _check_int(samples, "the number of samples", 1, limit)
        step = _check_int(step, "the sample step", 1, INT32[1])
        return samples, step

    def waveform(self, samples: int, step: int = 1, *, progress: Progress | None = None,
                 window: str = "none", timeout: float | None = None) -> Waveform:
        """A luminance waveform of `samples` samples (1 to 131072), one every `step` periods of
        the instrument's sampling clock (3072 Hz for the single-reply capture, 3000 Hz for the
        chunked one of mode 11, which reads 64 samples a chunk; a single-reply capture holds at most
        MAX_LUMINANCE_REPLY_SAMPLES), with the weighted luminance, its flicker spectrum over the
        whole band up to the Nyquist frequency with the peak of that band, and its flicker
        figures (`Waveform.flicker`, `vorel2.flicker`). `progress(done, total)` follows the samples.

        Parameters
        ----------
        samples : int
            How many samples, 1 to 131072. The chunked capture reads whole chunks only (5000
            asked for give 4992).
        step : int
            One sample every `step` periods of the sampling clock, 1 or more.
        progress : callable or None
            Called as ``progress(done, total)`` on the calling thread as samples arrive; an
            exception it raises stops the capture and comes out of the call as it is, after the
            display mode has been set back.
        window : str
            The window of the whole-band spectrum: "none" (the flicker levels' own definition)
            or "hann", whose levels read true between the bins (`vorel2.flicker.band_spectrum`).
        timeout : float or None
            The meter's `timeout` for this call's own commands only (the single-reply capture's reply may take four
            times, the chunked capture's start three times an ordinary reply's): the time-out of an
            ordinary reply in seconds, every reply of the call scaling with it; None (the
            default) uses the meter's.

        Returns
        -------
        Waveform
            The samples, the flicker spectrum and its peak, the luminance statistics, the
            flicker figures and the warnings on what may mislead in them.

        Raises
        ------
        ValueError, TypeError
            `samples` or `step` out of range or not whole numbers, or an unknown `window`, before
            anything is sent.
        Refused, BadReply, NoReply, LinkError, Cancelled
            The instrument refused the capture, a sample is not wholly a number, no answer in
            time, the line went, or `cancel` / `close` ended it.
        """
        samples, step = self._check_capture(samples, step)
        _check_window(window)
        scale = _timeout_scale(timeout)
        device = self._dev()
        watched = _watch(progress)
        context = self._context()
        values = self._call("the waveform capture",
                            lambda: device.waveform(samples, step, watched, timeout_scale=scale), watched)
        _set_back_failed("the waveform capture", values)
        later = _analysis(values, window)
        return Waveform(t=values["t"], Lv=values["Lv"], weighted_Lv=values["weighted_Lv"], spectrum=later,
                        peak=later, Lv_max=float(values["Lv_max"]), Lv_min=float(values["Lv_min"]),
                        Lv_ave=float(values["Lv_ave"]), note=later, context=context, flicker=later,
                        warnings=later)

    def colour_waveform(self, samples: int, step: int = 1, *, progress: Progress | None = None,
                        window: str = "none", timeout: float | None = None) -> ColourWaveform:
        """A colour waveform ("JWA") of `samples` samples (1 to MAX_COLOUR_SAMPLES, what one reply
        holds) at 3072 Hz / `step`: X, Y, Z, x, y and Lv per sample, with the whole-band flicker
        spectrum of the luminance and its flicker figures, as `waveform` gives them.

        Parameters
        ----------
        samples : int
            How many samples, 1 to what one reply holds.
        step : int
            One sample every `step` periods of the sampling clock, 1 or more.
        progress : callable or None
            Called as ``progress(done, total)`` on the calling thread, as for `waveform`.
        window : str
            "none" or "hann", as for `waveform`.
        timeout : float or None
            The meter's `timeout` for this call's own commands only: the time-out of an
            ordinary reply in seconds, every reply of the call scaling with it; None (the
            default) uses the meter's.

        Returns
        -------
        ColourWaveform

        Raises
        ------
        ValueError, TypeError, Refused, BadReply, NoReply, LinkError, Cancelled
            As for `waveform`.
        """
        samples, step = self._check_capture(samples, step, _native.MAX_COLOUR_SAMPLES)
        _check_window(window)
        scale = _timeout_scale(timeout)
        device = self._dev()
        watched = _watch(progress)
        context = self._context()
        values = self._call("the colour waveform capture",
                            lambda: device.colour_waveform(samples, step, watched, timeout_scale=scale), watched)
        _set_back_failed("the colour waveform capture", values)
        later = _analysis(values, window)
        return ColourWaveform(t=values["t"], X=values["X"], Y=values["Y"], Z=values["Z"], x=values["x"],
                              y=values["y"], Lv=values["Lv"], spectrum=later, peak=later,
                              Lv_max=float(values["Lv_max"]), Lv_min=float(values["Lv_min"]),
                              Lv_ave=float(values["Lv_ave"]), note=later, context=context,
                              flicker=later, warnings=later)

    def jeita(self, resolution: float = 1.0, *, progress: Progress | None = None,
              timeout: float | None = None) -> Jeita:
        """JEITA flicker at a frequency resolution of `resolution` Hz (0.07 to 10): the instrument
        samples for 1 / resolution seconds, then hands over its samples in blocks (`progress`
        follows the blocks).

        Parameters
        ----------
        resolution : float
            The frequency resolution in Hz, 0.07 to 10 (0.07: 14.3 s of sampling, 512 blocks).
        progress : callable or None
            Called as ``progress(done, total)`` on the calling thread as the blocks arrive.
        timeout : float or None
            The meter's `timeout` for this call's own commands only (the sampling's reply may take three times an
            ordinary reply's, so keep it above a third of 1 / `resolution`): the time-out of an
            ordinary reply in seconds, every reply of the call scaling with it; None (the
            default) uses the meter's.

        Returns
        -------
        Jeita
            The JEITA value in dB (more negative: less flicker), where it lies, and the
            weighted spectrum up to 65 Hz.

        Raises
        ------
        ValueError, TypeError
            A resolution or a `timeout` out of range or no number, before anything is sent.
        Refused, BadReply, NoReply, LinkError, Cancelled
            The instrument refused the measurement, a block could not be read (or brought more
            samples than the resolution asks for), no answer in time, the line went, or
            `cancel` / `close` ended it.
        """
        if isinstance(resolution, bool) or not isinstance(resolution, (int, float, np.floating)):
            raise TypeError(f"the resolution must be a number, not {type(resolution).__name__}")
        low, high = _native.JEITA_MIN_RESOLUTION, _native.JEITA_MAX_RESOLUTION
        if not low <= resolution <= high:
            raise ValueError(f"the frequency resolution must lie between {low} and {high:g} Hz, not {resolution}")
        scale = _timeout_scale(timeout)
        device = self._dev()
        watched = _watch(progress)
        context = self._context()
        values = self._call("the JEITA measurement",
                            lambda: device.jeita(float(resolution), watched, timeout_scale=scale), watched)
        _set_back_failed("the JEITA measurement", values)
        level: npt.NDArray[np.float64] = values["level"]
        freq: npt.NDArray[np.float64] = values["freq"]
        return Jeita(value=float(values["value"]), freq=float(values["peak_freq"]), spectrum=Spectrum(freq, level),
                     resolution=float(values["interval"]), note=str(values["set_back"]), context=context)

    def calibrate(self, channel: int, *, targets: npt.ArrayLike, measured: npt.ArrayLike,
                  name: str | None = None, progress: Progress | None = None,
                  timeout: float | None = None) -> npt.NDArray[np.float64]:
        """Calibrate `channel` so that colours measured as `measured` read as `targets`: both
        (N, 3) arrays, a row x, y, Lv a colour, N at least 4 (three distinct colours such as red,
        green and blue, then the white whose reading is matched exactly). `name` (at most 40
        bytes) is stored with the channel; None keeps its name. Returns the new 3 x 3 matrix the
        instrument now holds. `progress` follows the 24 or 25 commands.

        Before the first matrix item is written, the old matrix is kept in the calibration
        journal (`vorel2.journal`); a calibration that completes removes it.

        Parameters
        ----------
        channel : int
            The channel to calibrate, 0 to 99 (`CHANNELS`).
        targets : array_like
            (N, 3): what a reference meter reports for each colour, rows x, y, Lv.
        measured : array_like
            (N, 3): what this instrument measured for the same colours, on `channel`.
        name : str or None
            The channel's new name, at most 40 bytes of UTF-8, no control characters.
        progress : callable or None
            Called as ``progress(done, total)`` on the calling thread as the commands go out.
        timeout : float or None
            The meter's `timeout` for this call's own commands only: the time-out of an
            ordinary reply in seconds, every reply of the call scaling with it; None (the
            default) uses the meter's.

        Returns
        -------
        numpy.ndarray
            The 3 x 3 matrix the channel now holds.

        Raises
        ------
        ValueError, TypeError
            Colours of the wrong shape, fewer than four, not finite, x or y outside (0, 1), Lv
            not above 0; a name too long: before anything is sent.
        CalibrationError
            A step failed: `CalibrationError.result` says which, `CalibrationError.written`
            whether the new matrix is in place.
        LinkError, Cancelled
            The line went, or `cancel` / `close` ended the calibration; the message says
            whether the new matrix is in place.
        """
        channel = _check_setting(channel, "the channel", "channel")
        if name is not None:
            check_text(name, "the channel name", _native.CHANNEL_NAME_LIMIT)
        scale = _timeout_scale(timeout)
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
            lambda: device.calibrate(channel, name, target_rows.T.copy(), measured_rows.T.copy(), watched,
                                     timeout_scale=scale),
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
        kept for this instrument and channel.

        Parameters
        ----------
        channel : int
            The channel whose old matrix to write back.

        Returns
        -------
        numpy.ndarray
            The 3 x 3 matrix written back.

        Raises
        ------
        LookupError
            No matrix of this channel of this instrument is kept in the journal.
        Refused, NoReply, LinkError
            The write failed; the kept matrix stays in the journal.
        """
        from . import journal

        channel = _check_setting(channel, "the channel", "channel")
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


def _announcing(method: Callable[..., T]) -> Callable[..., T]:
    @functools.wraps(method)
    def call(self: Meter, *args: Any, **kwargs: Any) -> T:
        result = method(self, *args, **kwargs)
        if self._listeners:
            for each in result if isinstance(result, tuple) else (result,):
                self._announce(each)
        return result

    return call


for _name in ("measure", "measure_both", "waveform", "colour_waveform", "jeita", "calibrate"):
    setattr(Meter, _name, _announcing(getattr(Meter, _name)))
