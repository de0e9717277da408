"""Results as text: aligned tables for people, CSV and JSON for programs.

Tables round each quantity to the digits that mean something; CSV and JSON carry every value
at its own precision (a single-precision value as the shortest text that reads back to it),
with JSON's null where a value is not a number. A quantity a measurement did not fill is empty
in CSV, null in JSON and "-" in tables.
"""

from __future__ import annotations

import csv
import json
import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import IO, Any, Protocol

import numpy as np

from .._native import FLICKER_WEIGHT_MAX_FREQ
from ..flicker import Flicker
from ..readings import MODE_QUANTITIES, QUANTITIES, ColourWaveform, Jeita, Measurement, Waveform, value_text

FORMATS = ("table", "csv", "json")


class TextSink(Protocol):
    """Where text goes: a file, standard output, or anything else that takes text."""

    def write(self, text: str, /) -> int: ...

    def flush(self) -> None: ...


@dataclass(frozen=True)
class Quantity:
    name: str
    """Field name in the module's records, and key in CSV and JSON."""
    label: str
    unit: str
    form: str
    """Format of the value in tables."""

    @property
    def heading(self) -> str:
        return f"{self.label} ({self.unit})" if self.unit else self.label


LUMINANCE = "cd/m²"

QUANTITY = {q.name: q for q in (
    Quantity("x", "x", "", ".4f"),
    Quantity("y", "y", "", ".4f"),
    Quantity("Lv", "Lv", LUMINANCE, ".3f"),
    Quantity("X", "X", "", ".3f"),
    Quantity("Y", "Y", "", ".3f"),
    Quantity("Z", "Z", "", ".3f"),
    Quantity("tcp", "Tcp", "K", ".0f"),
    Quantity("duv", "Duv", "", ".4f"),
    Quantity("ud", "u'", "", ".4f"),
    Quantity("vd", "v'", "", ".4f"),
    Quantity("R", "R", "", ".3f"),
    Quantity("G", "G", "", ".3f"),
    Quantity("B", "B", "", ".3f"),
    Quantity("flicker", "flicker", "dB", ".2f"),
    Quantity("jeita", "JEITA", "dB", ".2f"),
)}
assert tuple(QUANTITY) == QUANTITIES

MODE_NAMES = {
    0: "x, y, Lv",
    1: "X, Y, Z, Tcp, Duv, u'v'",
    6: "flicker",
    7: "X, Y, Z",
    8: "JEITA",
    11: "waveform",
}
"""What `Measure` reads in each measurement mode the module knows."""

def mode_label(mode: int | None) -> str:
    if mode is None:
        return "unknown"
    name = MODE_NAMES.get(mode)
    return f"{mode} ({name})" if name else str(mode)


def mode_quantities(mode: int | None) -> tuple[str, ...]:
    """The quantities a measurement fills in the mode; other modes show every quantity."""
    return MODE_QUANTITIES.get(mode if mode is not None else -1, QUANTITIES)


# --- numbers ----------------------------------------------------------------------------------


def number(value: float, form: str = ".7g") -> str:
    """A value for a table or CSV: "nan" and "inf" where it is not a finite number."""
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    text = format(value, form)
    return "0" + text[2:] if text.startswith("-0") and float(text) == 0 else text


def json_number(value: float) -> float | None:
    """A value for JSON, which has no NaN: null there, else the value at its own precision (a
    single-precision value as the shortest decimal that reads back to it, a value derived from
    such values to seven digits)."""
    if not math.isfinite(value):
        return None
    if float(np.float32(value)) == value:
        return float(value_text(value))
    return float(format(value, ".7g"))  # derived from such values: no more digits than they have


def write_json(stream: TextSink, document: Any) -> None:
    json.dump(document, stream, indent=2, ensure_ascii=False, allow_nan=False)
    stream.write("\n")


def duration(seconds: float) -> str:
    """A duration for people: 45 s, 3 min, 1.5 h."""
    if seconds < 90:
        return f"{max(seconds, 1):.0f} s"
    if seconds < 5400:
        return f"{seconds / 60:.0f} min"
    return f"{seconds / 3600:.1f} h"


# --- tables -----------------------------------------------------------------------------------


