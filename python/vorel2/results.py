"""Results of the instrument as plain Python data, taken out of the module's records.

The records of `pyVOREL2_cpp` hold their values in native storage and hand out copies one
property read at a time; the tool reads each record once into these dataclasses and formats,
writes and plots from them.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Union

from . import _native

if TYPE_CHECKING:
    from pyVOREL2_cpp import JEITAResult, MeasData, WaveformData, WaveformxyLvData

QUANTITIES = ("x", "y", "Lv", "X", "Y", "Z", "tcp", "duv", "ud", "vd", "R", "G", "B", "flicker", "jeita")
"""The measured quantities of a `MeasData`, by their field names."""

JEITA_LIMIT_HZ = _native.FLICKER_WEIGHT_MAX_FREQ + 0.0005
"""The weighted JEITA spectrum counts frequencies up to 65 Hz (and a bin that rounding puts a
hair above it)."""


@dataclass
class Measurement:
    """One spot measurement of one sensor."""

    ok: bool
    values: dict[str, float]
    """Every quantity of `QUANTITIES`, by field name."""
    dt: int = 0
    """Duration of the measuring exchange, ms."""
    error: str = ""
    """The instrument's reply or a note when something went wrong or needs noting."""
    index: int = 0
    """Position in a series, from 1."""
    elapsed: float = 0.0
    """Seconds from the start of the series to the start of this measurement."""
    sensor: str = ""
    """"inner" or "outer" for a measurement with both sensors, else empty."""
    mode: int | None = None
    """The measurement mode it was taken in, when known."""


def measurement(record: MeasData, *, dt: int | None = None, index: int = 0, elapsed: float = 0.0,
                sensor: str = "", mode: int | None = None) -> Measurement:
    """A `MeasData` as a `Measurement`; `dt` overrides the record's (the exchange of a
    measurement with both sensors is timed in the `MeasDataBoth`)."""
    return Measurement(
        ok=bool(record.bRet),
        values={name: float(getattr(record, name)) for name in QUANTITIES},
        dt=int(record.dt) if dt is None else dt,
        error=record.ErrorCode,
        index=index,
        elapsed=elapsed,
        sensor=sensor,
        mode=mode,
    )


@dataclass
class Waveform:
    """A luminance waveform (or a colour waveform) with its flicker spectrum."""

    time: list[float]
    """Seconds from the first sample."""
    Lv: list[float]
    weightedLv: list[float] = field(default_factory=list)
    """Luminance through the weighting filter; empty for a colour waveform."""
    x: list[float] = field(default_factory=list)
    y: list[float] = field(default_factory=list)
    X: list[float] = field(default_factory=list)
    Y: list[float] = field(default_factory=list)
    Z: list[float] = field(default_factory=list)
    freq: list[float] = field(default_factory=list)
    """Frequencies of the flicker spectrum, Hz."""
    flicker: list[float] = field(default_factory=list)
    """Flicker levels of the spectrum, dB."""
    Lv_max: float = math.nan
    Lv_min: float = math.nan
    Lv_ave: float = math.nan
    flicker_max: float = math.nan
    """Level of the flicker peak, dB."""
    peak_freq: float = math.nan
    """Frequency of the flicker peak, Hz."""
    xylv: bool = False
    """True for a colour waveform (x, y, Lv and X, Y, Z per sample)."""

    @property
    def has_weighted(self) -> bool:
        """Whether the weighting filter was applied (it leaves zeros where it was not)."""
        return any(value != 0.0 for value in self.weightedLv)

    @property
    def sample_rate(self) -> float:
        """Samples per second, from the sample times; NaN with fewer than two samples."""
        if len(self.time) < 2 or self.time[-1] <= self.time[0]:
            return math.nan
        return (len(self.time) - 1) / (self.time[-1] - self.time[0])


def waveform(record: Union[WaveformData, WaveformxyLvData]) -> Waveform:
    """The samples, statistics and spectrum of a filled waveform record."""
    if hasattr(record, "Samples"):
        samples = record.Samples
        result = Waveform(
            time=[float(s.time) for s in samples],
            Lv=[float(s.Lv) for s in samples],
            x=[float(s.x) for s in samples],
            y=[float(s.y) for s in samples],
            X=[float(s.X) for s in samples],
            Y=[float(s.Y) for s in samples],
            Z=[float(s.Z) for s in samples],
            xylv=True,
        )
    else:
        lv_samples = record.LvDatas
        result = Waveform(
            time=[float(s.time) for s in lv_samples],
            Lv=[float(s.Lv) for s in lv_samples],
            weightedLv=[float(s.weightedLv) for s in lv_samples],
        )
    spectrum = record.FlickerDatas
    result.freq = [float(point.freq) for point in spectrum]
    result.flicker = [float(point.flicker) for point in spectrum]
    result.Lv_max = float(record.Lv_max)
    result.Lv_min = float(record.Lv_min)
    result.Lv_ave = float(record.Lv_ave)
    result.flicker_max = float(record.flicker_max)
    result.peak_freq = float(record.freq)
    return result


@dataclass
class JeitaSpectrum:
    """A JEITA measurement: the value and the weighted spectrum it was taken from."""

    jeita: float
    """The JEITA value, dB: the largest weighted flicker level up to 65 Hz."""
    start: float
    """Frequency of the first level, Hz."""
    interval: float
    """Spacing of the levels, Hz."""
    levels: list[float]
    """Weighted flicker levels, dB."""

    @property
    def freqs(self) -> list[float]:
        return [self.start + m * self.interval for m in range(len(self.levels))]

    @property
    def stop(self) -> float:
        return self.start + (len(self.levels) - 1) * self.interval if self.levels else math.nan

    @property
    def peak_freq(self) -> float:
        """Frequency of the strongest weighted level up to 65 Hz (where the JEITA value lies)."""
        best, where = -math.inf, math.nan
        for freq, level in zip(self.freqs, self.levels):
            if freq <= JEITA_LIMIT_HZ and level > best:
                best, where = level, freq
        return where


def jeita(result: JEITAResult) -> JeitaSpectrum:
    """The value and weighted spectrum of a filled `JEITAResult`."""
    return JeitaSpectrum(
        jeita=float(result.JEITA),
        start=float(result.FreqStart),
        interval=float(result.FreqInterval),
        levels=[float(level) for level in result.FreqResult],
    )
