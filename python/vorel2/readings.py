"""What `vorel2.Meter` measures: plain, frozen results with their units.

Quantities a measurement mode does not fill are None; waveform samples and spectra are NumPy
float64 arrays. Every result has `to_dict()`; waveforms and spectra also `to_csv(path)` and
`to_dataframe()` (pandas, imported only then).
"""

from __future__ import annotations

import csv
import math
from dataclasses import dataclass, fields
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
    """CIE 1931 RGB, as `R`."""
    B: float | None = None
    """CIE 1931 RGB, as `R`."""
    flicker: float | None = None
    """Flicker level of mode 6, dB against the mean luminance: the strongest unweighted ripple,
    20 log10(A / mean) − 3 dB for a sine of amplitude A (more negative: less flicker)."""
    jeita: float | None = None
    """JEITA flicker of mode 8, dB against the mean luminance: the strongest JEITA-weighted
    level, the instrument's 60 values negated (more negative: less flicker)."""
    dt_ms: int = 0
    """How long the measuring exchange took, ms."""
    sensor: str | None = None
    """"inner" or "outer" for a measurement with both sensors."""
    note: str = ""
    """A remark of the instrument's, such as "Outside of measurement range"."""

    @property
    def quantities(self) -> dict[str, float]:
        """The quantities this measurement filled."""
        return {name: value for name in QUANTITIES if (value := getattr(self, name)) is not None}

    def to_dict(self) -> dict[str, Any]:
        """Every field as plain Python values, ready for `json.dumps`."""
        return {f.name: getattr(self, f.name) for f in fields(self)}

    def __repr__(self) -> str:
        parts = [f"mode={self.mode}"]
        if self.sensor:
            parts.append(f"sensor={self.sensor!r}")
        parts += [f"{name}={_number(value, UNITS.get(name, ''))}" for name, value in self.quantities.items()]
        if self.note:
            parts.append(f"note={self.note!r}")
        return f"Measurement({', '.join(parts)})"


def _write_csv(path: str, columns: dict[str, Array]) -> None:
    names = list(columns)
    length = max((len(column) for column in columns.values()), default=0)
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(names)
        for i in range(length):
            writer.writerow([repr(float(columns[name][i])) if i < len(columns[name]) else "" for name in names])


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
        """The frequency and the level as plain Python values."""
        return {"freq": self.freq, "level": self.level}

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
        """The frequencies and levels as lists of floats."""
        return {"freq": self.freq.tolist(), "level": self.level.tolist()}

    def to_csv(self, path: str) -> None:
        """Write the spectrum to the CSV file `path`: columns freq_Hz and level_dB, a row a bin."""
        _write_csv(path, {"freq_Hz": self.freq, "level_dB": self.level})

    def to_dataframe(self) -> Any:
        """A pandas DataFrame with the columns of `to_csv` (pandas is not installed with the
        package)."""
        return _dataframe({"freq_Hz": self.freq, "level_dB": self.level})

    def __len__(self) -> int:
        return len(self.freq)

    def __repr__(self) -> str:
        if not len(self.freq):
            return "Spectrum(empty)"
        return f"Spectrum({len(self.freq)} bins, {self.freq[0]:.4g} to {self.freq[-1]:.4g} Hz)"


@dataclass(frozen=True, repr=False, eq=False)
class Waveform:
    """A luminance waveform with its statistics, flicker spectrum and peak."""

    t: Array
    """Sample times from the first sample, s."""
    Lv: Array
    """Luminance, cd/m²."""
    weighted_Lv: Array
    """Luminance through the flicker weighting filter, cd/m² (zeros where it was not applied)."""
    spectrum: Spectrum
    """The flicker spectrum of the whole band, every bin up to the Nyquist frequency, bins the
    sampling rate / samples apart (the capture records of the compatible face keep 200 Hz)."""
    peak: Peak
    """The spectrum's strongest flicker."""
    Lv_max: float
    """Largest luminance, cd/m²."""
    Lv_min: float
    """Smallest luminance, cd/m²."""
    Lv_ave: float
    """Mean luminance, cd/m²."""
    note: str = ""
    """A remark, such as why there is no spectrum, or what may mislead in it (flicker close
    under the Nyquist frequency, a modulation its peak does not account for)."""
    flicker: Flicker | None = None
    """The flicker figures of the luminance (`vorel2.flicker`); None where there are none (too
    few samples, no light), with the reason in `note`."""
    warnings: tuple[str, ...] = ()
    """What may mislead in the spectrum and the figures (flicker close under the Nyquist
    frequency, a modulation the peak does not account for, a band cut short); each is also in
    `note`."""

    @property
    def sample_rate(self) -> float:
        """Samples per second; NaN with fewer than two samples."""
        return _sample_rate(self.t)

    def columns(self) -> dict[str, Array]:
        """The samples' arrays by column name: t_s, Lv, weighted_Lv."""
        return {"t_s": self.t, "Lv": self.Lv, "weighted_Lv": self.weighted_Lv}

    def to_dict(self) -> dict[str, Any]:
        """Every field as plain Python values (arrays as lists), ready for `json.dumps`."""
        return {"t": self.t.tolist(), "Lv": self.Lv.tolist(), "weighted_Lv": self.weighted_Lv.tolist(),
                "spectrum": self.spectrum.to_dict(), "peak": self.peak.to_dict(), "Lv_max": self.Lv_max,
                "Lv_min": self.Lv_min, "Lv_ave": self.Lv_ave, "note": self.note,
                "flicker": self.flicker.to_dict() if self.flicker else None}

    def to_csv(self, path: str) -> None:
        """The samples, a row each (the spectrum has `spectrum.to_csv`)."""
        _write_csv(path, self.columns())

    def to_dataframe(self) -> Any:
        """A pandas DataFrame of `columns` (pandas is not installed with the package)."""
        return _dataframe(self.columns())

    def __len__(self) -> int:
        return len(self.t)

    def __repr__(self) -> str:
        return (f"{type(self).__name__}({len(self.t)} samples at {self.sample_rate:.6g} Hz, "
                f"Lv mean {self.Lv_ave:.6g} cd/m², peak {self.peak.freq:.4g} Hz at {self.peak.level:.4g} dB)")


