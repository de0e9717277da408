"""The tool's side of a meter: one opened for a --port (a simulated instrument started for
"sim"), the settings `vorel2 info` shows, how long the long operations take, and the colour
files of a calibration.

    with open_meter("ttyUSB0", say) as meter:
        settings = read_settings(meter)
"""

from __future__ import annotations

import contextlib
import csv
import math
import os
import re
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import Any, TypeVar

from . import _native, output, ports
from .errors import UsageError, failed
from .exceptions import Error, NoReply, Refused
from .meter import SENSORS as SENSORS
from .meter import Meter

Say = Callable[[str], None]
T = TypeVar("T")


def _silent(message: str) -> None:
    pass


# --- connection -----------------------------------------------------------------------------


@contextlib.contextmanager
def open_meter(port: str | None, say: Say = _silent) -> Iterator[Meter]:
    """A meter on `port` ("sim" starts a simulated instrument for the block), closed (and the
    simulator stopped) when the block ends. NoLinkError when nothing can be reached there."""
    if not port:
        raise UsageError("no port given: use --port with a serial device (ttyUSB0, a /dev/serial/by-id "
                         "name) or --port sim for the simulated instrument; 'vorel2 ports' lists the ports")
    check_port(port)
    if port == ports.SIM_PORT:
        say("Starting the simulated instrument ...")
        try:
            meter = Meter(ports.SIM_PORT)
        except Error as failure:
            raise failed("starting the simulated instrument", failure) from None
        say(f"  it answers on {meter.path}")
    else:
        meter = ports.open_meter(ports.device_path(port))
    with meter:
        yield meter


def check_port(port: str) -> None:
    """UsageError for a port that cannot be an instrument's line, before anything is opened: a
    misspelt "sim", a plain file, a folder, /dev/null and the like."""
    if port == ports.SIM_PORT:
        return
    path = ports.device_path(port)
    if port.lower() == ports.SIM_PORT and not os.path.lexists(path):
        raise UsageError(f"there is no port {port!r}: the simulated instrument is --port {ports.SIM_PORT}, "
                         f"in lower case ('vorel2 {ports.SIM_PORT}' runs one in the foreground)")
    kind = ports.not_serial(path)
    if kind is not None:
        raise UsageError(f"{path} is not a serial device but {kind}: give the instrument's port "
                         "('vorel2 ports' lists the serial ports present)")


# --- settings ---------------------------------------------------------------------------------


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


def read_settings(meter: Meter) -> Settings:
    """Every setting the instrument reports; the ones it does not answer (or refuses) are
    listed in `unanswered` and stay None. A reply that cannot be read fails the whole."""
    s = Settings(library_version=_native.LIBRARY_VERSION)

    def ask(item: str, read: Callable[[], T]) -> T | None:
        try:
            return read()
        except (Refused, NoReply):
            s.unanswered.append(item)
            return None
        except Error as failure:
            raise failed(f"reading the {item}", failure) from None

    s.identifier = ask("identifier", lambda: meter.identifier)
    channel = ask("channel", lambda: meter.channel)
    if channel is not None:
        s.channel, s.channel_name = channel.number, channel.name
    s.measurement_mode = ask("measurement mode", lambda: meter.mode)
    sync = ask("sync mode", lambda: meter.sync)
    if sync is not None:
        s.sync_mode, s.sync_parameter = sync.mode, sync.parameter
    s.speed_mode = ask("speed mode", lambda: meter.speed)
    s.sensor = ask("sensor in use", lambda: meter.sensor)
    auxiliary = ask("auxiliary channels", lambda: meter.auxiliary_channels)
    if auxiliary is not None:
        s.auxiliary_channels = [c.number for c in auxiliary.channels]
        s.auxiliary_names = [c.name for c in auxiliary.channels]
        # Without a channel the instrument reports no switch.
        s.auxiliary_enabled = auxiliary.enabled if auxiliary.channels else None
    return s


def check_text(text: str, what: str, limit: int) -> str:
    """A text that goes into a command: no control characters (a CR would end the command),
    at most `limit` bytes as UTF-8."""
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in text):
        raise UsageError(f"{what} must not hold control characters: {text!r}")
    if len(text.encode("utf-8")) > limit:
        raise UsageError(f"{what} is longer than {limit} bytes: {text!r}")
    return text


# --- how long things take ---------------------------------------------------------------------


def _wait_limit(reply: str) -> float:
    """Seconds an exchange waits at most: less than its time-out plus one second, or, while the
    reply keeps coming, that plus the time its capacity takes on the line."""
    return _native.REPLY_LONGEST_WAIT_S[reply]


MEASURE_TIME_LIMIT = _wait_limit("mode") + _wait_limit("measure")
"""Seconds a spot measurement waits at most: the mode selection, then "MES,1"."""

