"""What `vorel2.Meter` measures: plain, frozen results with their units.

Quantities a measurement mode does not fill are None; waveform samples and spectra are NumPy
float64 arrays. Every result has `to_dict()` and carries its `context` (when and with what it
was measured); waveforms and spectra also `to_csv(path)` and `to_dataframe()` (pandas,
imported only then). `to_dataframe(results)` makes one table of many results.
"""

from __future__ import annotations

import csv
import json
import math
import threading
from collections.abc import Callable, Iterable, Mapping
from dataclasses import MISSING, dataclass, fields
from datetime import datetime, timezone
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from .flicker import Flicker

Array = npt.NDArray[np.float64]

QUANTITIES = ("x", "y", "Lv", "X", "Y", "Z", "tcp", "duv", "ud", "vd", "R", "G", "B", "flicker", "jeita")
"""The quantities of a spot measurement."""

UNITS = {"Lv": "cd/m²", "tcp": "K", "flicker": "dB", "jeita": "dB"}

MODE_QUANTITIES = {
    0: ("x", "y", "Lv", "X", "Y", "Z"),
    1: ("Lv", "x", "y", "X", "Y", "Z", "tcp", "duv", "ud", "vd", "R", "G", "B"),
    6: ("flicker",),
    7: ("X", "Y", "Z", "x", "y", "Lv"),
    8: ("jeita",),
}
"""The quantities a measurement fills in each mode it reads."""
SHORT_TCP_QUANTITIES = ("tcp", "duv", "Lv")
"""Mode 1 in its short form reports these alone."""