def render_table(headers: Sequence[str], rows: Iterable[Sequence[str]], *, left: int = 1) -> str:
    """Columns aligned under their headers: the first `left` columns flush left, the others
    (numbers) flush right; a rule under the headers."""
    body = [list(row) for row in rows]
    widths = [len(h) for h in headers]
    for row in body:
        for i, cell in enumerate(row):
            widths[i] = max(widths[i], len(cell))

    def line(cells: Sequence[str]) -> str:
        parts = [cell.ljust(w) if i < left else cell.rjust(w) for i, (cell, w) in enumerate(zip(cells, widths))]
        return "  ".join(parts).rstrip()

    out = [line(headers), "  ".join("-" * w for w in widths)]
    out.extend(line(row) for row in body)
    return "\n".join(out) + "\n"


def render_fields(pairs: Iterable[tuple[str, str]]) -> str:
    """Name and value pairs, the values lined up."""
    items = list(pairs)
    width = max((len(name) for name, _ in items), default=0)
    return "".join(f"{name.ljust(width)}  {value}\n" for name, value in items)


# --- spot measurements --------------------------------------------------------------------------

MEASUREMENT_COLUMNS = ("n", "elapsed_s", "sensor", "mode", "ok", *QUANTITIES, "dt_ms", "error")
"""Columns of a measurement in CSV and keys in JSON."""


@dataclass(frozen=True)
class MeasurementRow:
    """One measurement of a series (or its failure) with one sensor, as the tool writes it."""

    index: int
    """Position in the series, from 1."""
    elapsed: float
    """Seconds from the start of the series to the start of this measurement."""
    measurement: Measurement | None
    """What the meter measured; None when the measurement failed."""
    mode: int | None = None
    """The measurement mode, when known (a measurement knows its own)."""
    sensor: str = ""
    """"inner" or "outer" for a measurement with both sensors, else empty."""
    error: str = ""
    """Why it failed, in a word or the instrument's status."""

    @property
    def ok(self) -> bool:
        return self.measurement is not None

    @property
    def shown_mode(self) -> int | None:
        return self.measurement.mode if self.measurement is not None else self.mode

    @property
    def dt(self) -> int | None:
        """How long the measuring exchange took, ms; None for a failed measurement."""
        return self.measurement.dt_ms if self.measurement is not None else None

    @property
    def note(self) -> str:
        """The instrument's remark on a measurement, or why it failed."""
        return self.measurement.note.strip() if self.measurement is not None else self.error

    def value(self, name: str) -> float | None:
        """A quantity; None where the measurement did not fill it (another mode's quantity, or
        a failed measurement): empty in CSV, null in JSON, "-" in tables, never a made-up 0."""
        value = getattr(self.measurement, name, None) if self.measurement is not None else None
        return None if value is None else float(value)


NOT_FILLED = "-"
"""What a table shows for a quantity the measurement did not fill."""


def _cell(value: float | None, form: str = "", missing: str = "") -> str:
    """A value for a table in `form`, or for CSV at its own precision (no `form`)."""
    if value is None:
        return missing
    return number(value, form) if form else value_text(value)


def measurement_record(m: MeasurementRow) -> dict[str, Any]:
    """A measurement as one flat JSON object (keys of MEASUREMENT_COLUMNS)."""
    document: dict[str, Any] = {
        "n": m.index,
        "elapsed_s": round(m.elapsed, 3),
        "sensor": m.sensor,
        "mode": m.shown_mode,
        "ok": m.ok,
    }
    document.update({name: None if (value := m.value(name)) is None else json_number(value)
                     for name in QUANTITIES})
    document["dt_ms"] = m.dt
    document["error"] = m.note
    return document


def measurement_csv_row(m: MeasurementRow) -> list[str]:
    mode = m.shown_mode
    return [str(m.index), f"{m.elapsed:.3f}", m.sensor, "" if mode is None else str(mode),
            "1" if m.ok else "0", *(_cell(m.value(name)) for name in QUANTITIES),
            "" if m.dt is None else str(m.dt), m.note]