LINE_BYTES_PER_S = _native.LINE_BYTES_PER_SECOND
"""The serial line at 115200 baud carries about this many bytes per second."""
CHUNKED_RATE = _native.CHUNKED_BASE_RATE
SINGLE_REPLY_RATE = _native.SINGLE_REPLY_BASE_RATE
SAMPLE_TEXT_BYTES = 9
"""About how many bytes one luminance sample takes in a reply ("123.4567,")."""
REPLY_PREFIX_BYTES = 13
"""The status and the prefix before a capture reply's samples, and its CR ("OK00,JAA:Lv,")."""


def reply_bytes(samples: int, values_per_sample: int = 1) -> int:
    """About how many bytes a reply carrying `samples` samples of `values_per_sample` numbers
    takes on the line."""
    return REPLY_PREFIX_BYTES + samples * values_per_sample * SAMPLE_TEXT_BYTES


def waveform_time(samples: int, step: int, xylv: bool = False) -> tuple[float, float]:
    """(about how long a capture takes, the most it can take if the instrument stops answering
    or trickles its replies) in seconds. The single reply carries the samples as they are taken,
    so the slower of sampling and the line sets the pace."""
    line = reply_bytes(samples, 3 if xylv else 1) / LINE_BYTES_PER_S
    estimate = max(samples * step / SINGLE_REPLY_RATE, line) + 1.0
    query, mode, capture = _wait_limit("status"), _wait_limit("mode"), _wait_limit("single_capture")
    if xylv:
        return estimate, query + mode + capture + mode  # mode query, display mode, "JWA", display mode back
    probe = _wait_limit("capture_probe")
    single = query + probe + mode + capture + mode  # mode query, probe, display mode, "JAA", display mode back
    command = _wait_limit("command")
    chunked = (query + probe + 3 * command + _wait_limit("capture_trigger") + command
               + _wait_limit("chunk") * (samples // _native.SAMPLES_PER_CHUNK))  # set-up, "MES,1", "WDR,k"
    return estimate, max(single, chunked)


def jeita_blocks(resolution: float) -> int:
    """How many sample blocks the instrument hands over at this resolution (2^code / 64)."""
    return _native.jeita_block_count(_native.jeita_resolution_code(resolution))


def jeita_time(resolution: float) -> tuple[float, float]:
    """(about how long a JEITA measurement takes, the most it can take) in seconds: the
    instrument samples for 1 / resolution seconds, then hands over 64 samples a block."""
    blocks = jeita_blocks(resolution)
    line = blocks * reply_bytes(_native.SAMPLES_PER_CHUNK) / LINE_BYTES_PER_S
    estimate = 1.0 / resolution + line + 1.0
    # "ACS", "MES,1", "WDR,b,0" per block
    return estimate, _wait_limit("resolution") + _wait_limit("capture_trigger") + _wait_limit("chunk") * blocks


CALIBRATION_TIME = (5.0, _wait_limit("setting") + _wait_limit("mode") + 23 * _wait_limit("memory_read"))
"""About how long a calibration takes, and the most it can take (the channel, the mode and 23
memory reads and writes, each waiting out its time-out)."""
CALIBRATION_COMMANDS = 25
"""The commands of a calibration that sets a name (24 without one)."""
CALIBRATION_NAME_LIMIT = _native.CHANNEL_NAME_LIMIT
CALIBRATION_COLOURS = _native.CALIBRATION_COLOURS
"""The colours a calibration fits its matrix to: the first rows of the files."""


# --- colour files -------------------------------------------------------------------------------

Colours = list[tuple[float, float, float]]

COLOUR_COLUMNS = ("x", "y", "Lv")
"""The columns of a colour file, in the order taken when it has no header."""

SAME_CHROMATICITY = 1e-4
"""Chromaticities closer than this in x and in y count as the same colour: a meter shows x and y
to four decimals."""
THIN_TRIANGLE = 0.02
"""The lowest height in the xy plane of the triangle of the three colours the matrix is fitted
to, below which the fit is warned about. The fit maps the three chromaticities exactly, so a
reading off by d moves colours a distance D across the triangle by about d * D / height: with
a height of 0.02 a reading 0.001 off moves a colour 0.3 away by 0.015, a visible error."""


def read_colours(path: str, say: Say = _silent, warn: Say = _silent) -> Colours:
    """x, y and Lv of one colour a row from a CSV file, as rows of the calibration.

    The file may start with a UTF-8 byte-order mark. A first row that is not numbers is a
    header and must name the columns x, y and Lv (in any order, any case, blanks around the
    names and a unit in brackets such as "Lv (cd/m²)" allowed; other columns are left alone);
    without one the first three columns are x, y and Lv, which `say` tells. Empty rows and rows
    starting with # are skipped; rows are numbered as the lines of the file.

    `warn` is told about colours that make the calibration ill-conditioned: two of the four it
    uses with the same chromaticity, or the first three (the ones the matrix is fitted to)
    lying on or near one line in the xy plane."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as file:
            reader = csv.reader(file)
            rows = [(reader.line_num, row) for row in reader
                    if any(cell.strip() for cell in row) and not row[0].lstrip().startswith("#")]
    except OSError as exc:
        raise UsageError(f"cannot read {path}: {exc.strerror or exc}") from None
    except (UnicodeDecodeError, csv.Error) as exc:
        raise UsageError(f"{path} is not a CSV text file: {exc}") from None
    columns = [0, 1, 2]
    headerless = bool(rows) and _is_number(rows[0][1][0])
    if rows and not headerless:
        columns = _header_columns(path, *rows[0])
        rows = rows[1:]
    colours: list[tuple[int, tuple[float, float, float]]] = []
    for number, row in rows:
        try:
            x, y, lv = (float(row[i]) for i in columns)
        except (IndexError, ValueError):
            raise UsageError(f"{path}, row {number}: expected three numbers x, y, Lv, got {','.join(row)!r}"
                             + _separator_hint(row)) from None
        if not (0 < x < 1 and 0 < y < 1 and lv > 0 and math.isfinite(lv)):
            raise UsageError(f"{path}, row {number}: x and y must lie between 0 and 1 and Lv above 0, "
                             f"got {x:g}, {y:g}, {lv:g}")
        colours.append((number, (x, y, lv)))
    if len(colours) < CALIBRATION_COLOURS:
        raise UsageError(f"{path}: a calibration needs at least four colours (three distinct ones and "
                         f"the white it is scaled to), found {len(colours)}")
    if headerless:
        say(f"{path} has no header row: its columns are taken as {', '.join(COLOUR_COLUMNS)}")
    for warning in _conditioning_warnings(colours[:CALIBRATION_COLOURS]):
        warn(f"{path}: {warning}")
    return [colour for _, colour in colours]


def _column_name(cell: str) -> str:
    """A header cell as a column name: without blanks around it or a unit in brackets after it,
    in lower case."""
    return re.sub(r"\s*(\([^()]*\)|\[[^\[\]]*\])$", "", cell.strip()).strip().lower()


def _header_columns(path: str, number: int, header: list[str]) -> list[int]:
    """Where the header row puts x, y and Lv; a UsageError when it does not name each once."""
    names = [_column_name(cell) for cell in header]
    columns, faults = [], []
    for wanted in COLOUR_COLUMNS:
        found = [i for i, name in enumerate(names) if name == wanted.lower()]
        if len(found) == 1:
            columns.append(found[0])
        else:
            faults.append(f"{wanted} named {len(found)} times" if found else f"no {wanted}")
    if faults:
        shown = ", ".join(repr(cell.strip()) for cell in header)
        raise UsageError(f"{path}, row {number}: a first row that is not numbers is a header, and this one does "
                         f"not name the columns x, y and Lv ({'; '.join(faults)}): found {shown}"
                         + _separator_hint(header))
    return columns


def _separator_hint(row: list[str]) -> str:
    if any(";" in cell for cell in row):
        return " (the values seem separated by semicolons: save the file as CSV with commas between the " \
               "values and points in the numbers)"
    return ""


def _conditioning_warnings(colours: list[tuple[int, tuple[float, float, float]]]) -> list[str]:
    """Why the calibration fits these colours badly: (row, (x, y, Lv)) of the colours it uses,
    the three of the matrix first, then the white of the scale."""
    warnings = []
    same: set[int] = set()
    fitted_twice = False  # two of the three the matrix is fitted to are the same colour
    for i, (_, (x, y, _)) in enumerate(colours):
        if i in same:
            continue
        group = [j for j in range(i, len(colours))
                 if abs(colours[j][1][0] - x) < SAME_CHROMATICITY and abs(colours[j][1][1] - y) < SAME_CHROMATICITY]
        if len(group) > 1:
            same.update(group)
            fitted_twice = fitted_twice or len([j for j in group if j < 3]) > 1
            warnings.append(f"rows {_listed([colours[j][0] for j in group])} hold the same colour (x {x:.4f}, "
                            f"y {y:.4f}): the calibration fits its matrix to the first three colours and scales it "
                            "to the fourth, so they should be four different colours")
    fitted = colours[:3]
    if not fitted_twice:
        (_, (x0, y0, _)), (_, (x1, y1, _)), (_, (x2, y2, _)) = fitted
        sides = [math.hypot(x1 - x0, y1 - y0), math.hypot(x2 - x1, y2 - y1), math.hypot(x0 - x2, y0 - y2)]
        height = abs((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)) / max(sides)
        if height < THIN_TRIANGLE:
            points = ", ".join(f"x {x:.4f} y {y:.4f}" for _, (x, y, _) in fitted)
            warnings.append(f"rows {_listed([row for row, _ in fitted])} ({points}) lie on or near one line in "
                            f"the xy plane (the triangle they span is {height:.4f} high): the matrix fitted to them "
                            "turns small errors of the readings into large ones; take three colours far apart, "
                            "such as red, green and blue")
    return warnings


def _listed(rows: list[int]) -> str:
    return ", ".join(map(str, rows[:-1])) + f" and {rows[-1]}"


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True
