"""The instrument's jobs as the tool runs them: a connection to a port (or to a simulated
instrument started for the purpose), and each job as one call that returns plain results or
raises a ToolError that says what went wrong.

    with open_session("ttyUSB0") as session:
        settings = read_settings(session.dev)
        wave = capture_waveform(session.dev, 4096, 1)
"""

from __future__ import annotations

import contextlib
import csv
import math
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field
from typing import Any

from pyVOREL2_cpp import ktVorel2

from . import _native, output, ports, results
from .errors import InstrumentError, UsageError

Say = Callable[[str], None]


def _silent(message: str) -> None:
    pass


# --- connection -----------------------------------------------------------------------------


@dataclass
class Session:
    dev: ktVorel2
    path: str
    sim: Any = None
    """The SimulatedInstrument behind `path`, when the port was "sim"."""


@contextlib.contextmanager
def open_session(port: str | None, say: Say = _silent, **sim_settings: Any) -> Iterator[Session]:
    """A device connected to `port` ("sim" starts a simulated instrument for the block),
    disconnected (and the simulator stopped) when the block ends."""
    if not port:
        raise UsageError("no port given: use --port with a serial device (ttyUSB0, a /dev/serial/by-id "
                         "name) or --port sim for the simulated instrument; 'vorel2 ports' lists the ports")
    with contextlib.ExitStack() as stack:
        sim = None
        if port == ports.SIM_PORT:
            from .sim import SimulatedInstrument

            say("Starting the simulated instrument ...")
            sim = stack.enter_context(SimulatedInstrument(**sim_settings))
            assert sim.path is not None
            path = sim.path
            say(f"  it answers on {path}")
        else:
            path = ports.device_path(port)
        dev = ktVorel2()
        ports.connect(dev, path)
        stack.callback(dev.DisConnect)
        yield Session(dev, path, sim)


# --- settings ---------------------------------------------------------------------------------

SENSORS = {0: "inner", 1: "outer", 2: "both"}
"""Sensor selectors of "MAB" and status item 41."""


@dataclass
class Settings:
    """What the instrument reports about itself; None where it did not answer."""

    identifier: str | None = None
    library_version: str = ""
    channel: int | None = None
    channel_name: str | None = None
    measurement_mode: int | None = None
    sync_mode: int | None = None
    sync_parameter: str | None = None
    speed_mode: int | None = None
    sensor: int | None = None
    auxiliary_channels: list[int] | None = None
    auxiliary_names: list[str] | None = None
    auxiliary_enabled: bool | None = None
    unanswered: list[str] = field(default_factory=list)
    """The items the instrument did not answer, by the name they are shown under."""

    def document(self) -> dict[str, Any]:
        return {
            "identifier": self.identifier,
            "library_version": self.library_version,
            "channel": self.channel,
            "channel_name": self.channel_name,
            "measurement_mode": self.measurement_mode,
            "sync_mode": self.sync_mode,
            "sync_parameter": self.sync_parameter,
            "speed_mode": self.speed_mode,
            "sensor": self.sensor,
            "sensor_name": SENSORS.get(self.sensor) if self.sensor is not None else None,
            "auxiliary_channels": self.auxiliary_channels,
            "auxiliary_names": self.auxiliary_names,
            "auxiliary_enabled": self.auxiliary_enabled,
            "unanswered": self.unanswered,
        }

    def fields(self) -> list[tuple[str, str]]:
        """The settings as name and value pairs for people."""
        missing = "(not answered)"

        def shown(value: Any, text: Callable[[Any], str] = str) -> str:
            return missing if value is None else text(value)

        if self.auxiliary_channels is None:
            auxiliary = missing
        elif not self.auxiliary_channels:
            auxiliary = "none"
        else:
            names = self.auxiliary_names or [""] * len(self.auxiliary_channels)
            auxiliary = ", ".join(f"{c} {n!r}" if n else str(c) for c, n in zip(self.auxiliary_channels, names))
        if self.auxiliary_enabled is not None:
            auxiliary += "; switched " + ("on" if self.auxiliary_enabled else "off")
        sync = shown(self.sync_mode)
        if self.sync_mode is not None and self.sync_parameter:
            sync += f", parameter {self.sync_parameter}"
        channel = shown(self.channel)
        if self.channel is not None and self.channel_name:
            channel += f" {self.channel_name!r}"
        return [
            ("identifier", shown(self.identifier)),
            ("library version", self.library_version),
            ("channel", channel),
            ("measurement mode", shown(self.measurement_mode, output.mode_label)),
            ("sync mode", sync),
            ("speed mode", shown(self.speed_mode)),
            ("sensor in use", shown(self.sensor, lambda v: f"{v} ({SENSORS[v]})" if v in SENSORS else str(v))),
            ("auxiliary channels", auxiliary),
        ]