class MeasurementWriter:
    """Writes measurements as they come, in one of FORMATS.

    A table of a single measurement (or of one with both sensors) lists the quantities down the
    page; a series gets one row per measurement, written as each one arrives. CSV rows are
    written as they arrive too; JSON is one list, written by `close`.
    """

    def __init__(self, stream: TextSink, fmt: str, quantities: Sequence[str], *, series: bool,
                 both: bool = False) -> None:
        if fmt not in FORMATS:
            raise ValueError(f"unknown format {fmt!r}")
        self.stream = stream
        self.fmt = fmt
        self.quantities = list(quantities)
        self.series = series
        self.both = both
        self.kept: list[MeasurementRow] = []
        self._csv = csv.writer(stream, lineterminator="\n") if fmt == "csv" else None
        self._started = False

    # Series tables: fixed column widths, so rows can go out one at a time.
    def _series_columns(self) -> list[tuple[str, int]]:
        columns = [("n", 4), ("t (s)", 8)] + ([("sensor", 6)] if self.both else [])
        columns += [(QUANTITY[name].heading, max(len(QUANTITY[name].heading), 9)) for name in self.quantities]
        return columns + [("dt (ms)", 7), ("status", 6)]

    def _series_line(self, cells: Sequence[str]) -> str:
        columns = self._series_columns()
        left = {len(columns) - 1, 2} if self.both else {len(columns) - 1}
        parts = [cell.ljust(w) if i in left else cell.rjust(w)
                 for i, (cell, (_, w)) in enumerate(zip(cells, columns))]
        return "  ".join(parts).rstrip() + "\n"

    def write(self, m: MeasurementRow) -> None:
        if self.fmt == "csv":
            assert self._csv is not None
            if not self._started:
                self._csv.writerow(MEASUREMENT_COLUMNS)
            self._csv.writerow(measurement_csv_row(m))
        elif self.fmt == "table" and self.series:
            if not self._started:
                columns = self._series_columns()
                self.stream.write(self._series_line([name for name, _ in columns]))
                self.stream.write("  ".join("-" * w for _, w in columns) + "\n")
            status = "ok" if m.ok else "FAILED"
            self.stream.write(self._series_line(
                [str(m.index), f"{m.elapsed:.2f}"] + ([m.sensor] if self.both else [])
                + [_cell(m.value(name), QUANTITY[name].form, NOT_FILLED) for name in self.quantities]
                + [NOT_FILLED if m.dt is None else str(m.dt), status]))
        else:
            self.kept.append(m)
        self._started = True
        self.stream.flush()

    def close(self) -> None:
        if self.fmt == "json":
            write_json(self.stream, [measurement_record(m) for m in self.kept])
        elif self.fmt == "table" and not self.series and self.kept:
            self.stream.write(self._vertical_table(self.kept))
        self.stream.flush()

    def _vertical_table(self, ms: list[MeasurementRow]) -> str:
        heads = ["quantity"] + [m.sensor or "value" for m in ms] + ["unit"]
        rows = []
        for name in self.quantities:
            q = QUANTITY[name]
            rows.append([q.label] + [_cell(m.value(name), q.form, NOT_FILLED) for m in ms] + [q.unit])
        return render_table(heads, rows)


# --- waveforms ---------------------------------------------------------------------------------

AnyWaveform = Waveform | ColourWaveform


def _has_weighted(w: AnyWaveform) -> bool:
    """Whether the weighting filter was applied (it leaves zeros where it was not)."""
    return isinstance(w, Waveform) and bool(np.any(w.weighted_Lv != 0.0))


def strongest_bin(w: AnyWaveform) -> int | None:
    """Index of the spectrum's strongest bin, whose level is the peak's; None without a level."""
    level = w.spectrum.level
    if not len(level) or bool(np.all(np.isnan(level))):
        return None
    return int(np.nanargmax(level))


def bin_spacing(w: AnyWaveform) -> float:
    """Hz between neighbouring bins of the spectrum; NaN with fewer than two."""
    freq = w.spectrum.freq
    return float(freq[1] - freq[0]) if len(freq) > 1 else math.nan


def peak_text(w: AnyWaveform) -> str:
    """The flicker peak for people: the strongest bin's level at the frequency refined between
    the bins, and that bin's own frequency, so that it is not taken for a bin of the spectrum."""
    if w.peak is None:
        return "none (no spectrum)"
    text = f"{number(w.peak.level, '.2f')} dB at {number(w.peak.freq, '.2f')} Hz (interpolated"
    index = strongest_bin(w)
    if index is not None:
        text += f"; strongest bin {number(float(w.spectrum.freq[index]), '.2f')} Hz"
    return text + ")"