@dataclass(frozen=True)
class Context:
    """When and with what a result was measured: the settings the meter knew to be in force.

    A setting the instrument would not report (or the meter could not read) is None.
    """

    time: datetime
    """When the operation began, UTC."""
    identifier: str | None = None
    """The instrument's identifier."""
    port: str | None = None
    """The port the meter was opened with."""
    channel: int | None = None
    """The measurement channel's number."""
    channel_name: str | None = None
    """The name kept in the channel's calibration memory."""
    sensor: str | None = None
    """The sensor selection: "inner", "outer" or "both"."""
    mode: int | None = None
    """The measurement mode."""
    speed: int | None = None
    """The speed mode."""
    sync: int | None = None
    """The synchronisation mode."""
    sync_parameter: str | None = None
    """The synchronisation mode's parameter (modes 4 and 5), else empty."""
    averaging: int | None = None
    """Readings averaged per measurement."""
    software: str = ""
    """The version of this software."""

    def to_dict(self) -> dict[str, Any]:
        """Plain values: the time as ISO 8601 text ("2026-01-31T12:00:00.123456+00:00")."""
        result = {f.name: getattr(self, f.name) for f in fields(self)}
        result["time"] = self.time.isoformat()
        return result

    @classmethod
    def from_dict(cls, values: Mapping[str, Any]) -> Context:
        """The context `to_dict` gave (unknown keys are ignored)."""
        known = {f.name for f in fields(cls)}
        kept = {name: value for name, value in values.items() if name in known}
        time = kept.get("time")
        kept["time"] = datetime.fromisoformat(time) if isinstance(time, str) else time
        return cls(**kept)

    def caption(self) -> str:
        """One line for a picture: the instrument, channel, sensor, settings and time."""
        parts = [self.identifier or "instrument unknown"]
        if self.channel is not None:
            parts.append(f"channel {self.channel}" + (f" {self.channel_name!r}" if self.channel_name else ""))
        if self.sensor is not None:
            parts.append(f"{self.sensor} sensor")
        if self.mode is not None:
            parts.append(f"mode {self.mode}")
        if self.speed is not None:
            parts.append(f"speed {self.speed}")
        if self.sync is not None:
            parts.append(f"sync {self.sync}" + (f" {self.sync_parameter}" if self.sync_parameter else ""))
        if self.averaging is not None:
            parts.append(f"averaging {self.averaging}")
        parts.append(self.time.astimezone(timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC"))
        if self.software:
            parts.append(f"vorel2 {self.software}")
        return ", ".join(parts)


CONTEXT_COLUMNS = tuple(f.name for f in fields(Context))
"""The context's columns in a table of results, in order."""


def _number(value: float, unit: str = "") -> str:
    text = f"{value:.6g}"
    return f"{text} {unit}" if unit else text


@dataclass(frozen=True, repr=False)
class Measurement:
    """One spot measurement with one sensor.

    Quantities the measurement mode does not fill are None: mode 0 gives x, y, Lv (and X, Y, Z
    derived from them); mode 1 X, Y, Z, Tcp, Duv, u', v', Lv (x, y and R, G, B derived), or
    Tcp, Duv and Lv alone; mode 6 flicker; mode 7 X, Y, Z (x, y derived, Lv = Y); mode 8 JEITA.
    """

    mode: int
    """The measurement mode it was taken in."""
    x: float | None = None
    """CIE 1931 chromaticity x."""
    y: float | None = None
    """CIE 1931 chromaticity y."""
    Lv: float | None = None
    """Luminance, cd/m²."""
    X: float | None = None
    """CIE 1931 tristimulus X (on the scale of Y = Lv)."""
    Y: float | None = None
    """CIE 1931 tristimulus Y, cd/m²."""
    Z: float | None = None
    """CIE 1931 tristimulus Z."""
    tcp: float | None = None
    """Correlated colour temperature, K, as the instrument reports it."""
    duv: float | None = None
    """Distance from the Planckian locus in the CIE 1960 uv diagram."""
    ud: float | None = None
    """CIE 1976 u'."""
    vd: float | None = None
    """CIE 1976 v'."""
    R: float | None = None
    """CIE 1931 RGB (equal-energy white gives R = G = B; not sRGB)."""
    G: float | None = None
    B: float | None = None
    flicker: float | None = None
    """Flicker level of mode 6, dB against the mean luminance: the strongest unweighted ripple,
    20 log10(A / mean) − 3 dB for a sine of amplitude A (more negative: less flicker)."""
    jeita: float | None = None
    """JEITA flicker of mode 8, dB against the mean luminance: the strongest JEITA-weighted
    level, the instrument's 60 values negated (more negative: less flicker)."""
    dt_ms: int = 0
    """How long the measuring exchange took, ms."""
    sensor: str | None = None
    """The sensor that answered, "inner" or "outer"; None when the meter does not know."""
    note: str = ""
    """A remark of the instrument's, such as "Outside of measurement range"."""
    context: Context | None = None
    """When and with what it was measured."""

    @property
    def quantities(self) -> dict[str, float]:
        """The quantities this measurement filled."""
        return {name: value for name in QUANTITIES if (value := getattr(self, name)) is not None}

    def to_dict(self) -> dict[str, Any]:
        result = {f.name: plain(getattr(self, f.name)) for f in fields(self)}
        result["context"] = _context_dict(self.context)
        return result

    @classmethod
    def from_dict(cls, values: Mapping[str, Any]) -> Measurement:
        """The measurement `to_dict` (or its JSON) gave."""
        known = {f.name for f in fields(cls)}
        kept = {name: value for name, value in values.items() if name in known}
        context = kept.pop("context", None)
        return cls(**kept, context=None if context is None else Context.from_dict(context))

    def to_csv(self, path_or_buffer: Any = None) -> str | None:
        """A table of one row (see `vorel2.to_csv` for many)."""
        return to_csv([self], path_or_buffer)

    def __repr__(self) -> str:
        parts = [f"mode={self.mode}"]
        if self.sensor:
            parts.append(f"sensor={self.sensor!r}")
        parts += [f"{name}={_number(value, UNITS.get(name, ''))}" for name, value in self.quantities.items()]
        if self.note:
            parts.append(f"note={self.note!r}")
        return f"Measurement({', '.join(parts)})"


def _context_dict(context: Context | None) -> dict[str, Any] | None:
    return None if context is None else context.to_dict()


def value_text(value: float) -> str:
    """A value at its own precision: a single-precision number (as the instrument sends them) as
    the shortest text that reads back to it, any other as the shortest that reads back to the
    double; "nan", "inf" and "-inf" where it is no finite number. Never follows the locale."""
    value = float(value)
    if not math.isfinite(value):
        return "nan" if math.isnan(value) else ("inf" if value > 0 else "-inf")
    single = np.float32(value)
    return str(single) if float(single) == value else repr(value)


def _texts(column: Any) -> list[str]:
    """`value_text` of each value of a column, at NumPy's speed where the column is a float
    array of single-precision values."""
    if isinstance(column, np.ndarray) and column.dtype.kind == "f":
        single = column.astype(np.float32)
        if np.array_equal(single.astype(np.float64), column, equal_nan=True):
            return [str(text) for text in single.astype(str)]
    return [_cell_text(value) for value in column]


def plain(value: Any) -> Any:
    """A value for a dictionary or JSON: a single-precision number as the shortest decimal that
    reads back to it (0.329, not 0.32899999618530273); arrays as lists of such numbers."""
    if isinstance(value, np.ndarray):
        return [float(text) for text in _texts(value)]
    if isinstance(value, float) and math.isfinite(value):
        return float(value_text(value))
    return value


def _open_target(path_or_buffer: Any) -> tuple[Any, bool]:
    """The stream to write to and whether it is ours to close."""
    if hasattr(path_or_buffer, "write"):
        return path_or_buffer, False
    return open(path_or_buffer, "w", newline="", encoding="utf-8"), True


def write_table(path_or_buffer: Any, columns: Mapping[str, Any], header: Mapping[str, Any] | None = None) -> str | None:
    """Columns as CSV, as pandas' `to_csv` does: to a path, to a text buffer, or returned as text
    when `path_or_buffer` is None. `header` goes first as "# name: value" lines (pandas reads
    them with `comment="#"`, NumPy's loadtxt skips them). A column may be shorter than the others
    (empty cells below its end)."""
    import io

    stream, ours = (io.StringIO(), False) if path_or_buffer is None else _open_target(path_or_buffer)
    try:
        for name, value in (header or {}).items():
            if value is not None:
                text = value_text(value) if isinstance(value, float) else str(value)
                stream.write(f"# {name}: {' '.join(text.split())}\n")
        writer = csv.writer(stream, lineterminator="\n")
        names = list(columns)
        writer.writerow(names)
        cells = [_texts(column) for column in columns.values()]
        for i in range(max((len(c) for c in cells), default=0)):
            writer.writerow([c[i] if i < len(c) else "" for c in cells])
        if path_or_buffer is None:
            return str(stream.getvalue())
        return None
    finally:
        if ours:
            stream.close()


def _cell_text(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, (bool, np.bool_)):
        return "1" if value else "0"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return value_text(float(value))
    return str(value)


def read_table(path_or_buffer: Any) -> tuple[dict[str, str], dict[str, list[str]]]:
    """What `write_table` wrote: (header, columns of text)."""
    if hasattr(path_or_buffer, "read"):
        text = path_or_buffer.read()
    else:
        with open(path_or_buffer, encoding="utf-8", newline="") as file:
            text = file.read()
    lines = text.splitlines()
    header: dict[str, str] = {}
    while lines and lines[0].startswith("#"):
        name, _, value = lines.pop(0)[1:].strip().partition(":")
        header[name.strip()] = value.strip()
    rows = list(csv.reader(lines))
    if not rows:
        raise ValueError("no table: the header row is missing")
    names = rows[0]
    columns: dict[str, list[str]] = {name: [] for name in names}
    for row in rows[1:]:
        for name, cell in zip(names, row):
            if cell != "":
                columns[name].append(cell)
    return header, columns


def _floats(cells: Iterable[str]) -> Array:
    return np.array([float(c) for c in cells], dtype=np.float64)


def _context_header(context: Context | None) -> dict[str, Any]:
    return {} if context is None else context.to_dict()


def _context_from(header: Mapping[str, str]) -> Context | None:
    if "time" not in header:
        return None
    values: dict[str, Any] = {}
    for f in fields(Context):
        text = header.get(f.name)
        if text is None:
            continue
        values[f.name] = int(text) if f.name in _INT_CONTEXT else text
    return Context.from_dict(values)


_INT_CONTEXT = ("channel", "mode", "speed", "sync", "averaging")


def _sample_rate(t: Array) -> float:
    if len(t) < 2 or t[-1] <= t[0]:
        return math.nan
    return float((len(t) - 1) / (t[-1] - t[0]))


def _dataframe(columns: dict[str, Array]) -> Any:
    """A pandas.DataFrame of the columns (pandas is imported only here)."""
    try:
        import pandas as pd  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        raise ImportError("to_dataframe needs pandas: pip install pandas") from None
    return pd.DataFrame(columns)


@dataclass(frozen=True, repr=False, eq=False)
class Peak:
    """The strongest flicker of a spectrum."""

    freq: float
    """Hz, refined between the spectrum's bins."""
    level: float
    """dB against the mean luminance: 20 log10(A / mean) − 3 dB for a sine ripple of amplitude A."""

    def to_dict(self) -> dict[str, Any]:
        return {"freq": plain(self.freq), "level": plain(self.level)}

    def __repr__(self) -> str:
        return f"Peak(freq={self.freq:.4g} Hz, level={self.level:.4g} dB)"


@dataclass(frozen=True, repr=False, eq=False)
class Spectrum:
    """A flicker spectrum: one level per frequency bin."""

    freq: Array
    """Bin frequencies, Hz."""
    level: Array
    """Flicker levels, dB."""

    def to_dict(self) -> dict[str, Any]:
        return {"freq": plain(self.freq), "level": plain(self.level)}

    @classmethod
    def from_dict(cls, values: Mapping[str, Any]) -> Spectrum:
        return cls(np.asarray(values["freq"], dtype=np.float64), np.asarray(values["level"], dtype=np.float64))

    def to_csv(self, path_or_buffer: Any = None, *, header: Mapping[str, Any] | None = None) -> str | None:
        """The spectrum as a table of freq_Hz, level_dB, a row per bin (see `Waveform.to_csv`)."""
        return write_table(path_or_buffer, {"freq_Hz": self.freq, "level_dB": self.level}, header)

    @classmethod
    def read_csv(cls, path_or_buffer: Any) -> Spectrum:
        _, columns = read_table(path_or_buffer)
        return cls(_floats(columns["freq_Hz"]), _floats(columns["level_dB"]))

    def to_dataframe(self) -> Any:
        return _dataframe({"freq_Hz": self.freq, "level_dB": self.level})

    def __len__(self) -> int:
        return len(self.freq)

    def __repr__(self) -> str:
        if not len(self.freq):
            return "Spectrum(empty)"
        return f"Spectrum({len(self.freq)} bins, {self.freq[0]:.4g} to {self.freq[-1]:.4g} Hz)"


_SUMMARY_FLOATS = ("Lv_max", "Lv_min", "Lv_ave")


class _Capture:
    """What luminance and colour waveforms share: their statistics, dictionaries and files.

    A waveform's file is two tables: the samples (a row per sample) and the spectrum (a row per
    bin), as they have different lengths and different axes; `to_csv` writes the samples,
    `spectrum.to_csv` the spectrum, both with the context, statistics and peak first as
    "# name: value" lines. The tool writes the same two tables (NAME.csv and NAME.spectrum.csv).
    """

    KIND = ""
    COLUMNS: dict[str, str] = {}
    """Column name in files and data frames: attribute."""

    def __getstate__(self) -> dict[str, Any]:
        # A copy or a pickle holds the values that are still to be worked out (see Later).
        return {name: getattr(self, name) for name in self.__dict__}

    t: Array
    Lv: Array
    spectrum: Spectrum
    peak: Peak | None
    Lv_max: float
    Lv_min: float
    Lv_ave: float
    note: str
    context: Context | None
    flicker: Flicker | None
    warnings: tuple[str, ...]

    @property
    def sample_rate(self) -> float:
        """Samples per second; NaN with fewer than two samples."""
        return _sample_rate(self.t)

    @property
    def modulation(self) -> float | None:
        """Percent modulation (flicker percent), 100 (max − min) / (max + min) of the luminance;
        None without samples or with no light."""
        if not len(self.t) or not math.isfinite(self.Lv_max + self.Lv_min) or self.Lv_max + self.Lv_min <= 0:
            return None
        return 100.0 * (self.Lv_max - self.Lv_min) / (self.Lv_max + self.Lv_min)

    def columns(self) -> dict[str, Array]:
        return {name: getattr(self, attribute) for name, attribute in self.COLUMNS.items()}

    def summary(self) -> dict[str, Any]:
        """The kind, statistics, peak and note, as written before the samples."""
        return {"kind": self.KIND, "samples": len(self.t), "sample_rate_Hz": self.sample_rate,
                **{name: getattr(self, name) for name in _SUMMARY_FLOATS}, "modulation_percent": self.modulation,
                "peak_freq_Hz": None if self.peak is None else self.peak.freq,
                "peak_level_dB": None if self.peak is None else self.peak.level, "note": self.note}

    def to_dict(self) -> dict[str, Any]:
        result: dict[str, Any] = {attribute: plain(getattr(self, attribute)) for attribute in self.COLUMNS.values()}
        result.update(spectrum=self.spectrum.to_dict(), peak=None if self.peak is None else self.peak.to_dict(),
                      Lv_max=plain(self.Lv_max), Lv_min=plain(self.Lv_min), Lv_ave=plain(self.Lv_ave),
                      note=self.note, sample_rate=self.sample_rate, modulation=self.modulation,
                      context=_context_dict(self.context),
                      flicker=None if self.flicker is None else self.flicker.to_dict(),
                      warnings=list(self.warnings))
        return result

    @classmethod
    def from_dict(cls, values: Mapping[str, Any]) -> Any:
        """The waveform `to_dict` (or its JSON) gave."""
        from .flicker import Flicker

        peak = values.get("peak")
        context = values.get("context")
        figures = values.get("flicker")
        arrays = {attribute: np.asarray(values[attribute], dtype=np.float64) for attribute in cls.COLUMNS.values()}
        return cls(**arrays, spectrum=Spectrum.from_dict(values["spectrum"]),  # type: ignore[call-arg]
                   peak=None if peak is None else Peak(float(peak["freq"]), float(peak["level"])),
                   **{name: float(values[name]) for name in _SUMMARY_FLOATS}, note=str(values.get("note", "")),
                   context=None if context is None else Context.from_dict(context),
                   flicker=None if figures is None else Flicker.from_dict(figures),
                   warnings=tuple(str(w) for w in values.get("warnings", ())))

    def _header(self) -> dict[str, Any]:
        # The flicker figures and warnings as JSON text, so that a file gives back the result.
        figures = {"flicker": None if self.flicker is None else json.dumps(self.flicker.to_dict()),
                   "warnings": json.dumps(list(self.warnings)) if self.warnings else None}
        return {**_context_header(self.context), **self.summary(), **figures}

    def to_csv(self, path_or_buffer: Any = None) -> str | None:
        """The samples, a row each, after the context and statistics as "# name: value" lines; to
        a path, a text buffer, or returned as text when `path_or_buffer` is None (as pandas does).
        The spectrum is the other table: `spectrum.to_csv`."""
        return write_table(path_or_buffer, self.columns(), self._header())

    def spectrum_csv(self, path_or_buffer: Any = None) -> str | None:
        """The spectrum's table, with the same lines first as `to_csv`."""
        return self.spectrum.to_csv(path_or_buffer, header=self._header())

    @classmethod
    def read_csv(cls, samples: Any, spectrum: Any = None) -> Any:
        """The waveform `to_csv` (and `spectrum_csv`, if given) wrote."""
        header, columns = read_table(samples)
        bins = Spectrum.read_csv(spectrum) if spectrum is not None else Spectrum(np.zeros(0), np.zeros(0))
        arrays = {attribute: _floats(columns[name]) for name, attribute in cls.COLUMNS.items()}
        from .flicker import Flicker

        freq, level = header.get("peak_freq_Hz"), header.get("peak_level_dB")
        figures, warnings = header.get("flicker"), header.get("warnings")
        return cls(**arrays, spectrum=bins,  # type: ignore[call-arg]
                   peak=None if freq is None or level is None else Peak(float(freq), float(level)),
                   **{name: float(header[name]) for name in _SUMMARY_FLOATS}, note=header.get("note", ""),
                   context=_context_from(header),
                   flicker=None if figures is None else Flicker.from_dict(json.loads(figures)),
                   warnings=() if warnings is None else tuple(str(w) for w in json.loads(warnings)))

    def to_parquet(self, path: Any) -> None:
        """The samples as Parquet (needs pyarrow), the context and statistics in its metadata."""
        _parquet(path, self.columns(), self._header())

    def to_dataframe(self) -> Any:
        return _dataframe(self.columns())

    def __len__(self) -> int:
        return len(self.t)

    def __repr__(self) -> str:
        peak = "no peak" if self.peak is None else f"peak {self.peak.freq:.4g} Hz at {self.peak.level:.4g} dB"
        return (f"{type(self).__name__}({len(self.t)} samples at {self.sample_rate:.6g} Hz, "
                f"Lv mean {self.Lv_ave:.6g} cd/m², {peak})")


class Later:
    """Values of a result that are worked out the first time one of them is read, then kept:
    `work()` gives them all, as a dict by field name. A waveform's spectrum, peak, note, flicker
    figures and warnings come from one analysis of its samples, which a program that only wants
    the samples never waits for. Reading them from several threads at once works them out once."""

    __slots__ = ("_work", "_values", "_lock")

    def __init__(self, work: Callable[[], dict[str, Any]]) -> None:
        self._work: Callable[[], dict[str, Any]] | None = work
        self._values: dict[str, Any] | None = None
        self._lock = threading.Lock()

    def value(self, name: str) -> Any:
        with self._lock:
            if self._values is None:
                assert self._work is not None
                self._values = self._work()
                self._work = None
            return self._values[name]


class _LaterField:
    """A field of a frozen dataclass that may be given a `Later`: it is read through it on first
    use and holds the value from then on (in the instance's own dict, under its name)."""

    def __init__(self, name: str, default: Any) -> None:
        self.name = name
        self.default = default

    def __get__(self, instance: Any, owner: Any = None) -> Any:
        if instance is None:
            if self.default is _NO_DEFAULT:
                raise AttributeError(self.name)
            return self.default
        value = instance.__dict__[self.name]
        if isinstance(value, Later):
            value = value.value(self.name)
            instance.__dict__[self.name] = value
        return value

    def __set__(self, instance: Any, value: Any) -> None:
        instance.__dict__[self.name] = value


_NO_DEFAULT = object()


def _with_later_fields(cls: Any, names: tuple[str, ...]) -> None:
    """Lets the fields `names` of the dataclass `cls` be given a `Later` (see Later)."""
    defaults = {field.name: field.default for field in fields(cls)}
    for name in names:
        default = defaults[name]
        setattr(cls, name, _LaterField(name, _NO_DEFAULT if default is MISSING else default))


_LATER_FIELDS = ("spectrum", "peak", "note", "flicker", "warnings")
"""The fields of a waveform that its analysis gives (see Later)."""


@dataclass(frozen=True, repr=False, eq=False)
class Waveform(_Capture):
    """A luminance waveform with its statistics, flicker spectrum and peak."""

    KIND = "Lv"
    COLUMNS = {"t_s": "t", "Lv": "Lv", "weighted_Lv": "weighted_Lv"}

    t: Array
    """Sample times from the first sample, s."""
    Lv: Array
    """Luminance, cd/m²."""
    weighted_Lv: Array
    """Luminance through the flicker weighting filter, cd/m² (zeros where it was not applied)."""
    spectrum: Spectrum
    """The flicker spectrum of the whole band, every bin up to the Nyquist frequency, bins the
    sampling rate / samples apart (the capture records of the compatible face keep 200 Hz)."""
    peak: Peak | None
    """The spectrum's strongest flicker; None without a spectrum."""
    Lv_max: float
    Lv_min: float
    Lv_ave: float
    """Largest, smallest and mean luminance, cd/m²."""
    note: str = ""
    """A remark, such as why there is no spectrum, or what may mislead in it (flicker close
    under the Nyquist frequency, a modulation its peak does not account for)."""
    context: Context | None = None
    """When and with what it was measured."""
    flicker: Flicker | None = None
    """The flicker figures of the luminance (`vorel2.flicker`); None where there are none (too
    few samples, no light), with the reason in `note`."""
    warnings: tuple[str, ...] = ()
    """What may mislead in the spectrum and the figures (flicker close under the Nyquist
    frequency, a modulation the peak does not account for, a band cut short); each is also in
    `note`."""


@dataclass(frozen=True, repr=False, eq=False)
class ColourWaveform(_Capture):
    """A colour waveform: tristimulus values, chromaticity and luminance per sample, with the
    flicker spectrum of the luminance."""

    KIND = "xyLv"
    COLUMNS = {"t_s": "t", "X": "X", "Y": "Y", "Z": "Z", "x": "x", "y": "y", "Lv": "Lv"}

    t: Array
    """Sample times from the first sample, s."""
    X: Array
    Y: Array
    Z: Array
    """CIE 1931 tristimulus values (Y in cd/m²)."""
    x: Array
    y: Array
    """CIE 1931 chromaticity."""
    Lv: Array
    """Luminance, cd/m² (the same as Y)."""
    spectrum: Spectrum
    """The flicker spectrum of the luminance, every bin up to the Nyquist frequency."""
    peak: Peak | None
    """The strongest flicker; None without a spectrum."""
    Lv_max: float
    Lv_min: float
    Lv_ave: float
    """Largest, smallest and mean luminance, cd/m²."""
    note: str = ""
    """A remark, such as why there is no spectrum, or what may mislead in it."""
    context: Context | None = None
    """When and with what it was measured."""
    flicker: Flicker | None = None
    """The flicker figures of the luminance (`vorel2.flicker`); None where there are none."""
    warnings: tuple[str, ...] = ()
    """What may mislead in the spectrum and the figures; each is also in `note`."""


_with_later_fields(Waveform, _LATER_FIELDS)
_with_later_fields(ColourWaveform, _LATER_FIELDS)


def _parquet(path: Any, columns: Mapping[str, Any], header: Mapping[str, Any]) -> None:
    try:
        import pyarrow as pa  # type: ignore[import-untyped,import-not-found,unused-ignore]
        import pyarrow.parquet as pq  # type: ignore[import-untyped,import-not-found,unused-ignore]
    except ImportError:
        raise ImportError("Parquet files need pyarrow: pip install pyarrow") from None
    import json

    table = pa.table({name: np.asarray(column) for name, column in columns.items()})
    metadata = {"vorel2": json.dumps({k: v for k, v in header.items()}, allow_nan=True)}
    pq.write_table(table.replace_schema_metadata(metadata), path)


def read_parquet(path: Any) -> tuple[dict[str, Any], dict[str, Array]]:
    """What a `to_parquet` wrote: (header, columns)."""
    try:
        import pyarrow.parquet as pq  # type: ignore[import-untyped,import-not-found,unused-ignore]
    except ImportError:
        raise ImportError("Parquet files need pyarrow: pip install pyarrow") from None
    import json

    table = pq.read_table(path)
    metadata = table.schema.metadata or {}
    header = json.loads(metadata.get(b"vorel2", b"{}"))
    return header, {name: np.asarray(table.column(name).to_numpy(), dtype=np.float64) for name in table.column_names}


@dataclass(frozen=True, repr=False, eq=False)
class Jeita:
    """A JEITA flicker measurement: the value and the weighted spectrum it comes from."""

    value: float
    """JEITA flicker, dB: the strongest weighted level up to 65 Hz (more negative: less flicker)."""
    freq: float
    """Where the value lies, Hz."""
    spectrum: Spectrum
    """The weighted spectrum from the instrument's start frequency up to 65 Hz."""
    resolution: float
    """The spectrum's spacing, Hz."""
    note: str = ""
    """Set when the spot measurement could not be selected again afterwards."""
    context: Context | None = None
    """When and with what it was measured."""

    def summary(self) -> dict[str, Any]:
        return {"kind": "JEITA", "jeita_dB": self.value, "jeita_freq_Hz": self.freq,
                "resolution_Hz": self.resolution, "note": self.note}

    def to_dict(self) -> dict[str, Any]:
        return {"value": plain(self.value), "freq": plain(self.freq), "resolution": plain(self.resolution),
                "spectrum": self.spectrum.to_dict(), "note": self.note, "context": _context_dict(self.context)}

    @classmethod
    def from_dict(cls, values: Mapping[str, Any]) -> Jeita:
        context = values.get("context")
        return cls(value=float(values["value"]), freq=float(values["freq"]),
                   spectrum=Spectrum.from_dict(values["spectrum"]), resolution=float(values["resolution"]),
                   note=str(values.get("note", "")), context=None if context is None else Context.from_dict(context))

    def to_csv(self, path_or_buffer: Any = None) -> str | None:
        """The weighted spectrum, a row per frequency, after the context and value as
        "# name: value" lines; None for `path_or_buffer` returns the text."""
        return self.spectrum.to_csv(path_or_buffer, header={**_context_header(self.context), **self.summary()})

    @classmethod
    def read_csv(cls, path_or_buffer: Any) -> Jeita:
        header, columns = read_table(path_or_buffer)
        return cls(value=float(header["jeita_dB"]), freq=float(header["jeita_freq_Hz"]),
                   spectrum=Spectrum(_floats(columns["freq_Hz"]), _floats(columns["level_dB"])),
                   resolution=float(header["resolution_Hz"]), note=header.get("note", ""),
                   context=_context_from(header))

    def to_parquet(self, path: Any) -> None:
        """The weighted spectrum as Parquet (needs pyarrow), the context and value in its metadata."""
        _parquet(path, {"freq_Hz": self.spectrum.freq, "level_dB": self.spectrum.level},
                 {**_context_header(self.context), **self.summary()})

    def to_dataframe(self) -> Any:
        return self.spectrum.to_dataframe()

    def __repr__(self) -> str:
        return f"Jeita(value={self.value:.4g} dB at {self.freq:.4g} Hz, {len(self.spectrum)} levels)"


# --- many results: one table -------------------------------------------------------------------

TABLE_CONTEXT = {"time": "time", "identifier": "identifier", "port": "port", "channel": "channel",
                 "channel_name": "channel_name", "selection": "sensor", "speed": "speed", "sync": "sync",
                 "sync_parameter": "sync_parameter", "averaging": "averaging", "software": "software"}
"""A table's context columns: name in the table, field of `Context` (the sensor selection is
"selection", as "sensor" names the sensor that answered)."""

Result = Measurement | Waveform | ColourWaveform | Jeita


def result_row(result: Result) -> dict[str, Any]:
    """A result as one row of a table: its context, then its values (a waveform's statistics and
    peak, not its samples)."""
    context = result.context
    row: dict[str, Any] = {name: None if context is None else getattr(context, attribute)
                           for name, attribute in TABLE_CONTEXT.items()}
    if context is not None:
        row["time"] = context.time.isoformat()
    if isinstance(result, Measurement):
        row.update({"kind": "measurement", "mode": result.mode, "sensor": result.sensor})
        row.update({name: getattr(result, name) for name in QUANTITIES})
        row.update(dt_ms=result.dt_ms, note=result.note)
    elif isinstance(result, (Waveform, ColourWaveform, Jeita)):
        row.update(result.summary())
    else:
        raise TypeError(f"not a result of vorel2: {type(result).__name__}")
    return row


def _rows(results: Iterable[Result]) -> tuple[list[str], list[dict[str, Any]]]:
    rows = [result_row(result) for result in results]
    names: list[str] = []
    for row in rows:
        names += [name for name in row if name not in names]
    return names, rows


def to_dataframe(results: Iterable[Result]) -> Any:
    """One pandas.DataFrame of many results, a row each (see `to_csv`)."""
    names, rows = _rows(results)
    try:
        import pandas as pd  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        raise ImportError("to_dataframe needs pandas: pip install pandas") from None
    frame = pd.DataFrame(rows, columns=names)
    if len(frame) and frame["time"].notna().all():
        frame["time"] = pd.to_datetime(frame["time"], utc=True, format="ISO8601")
    return frame


def to_csv(results: Iterable[Result], path_or_buffer: Any = None) -> str | None:
    """One CSV table of many results, a row each: the context (time, identifier, port, channel,
    channel_name, selection, speed, sync, sync_parameter, averaging, software) then the values;
    a measurement's unfilled quantities are empty. None for `path_or_buffer` returns the text."""
    names, rows = _rows(results)
    if not names:
        names = [*TABLE_CONTEXT, "kind"]
    return write_table(path_or_buffer, {name: [row.get(name) for row in rows] for name in names})


def read_measurements(path_or_buffer: Any) -> list[Measurement]:
    """The measurements of a table `to_csv` wrote."""
    _, columns = _read_rows(path_or_buffer)
    return [_measurement_from_row(row) for row in columns if row.get("kind", "measurement") == "measurement"]


def _read_rows(path_or_buffer: Any) -> tuple[dict[str, str], list[dict[str, str]]]:
    if hasattr(path_or_buffer, "read"):
        text = path_or_buffer.read()
    else:
        with open(path_or_buffer, encoding="utf-8", newline="") as file:
            text = file.read()
    lines = [line for line in text.splitlines() if not line.startswith("#")]
    return {}, list(csv.DictReader(lines))


def _measurement_from_row(row: Mapping[str, str]) -> Measurement:
    def number(name: str) -> float | None:
        text = row.get(name, "")
        return None if text == "" else float(text)

    context = None
    if row.get("time"):
        values: dict[str, Any] = {}
        for name, attribute in TABLE_CONTEXT.items():
            text = row.get(name, "")
            if text != "" or attribute == "sync_parameter" and row.get("sync", "") != "":
                values[attribute] = int(text) if attribute in _INT_CONTEXT else text
        values["mode"] = int(row["mode"])
        context = Context.from_dict(values)
    return Measurement(mode=int(row["mode"]), **{name: number(name) for name in QUANTITIES},
                       dt_ms=int(row.get("dt_ms") or 0), sensor=row.get("sensor") or None,
                       note=row.get("note", ""), context=context)