@dataclass(frozen=True, repr=False, eq=False)
class ColourWaveform:
    """A colour waveform: tristimulus values, chromaticity and luminance per sample, with the
    flicker spectrum of the luminance."""

    t: Array
    """Sample times from the first sample, s."""
    X: Array
    """CIE 1931 tristimulus X."""
    Y: Array
    """CIE 1931 tristimulus Y, cd/m²."""
    Z: Array
    """CIE 1931 tristimulus values (Y in cd/m²)."""
    x: Array
    """CIE 1931 chromaticity x."""
    y: Array
    """CIE 1931 chromaticity."""
    Lv: Array
    """Luminance, cd/m² (the same as Y)."""
    spectrum: Spectrum
    """The flicker spectrum of the luminance, every bin up to the Nyquist frequency."""
    peak: Peak
    """The spectrum's strongest flicker."""
    Lv_max: float
    """Largest luminance, cd/m²."""
    Lv_min: float
    """Smallest luminance, cd/m²."""
    Lv_ave: float
    """Mean luminance, cd/m²."""
    note: str = ""
    """A remark, such as why there is no spectrum, or what may mislead in it."""
    flicker: Flicker | None = None
    """The flicker figures of the luminance (`vorel2.flicker`); None where there are none."""
    warnings: tuple[str, ...] = ()
    """What may mislead in the spectrum and the figures; each is also in `note`."""

    @property
    def sample_rate(self) -> float:
        """Samples per second; NaN with fewer than two samples."""
        return _sample_rate(self.t)

    def columns(self) -> dict[str, Array]:
        """The samples' arrays by column name: t_s, X, Y, Z, x, y, Lv."""
        return {"t_s": self.t, "X": self.X, "Y": self.Y, "Z": self.Z, "x": self.x, "y": self.y, "Lv": self.Lv}

    def to_dict(self) -> dict[str, Any]:
        """Every field as plain Python values (arrays as lists), ready for `json.dumps`."""
        result: dict[str, Any] = {name.removesuffix("_s"): column.tolist() for name, column in self.columns().items()}
        result.update(spectrum=self.spectrum.to_dict(), peak=self.peak.to_dict(), Lv_max=self.Lv_max,
                      Lv_min=self.Lv_min, Lv_ave=self.Lv_ave, note=self.note,
                      flicker=self.flicker.to_dict() if self.flicker else None)
        return result

    def to_csv(self, path: str) -> None:
        """Write the samples to the CSV file `path`, a row each, the columns of `columns`."""
        _write_csv(path, self.columns())

    def to_dataframe(self) -> Any:
        """A pandas DataFrame of `columns` (pandas is not installed with the package)."""
        return _dataframe(self.columns())

    def __len__(self) -> int:
        return len(self.t)

    def __repr__(self) -> str:
        return (f"ColourWaveform({len(self.t)} samples at {self.sample_rate:.6g} Hz, "
                f"Lv mean {self.Lv_ave:.6g} cd/m², peak {self.peak.freq:.4g} Hz at {self.peak.level:.4g} dB)")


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

    def to_dict(self) -> dict[str, Any]:
        """The value, where it lies, the resolution and the spectrum as plain Python values."""
        return {"value": self.value, "freq": self.freq, "resolution": self.resolution,
                "spectrum": self.spectrum.to_dict()}

    def to_csv(self, path: str) -> None:
        """Write the weighted spectrum to the CSV file `path` (see `Spectrum.to_csv`)."""
        self.spectrum.to_csv(path)

    def to_dataframe(self) -> Any:
        """The weighted spectrum as a pandas DataFrame (see `Spectrum.to_dataframe`)."""
        return self.spectrum.to_dataframe()

    def __repr__(self) -> str:
        return f"Jeita(value={self.value:.4g} dB at {self.freq:.4g} Hz, {len(self.spectrum)} levels)"