def waveform_summary(w: AnyWaveform) -> list[tuple[str, str]]:
    """The statistics and the flicker peak, as name and value pairs."""
    colour = isinstance(w, ColourWaveform)
    rate = w.sample_rate
    duration = float(w.t[-1] - w.t[0]) if len(w.t) > 1 else 0.0
    pairs = [
        ("waveform", "x, y, Lv (colour)" if colour else "Lv"),
        ("samples", f"{len(w.t)} at {number(rate, '.1f')} Hz ({duration:.3f} s)"),
        ("Lv max", f"{number(w.Lv_max, '.3f')} {LUMINANCE}"),
        ("Lv min", f"{number(w.Lv_min, '.3f')} {LUMINANCE}"),
        ("Lv mean", f"{number(w.Lv_ave, '.3f')} {LUMINANCE}"),
    ]
    modulation = w.modulation
    if modulation is not None and math.isfinite(w.Lv_ave) and w.Lv_ave > 0:
        pairs.append(("modulation", f"{number(modulation, '.2f')} % (max - min) / (max + min)"))
    if isinstance(w, ColourWaveform) and len(w.x):
        pairs.append(("x, y mean", f"{number(float(np.mean(w.x)), '.4f')}, {number(float(np.mean(w.y)), '.4f')}"))
    if isinstance(w, Waveform) and _has_weighted(w):
        pairs.append(("weighted Lv", f"{number(float(w.weighted_Lv.min()), '.3f')} to "
                                     f"{number(float(w.weighted_Lv.max()), '.3f')} {LUMINANCE}"))
    freq = w.spectrum.freq
    if len(freq) and w.peak is not None:
        pairs.append(("flicker peak", peak_text(w)))
        spacing = bin_spacing(w)
        bins = f"{len(freq)} bin{'' if len(freq) == 1 else 's'}"
        apart = f" {number(spacing, '.4g')} Hz apart" if math.isfinite(spacing) else ""
        pairs.append(("spectrum", f"{bins}{apart}, {number(float(freq[0]), '.2f')} to "
                                  f"{number(float(freq[-1]), '.2f')} Hz"))
    else:
        pairs.append(("flicker peak", "no spectrum"))
    if w.flicker is not None:
        pairs += flicker_summary(w.flicker)
    return pairs


def waveform_document(w: AnyWaveform) -> dict[str, Any]:
    """The statistics and the flicker peak as a JSON object (without the samples): the peak's
    frequency refined between the bins, and the strongest bin's own."""
    spectrum = len(w.spectrum) > 0
    index = strongest_bin(w)
    return {
        "kind": "xyLv" if isinstance(w, ColourWaveform) else "Lv",
        "samples": len(w.t),
        "sample_rate_Hz": json_number(w.sample_rate),
        "Lv_max": json_number(w.Lv_max),
        "Lv_min": json_number(w.Lv_min),
        "Lv_ave": json_number(w.Lv_ave),
        "flicker_max_dB": json_number(w.peak.level) if spectrum and w.peak is not None else None,
        "flicker_freq_Hz": json_number(w.peak.freq) if spectrum and w.peak is not None else None,
        "strongest_bin_freq_Hz": json_number(float(w.spectrum.freq[index])) if index is not None else None,
        "spectrum_points": len(w.spectrum),
        "bin_spacing_Hz": json_number(bin_spacing(w)) if len(w.spectrum) > 1 else None,
        "flicker": flicker_document(w.flicker) if w.flicker is not None else None,
        "warnings": list(w.warnings),
    }


def spectrum_path(path: str) -> str:
    """Where the spectrum of a waveform written to `path` goes: "w.csv" gives "w.spectrum.csv"."""
    stem, dot, extension = path.rpartition(".")
    return f"{stem}.spectrum.{extension}" if dot and "/" not in extension else f"{path}.spectrum.csv"


# --- flicker figures ---------------------------------------------------------------------------