def read_settings(dev: ktVorel2) -> Settings:
    """Every setting the instrument reports; the ones it does not answer are listed in
    `unanswered` (and stay None)."""
    s = Settings(library_version=dev.GetLibVer())
    ok, identifier = dev.GetDeviceID()
    if ok:
        s.identifier = identifier
    else:
        s.unanswered.append("identifier")
    ok, channel, name = dev.GetCurrentChannel()
    if ok:
        s.channel, s.channel_name = channel, name
    else:
        s.unanswered.append("channel")
    ok, mode = dev.GetMeasureMode()
    if ok:
        s.measurement_mode = mode
    else:
        s.unanswered.append("measurement mode")
    ok, sync, parameter = dev.GetSyncMode()
    if ok:
        s.sync_mode, s.sync_parameter = sync, parameter
    else:
        s.unanswered.append("sync mode")
    ok, speed = dev.GetSpeedMode()
    if ok:
        s.speed_mode = speed
    else:
        s.unanswered.append("speed mode")
    sensor = dev.GetCurrentSensorPosition()
    if sensor >= 0:
        s.sensor = sensor
    else:
        s.unanswered.append("sensor in use")
    ok, channels, names, enabled = dev.GetCurrentAuxiliaryChannels()
    if ok:
        s.auxiliary_channels, s.auxiliary_names = list(channels), list(names)
        s.auxiliary_enabled = bool(enabled[0]) if enabled else None
    else:
        s.unanswered.append("auxiliary channels")
    return s


def check_text(text: str, what: str, limit: int) -> str:
    """A text that goes into a command: no control characters (a CR would end the command),
    at most `limit` bytes as UTF-8."""
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in text):
        raise UsageError(f"{what} must not hold control characters: {text!r}")
    if len(text.encode("utf-8")) > limit:
        raise UsageError(f"{what} is longer than {limit} bytes: {text!r}")
    return text


# --- spot measurements ---------------------------------------------------------------------------

def _wait_limit(reply: str) -> int:
    """Whole seconds an exchange waits at most: less than its time-out plus one second."""
    return _native.REPLIES[reply][1] + 1


MEASURE_TIME_LIMIT = _wait_limit("mode") + _wait_limit("measure")
"""Seconds a spot measurement waits at most: the mode selection, then "MES,1"."""


def describe_failure(m: results.Measurement) -> str:
    reply = m.error.strip()
    if not reply:
        return "the measurement failed: no valid reply (the instrument did not answer in time, " \
               "or its reply did not fit the measurement mode)"
    hint = " (measurement refused)" if "ER97" in reply else ""
    return f"the measurement failed: the instrument answered {reply!r}{hint}"


# --- waveforms -----------------------------------------------------------------------------------

LINE_BYTES_PER_S = _native.LINE_BYTES_PER_SECOND
"""The serial line at 115200 baud carries about this many bytes per second."""
CHUNKED_RATE = _native.CHUNKED_BASE_RATE
SINGLE_REPLY_RATE = _native.SINGLE_REPLY_BASE_RATE
SAMPLE_TEXT_BYTES = 9
"""About how many bytes one luminance sample takes in a reply ("123.4567,")."""


def waveform_time(samples: int, step: int, xylv: bool = False) -> tuple[float, int]:
    """(about how long a capture takes, the most it can take when the instrument stops
    answering) in seconds. Every exchange waits less than its time-out plus one second."""
    signal = samples * step / CHUNKED_RATE
    per_sample = 3 * SAMPLE_TEXT_BYTES if xylv else SAMPLE_TEXT_BYTES
    estimate = signal + samples * per_sample / LINE_BYTES_PER_S + 1.0
    query, mode, capture = _wait_limit("status"), _wait_limit("mode"), _wait_limit("single_capture")
    if xylv:
        return estimate, query + mode + capture + mode  # mode query, display mode, "JWA", display mode back
    probe = _wait_limit("capture_probe")
    single = query + probe + mode + capture + mode  # mode query, probe, display mode, "JAA", display mode back
    command = _wait_limit("command")
    chunked = (query + probe + 3 * command + _wait_limit("capture_trigger") + command
               + _wait_limit("chunk") * (samples // _native.SAMPLES_PER_CHUNK))  # set-up, "MES,1", "WDR,k"
    return estimate, max(single, chunked)


def _sample_array(cls: Any, count: int) -> list[Any]:
    return [cls() for _ in range(max(count, 1))]


def capture_waveform(dev: ktVorel2, samples: int, step: int, xylv: bool = False) -> results.Waveform:
    """A luminance waveform (or a colour waveform) of `samples` samples, one every `step`
    periods of the instrument's sampling clock, with its flicker spectrum."""
    import pyVOREL2_cpp as module

    if samples <= 0 or step <= 0:
        raise UsageError("the sample count and the sample step must be positive")
    spectrum = _sample_array(module.WaveformFlickerData, samples // 2 + 1)
    if xylv:
        colour = module.WaveformxyLvData()
        colour.Samples = _sample_array(module.WaveformxyLvSample, samples)
        colour.FlickerDatas = spectrum
        ok = dev.MeasureWaveformWithxyLv(samples, step, colour)
        record: Any = colour
    else:
        lv = module.WaveformData()
        lv.LvDatas = _sample_array(module.WaveformLvData, samples)
        lv.FlickerDatas = spectrum
        ok = dev.MeasureWaveForm(samples, step, lv)
        record = lv
    if not ok:
        raise InstrumentError(f"the waveform capture failed: {record.ErrorCode or 'no reason given'}")
    return results.waveform(record)


# --- JEITA ----------------------------------------------------------------------------------------

JEITA_MIN_RESOLUTION = _native.JEITA_MIN_RESOLUTION
JEITA_MAX_RESOLUTION = _native.JEITA_MAX_RESOLUTION


def jeita_blocks(resolution: float) -> int:
    """How many sample blocks the instrument hands over at this resolution (2^code / 64)."""
    return _native.jeita_block_count(_native.jeita_resolution_code(resolution))


def jeita_time(resolution: float) -> tuple[float, int]:
    """(about how long a JEITA measurement takes, the most it can take) in seconds: the
    instrument samples for 1 / resolution seconds, then hands over 64 samples a block."""
    blocks = jeita_blocks(resolution)
    estimate = 1.0 / resolution + blocks * _native.SAMPLES_PER_CHUNK * SAMPLE_TEXT_BYTES / LINE_BYTES_PER_S + 1.0
    # "ACS", "MES,1", "WDR,b,0" per block
    return estimate, _wait_limit("resolution") + _wait_limit("capture_trigger") + _wait_limit("chunk") * blocks


def measure_jeita(dev: ktVorel2, resolution: float) -> results.JeitaSpectrum:
    """The JEITA value and its weighted spectrum at this frequency resolution (Hz)."""
    import pyVOREL2_cpp as module

    if not JEITA_MIN_RESOLUTION <= resolution <= JEITA_MAX_RESOLUTION:
        raise UsageError(f"the frequency resolution must lie between {JEITA_MIN_RESOLUTION} and "
                         f"{JEITA_MAX_RESOLUTION:g} Hz, not {resolution:g}")
    result = module.JEITAResult()
    if not dev.MeasureJEITAByFreqResolution(resolution, result):
        raise InstrumentError(f"the JEITA measurement failed: {result.ErrorCode or 'no reason given'}")
    return results.jeita(result)


# --- calibration -------------------------------------------------------------------------------------

CALIBRATION_TIME = (5.0, _wait_limit("setting") + _wait_limit("mode") + 23 * 11)
"""About how long a calibration takes, and the most it can take (the channel, the mode and 23
memory reads and writes, each waiting out its time-out)."""
CALIBRATION_NAME_LIMIT = _native.CHANNEL_NAME_LIMIT

_CODES = _native.CALIBRATION_RESULTS
CALIBRATION_RESULTS = {
    _CODES["channel_refused"]: "the instrument refused to select channel {channel} (MCH)",
    _CODES["mode_refused"]: "the instrument refused measurement mode 0 (MDS)",
    _CODES["shape_failure"]: "the values have the wrong shape: x, y and Lv of at least four colours, as many measured as targets",
    _CODES["range_failure"]: "a value is out of range: x and y must lie between 0 and 1, and Lv above 0",
    _CODES["matrix_failure"]: "reading the channel's matrix failed, or the measured colours give no usable correction "
       "(the first three must be distinct colours, such as red, green and blue); nothing was written",
    _CODES["reference_refused"]: "the instrument refused the reference values of the fourth colour (CMW 14 to 16)",
    _CODES["write_refused"]: "the instrument refused the new matrix, the name or the time stamp (CMW); "
       "the matrix items already written were put back",
}


Colours = list[tuple[float, float, float]]


def read_colours(path: str) -> Colours:
    """x, y and Lv of one colour a row from a CSV file. A first row that is not numbers is a
    header: when it names x, y and Lv (in any order, any case) those columns are used, else the
    first three. Empty rows and rows starting with # are skipped."""
    try:
        with open(path, newline="", encoding="utf-8") as file:
            rows = [row for row in csv.reader(file)
                    if row and any(cell.strip() for cell in row) and not row[0].lstrip().startswith("#")]
    except OSError as exc:
        raise UsageError(f"cannot read {path}: {exc.strerror or exc}") from None
    except (UnicodeDecodeError, csv.Error) as exc:
        raise UsageError(f"{path} is not a CSV text file: {exc}") from None
    columns = [0, 1, 2]
    first_line = 1
    if rows and not _is_number(rows[0][0]):
        names = [cell.strip().lower() for cell in rows[0]]
        if all(name in names for name in ("x", "y", "lv")):
            columns = [names.index("x"), names.index("y"), names.index("lv")]
        rows, first_line = rows[1:], 2
    colours: Colours = []
    for number, row in enumerate(rows, start=first_line):
        try:
            x, y, lv = (float(row[i]) for i in columns)
        except (IndexError, ValueError):
            raise UsageError(f"{path}, row {number}: expected three numbers x, y, Lv, got {','.join(row)!r}") \
                from None
        if not (0 < x < 1 and 0 < y < 1 and lv > 0 and math.isfinite(lv)):
            raise UsageError(f"{path}, row {number}: x and y must lie between 0 and 1 and Lv above 0, "
                             f"got {x:g}, {y:g}, {lv:g}")
        colours.append((x, y, lv))
    if len(colours) < 4:
        raise UsageError(f"{path}: a calibration needs at least four colours (three distinct ones and "
                         f"the white it is scaled to), found {len(colours)}")
    return colours


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def colour_matrix(colours: Sequence[tuple[float, float, float]]) -> list[list[float]]:
    """Colours as the 3 x N matrix the calibration takes: rows x, y, Lv, a column a colour."""
    return [[c[0] for c in colours], [c[1] for c in colours], [c[2] for c in colours]]


def calibrate(dev: ktVorel2, channel: int, name: str | None, target: Colours, measured: Colours) -> None:
    """Calibrate `channel` so that the colours measured as `measured` read as `target`; the
    fourth colour fixes the scale. Raises InstrumentError with the reason when it fails."""
    import numpy

    if len(target) != len(measured):
        raise UsageError(f"as many measured colours as targets are needed: {len(target)} targets, "
                         f"{len(measured)} measured")
    if name is not None:
        check_text(name, "the channel name", CALIBRATION_NAME_LIMIT)
    code = dev.CalibrationDevice(channel, name, numpy.array(colour_matrix(target), dtype=float),
                                 numpy.array(colour_matrix(measured), dtype=float))
    if code != 0:
        reason = CALIBRATION_RESULTS.get(code, "the calibration failed").format(channel=channel)
        raise InstrumentError(f"calibration of channel {channel} failed (result {code}): {reason}")