def _maybe(value: float | None, form: str, unit: str = "") -> str:
    return "none" if value is None else f"{number(value, form)}{unit}"


def flicker_summary(f: Flicker) -> list[tuple[str, str]]:
    """The flicker figures, as name and value pairs."""
    span = (f"over {f.periods} whole period{'' if f.periods == 1 else 's'} of the fundamental"
            if f.whole_periods else "over the whole capture (no fundamental)")
    return [
        ("percent flicker", f"{number(f.percent_flicker, '.3f')} % (IEEE 1789, CIE TN 006)"),
        ("flicker index", f"{number(f.flicker_index, '.4f')} {span}"),
        ("fundamental", _maybe(f.fundamental_freq, ".2f", " Hz") +
         ("" if f.fundamental_level is None else f" at {number(f.fundamental_level, '.2f')} dB")),
        ("IEEE 1789", f.ieee1789 or "no class (no fundamental)"),
        ("SVM", f"{number(f.svm, '.4f')} (components up to {number(f.svm_max_freq, '.0f')} Hz)"),
        ("PstLM", _maybe(f.pst_lm, ".4f")),
        ("JEITA (waveform)", _maybe(f.jeita, ".2f", " dB") +
         ("" if f.jeita_freq is None else f" at {number(f.jeita_freq, '.2f')} Hz")),
    ]


def _json_maybe(value: float | None) -> float | None:
    return None if value is None else json_number(value)


def flicker_document(f: Flicker) -> dict[str, Any]:
    """The flicker figures as a JSON object, with their units in the names."""
    return {
        "percent_flicker_pct": json_number(f.percent_flicker),
        "flicker_index": json_number(f.flicker_index),
        "flicker_index_whole_periods": f.whole_periods,
        "flicker_index_periods": f.periods,
        "fundamental_Hz": _json_maybe(f.fundamental_freq),
        "fundamental_dB": _json_maybe(f.fundamental_level),
        "ieee1789": f.ieee1789,
        "svm": json_number(f.svm),
        "svm_max_freq_Hz": json_number(f.svm_max_freq),
        "pst_lm": _json_maybe(f.pst_lm),
        "jeita_dB": _json_maybe(f.jeita),
        "jeita_freq_Hz": _json_maybe(f.jeita_freq),
        "samples": f.samples,
        "sample_rate_Hz": json_number(f.sample_rate),
        "mean": json_number(f.mean),
        "note": f.note,
    }


def flicker_csv(stream: TextSink, f: Flicker) -> None:
    """The flicker figures as CSV: a header row of the JSON object's names and one row of values
    (empty where a figure is none)."""
    document = flicker_document(f)
    writer = csv.writer(stream, lineterminator="\n")
    writer.writerow(list(document))
    writer.writerow(["" if value is None else value if isinstance(value, (str, bool, int)) else number(value)
                     for value in document.values()])


# --- JEITA ------------------------------------------------------------------------------------

JEITA_LIMIT_HZ = FLICKER_WEIGHT_MAX_FREQ + 0.0005
"""The weighted JEITA spectrum counts frequencies up to 65 Hz (and a bin that rounding puts a
hair above it)."""


def jeita_summary(j: Jeita) -> list[tuple[str, str]]:
    pairs = [("JEITA", f"{number(j.value, '.2f')} dB" + (f" at {number(j.freq, '.2f')} Hz"
                                                           if math.isfinite(j.freq) else ""))]
    freq = j.spectrum.freq
    if len(freq):
        pairs.append(("spectrum", f"{len(freq)} weighted levels, {number(float(freq[0]), '.2f')} to "
                                  f"{number(float(freq[-1]), '.2f')} Hz every {number(j.resolution, '.4g')} Hz"))
    else:
        pairs.append(("spectrum", "no levels"))
    return pairs


def jeita_document(j: Jeita) -> dict[str, Any]:
    freq = j.spectrum.freq
    return {
        "JEITA_dB": json_number(j.value),
        "peak_freq_Hz": json_number(j.freq),
        "freq_start_Hz": json_number(float(freq[0])) if len(freq) else None,
        "freq_stop_Hz": json_number(float(freq[-1])) if len(freq) else None,
        "freq_interval_Hz": json_number(j.resolution),
        "levels": len(freq),
    }
