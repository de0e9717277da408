"""Flicker figures of any luminance waveform, and the whole-band spectrum of a capture.

`flicker(samples, sample_rate)` works on any waveform (a capture of this instrument, a file,
another instrument's samples); `Meter.waveform` and `Meter.colour_waveform` attach the same
figures to every capture as `Waveform.flicker`. The numbers are computed in the native core.

References:

- IES Lighting Handbook (10th ed.): percent flicker and flicker index.
- IEEE Std 1789-2015, "Recommended practices for modulating current in high-brightness LEDs
  for mitigating health risks to viewers", recommended practices 1 and 2 (its Figure 18).
- CIE TN 006:2016, "Visual aspects of time-modulated lighting systems – definitions and
  measurement models": percent flicker and the stroboscopic visibility measure SVM (also
  IEC TR 63158:2018).
- IEC TR 61547-1:2015 (Annex A), the light flickermeter and its short-term indicator PstLM,
  with the statistics of IEC 61000-4-15:2010 (block 5).
"""

from __future__ import annotations

import math
import sys
import types
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, NamedTuple

import numpy as np
import numpy.typing as npt

from . import _native
from .readings import Peak, Spectrum, _sample_rate

IEEE1789_CLASSES: tuple[str, ...] = tuple(_native.IEEE1789_CLASSES)
"""The IEEE 1789-2015 classes by their code: "unknown" (no fundamental) first."""
NEAR_NYQUIST = float(_native.NEAR_NYQUIST_FRACTION)
"""A strong component above this fraction of the Nyquist frequency may be faster flicker
folded back."""
WINDOWS = ("none", "hann")
"""The windows of the whole-band spectrum."""


@dataclass(frozen=True, repr=False, eq=False)
class Flicker:
    """The flicker figures of one luminance waveform."""

    percent_flicker: float
    """Percent flicker (modulation depth), %: 100 (Lmax − Lmin) / (Lmax + Lmin) (IES;
    IEEE 1789-2015; CIE TN 006:2016)."""
    flicker_index: float
    """Flicker index, 0 to 1: the area above the mean over the whole area of the waveform (IES
    Lighting Handbook), over `periods` whole periods of the fundamental, or over the whole
    capture where no fundamental is found (`whole_periods` says which)."""
    whole_periods: bool
    """True when the flicker index and the SVM were taken over whole periods of the fundamental."""
    periods: int
    """How many whole periods of the fundamental they cover (0 for the whole capture)."""
    fundamental_freq: float | None
    """Hz: the strongest component of the whole band (Hann window, refined between bins); None
    when the waveform holds no periodic flicker to speak of (its level implies less than a
    tenth of the percent flicker, or less than one period fits the capture)."""
    fundamental_level: float | None
    """dB against the mean: the fundamental's flicker level, 20 log10(A / mean) − 3.01 dB for
    a sine of amplitude A."""
    ieee1789: str | None
    """IEEE 1789-2015 risk class of the fundamental's frequency and the percent flicker: "no
    observable effect", "low risk", "beyond low risk", or "exempt" above 3 kHz; None without a
    fundamental."""
    svm: float
    """Stroboscopic visibility measure (CIE TN 006:2016), dimensionless, 1 at the threshold of
    visibility: (Σ (C_m / T(f_m))^3.7)^(1/3.7) over the relative Fourier amplitudes C_m up
    to `svm_max_freq`, T(f) = 1 / (1 + e^(−0.00518 (f − 306.6))) + 20 e^(−f / 10)."""
    svm_max_freq: float
    """Hz: the components up to here enter the SVM: 2000 Hz, or the Nyquist frequency when lower
    (the note says so)."""
    pst_lm: float | None
    """Short-term light flicker severity PstLM of the IEC TR 61547-1 light flickermeter,
    dimensionless, 1 at the threshold of perception; None (with the reason in `note`) for a
    capture shorter than 30 s (20 s for the flickermeter's filters to settle, 10 s of
    statistics) or sampled below 1000 Hz."""
    jeita: float | None
    """dB: the JEITA value of the waveform itself, the largest of its flicker levels (Hann window)
    up to 65 Hz with the JEITA weighting of their nearest whole frequency; None where no level
    is a number (a waveform without flicker)."""
    jeita_freq: float | None
    """Hz: where the JEITA value lies."""
    mean: float
    maximum: float
    minimum: float
    """The waveform's mean, largest and smallest sample, in its own unit (cd/m² for a capture)."""
    sample_rate: float
    """Hz."""
    samples: int
    note: str = ""
    """What to keep in mind: the warnings, a shortened SVM band, why PstLM is missing."""
    warnings: tuple[str, ...] = ()
    """What may mislead in the figures: a strong component close under the Nyquist frequency
    (flicker folded back), a modulation the spectrum's peak does not account for."""

    def to_dict(self) -> dict[str, Any]:
        """Every figure as plain Python values, ready for `json.dumps`."""
        return {name: getattr(self, name) for name in self.__dataclass_fields__}

    @classmethod
    def from_dict(cls, values: Mapping[str, Any]) -> Flicker:
        """The figures `to_dict` (or its JSON) gave."""
        known = {name: values[name] for name in cls.__dataclass_fields__ if name in values}
        known["warnings"] = tuple(known.get("warnings", ()))
        return cls(**known)

    def __repr__(self) -> str:
        def fmt(value: float | None, unit: str = "") -> str:
            return "None" if value is None else f"{value:.4g}{unit}"

        return (f"Flicker(percent_flicker={fmt(self.percent_flicker, ' %')}, "
                f"flicker_index={fmt(self.flicker_index)}, fundamental={fmt(self.fundamental_freq, ' Hz')}, "
                f"ieee1789={self.ieee1789!r}, svm={fmt(self.svm)}, pst_lm={fmt(self.pst_lm)}, "
                f"jeita={fmt(self.jeita, ' dB')})")


def _samples(samples: npt.ArrayLike) -> npt.NDArray[np.float64]:
    values = np.ascontiguousarray(samples, dtype=np.float64)
    if values.ndim != 1:
        raise ValueError(f"the samples must be one-dimensional, not of shape {values.shape}")
    return values


def _rate(sample_rate: float) -> float:
    if isinstance(sample_rate, bool) or not isinstance(sample_rate, (int, float, np.integer, np.floating)):
        raise TypeError(f"the sample rate must be a number, not {type(sample_rate).__name__}")
    rate = float(sample_rate)
    if not (math.isfinite(rate) and rate > 0):
        raise ValueError(f"the sample rate must be a positive number of Hz, not {sample_rate}")
    return rate


def band_spectrum(samples: npt.ArrayLike, sample_rate: float, window: str = "none") -> tuple[Spectrum, Peak]:
    """The flicker spectrum of the whole band: every bin strictly between 0 Hz and the Nyquist
    frequency, levels in dB against the mean (as the flicker levels), with no window or a Hann
    window (its coherent gain undone), and the peak of the whole band, refined between bins.
    An empty spectrum and a NaN peak for fewer than 4 samples."""
    if window not in WINDOWS:
        raise ValueError(f"the window must be one of {', '.join(WINDOWS)}, not {window!r}")
    ok, freq, level, peak_freq, peak_level = _native.band_spectrum(_samples(samples), _rate(sample_rate), window)
    if not ok:
        return Spectrum(freq, level), Peak(math.nan, math.nan)
    return Spectrum(freq, level), Peak(float(peak_freq), float(peak_level))


class WholeBand(NamedTuple):
    """What `whole_band` finds in a capture's luminance."""

    spectrum: Spectrum
    peak: Peak
    flicker: Flicker | None
    """None where there are no figures (too few samples, a negative sample, no light): the
    note says why."""
    note: str
    """The capture's own note, then why there are no figures, then the warnings."""
    warnings: tuple[str, ...]


def whole_band(t: npt.ArrayLike, lv: npt.ArrayLike, window: str = "none", note: str = "") -> WholeBand:
    """The whole-band spectrum, its peak and the flicker figures of luminance samples `lv` taken
    at the times `t` (seconds, evenly spaced), as `Meter.waveform` attaches them to a capture
    whose own note is `note`; the warnings include a Nyquist frequency below the band of the
    capture records' flicker spectrum (FLICKER_SPECTRUM_MAX_FREQ)."""
    own = [note] if note else []
    values = _samples(lv)
    rate = _sample_rate(np.asarray(t, dtype=np.float64))
    if not (math.isfinite(rate) and rate > 0):
        empty = np.zeros(0, dtype=np.float64)
        return WholeBand(Spectrum(empty, empty.copy()), Peak(math.nan, math.nan), None, "; ".join(own), ())
    spectrum, peak = band_spectrum(values, rate, window)
    warnings = []
    nyquist = rate / 2
    band = _native.FLICKER_SPECTRUM_MAX_FREQ
    if nyquist < band:
        warnings.append(f"at {rate:.1f} Hz the spectrum stops at the Nyquist frequency {nyquist:.1f} Hz (sample "
                        f"rate / 2), short of the {band:g} Hz flicker band, and flicker above {nyquist:.1f} Hz "
                        f"shows folded back at a false, lower frequency")
    figures: Flicker | None = None
    try:
        figures = flicker(values, rate)
    except ValueError as exc:
        own.append(f"no flicker figures: {exc}")
    if figures is not None:
        warnings += figures.warnings
    return WholeBand(spectrum, peak, figures, "; ".join(own + warnings), tuple(warnings))


def _warnings(values: dict[str, Any]) -> list[str]:
    rate = float(values["sample_rate"])
    nyquist = rate / 2
    warnings = []
    if values["strong_near_nyquist"]:
        warnings.append(f"a strong component at {values['near_nyquist_freq']:.1f} Hz lies within the top fifth "
                        f"below the Nyquist frequency {nyquist:.1f} Hz (sample rate {rate:.1f} Hz / 2): it may be "
                        f"faster flicker folded back to a false, lower frequency; a higher sample rate tells")
    if values["unaccounted_modulation"]:
        warnings.append(f"the spectrum's peak accounts for a modulation of {values['peak_modulation']:.3g} % only, "
                        f"against a percent flicker of {values['percent_flicker']:.3g} %: noise, a step or "
                        f"several components make up the rest")
    return warnings


def _notes(values: dict[str, Any]) -> list[str]:
    notes = []
    if values["svm_max_freq"] < _native.SVM_MAX_FREQ:
        notes.append(f"the SVM takes the components up to the Nyquist frequency {values['svm_max_freq']:.1f} Hz "
                     f"only, short of {_native.SVM_MAX_FREQ:g} Hz")
    if not values["pst_lm_valid"]:
        notes.append(str(values["pst_lm_reason"]))
    return notes


def flicker(samples: npt.ArrayLike, sample_rate: float) -> Flicker:
    """The flicker figures of a luminance waveform: `samples` (any unit of light, none of them
    negative) taken at `sample_rate` Hz. ValueError for fewer than 4 samples, a sample that is
    not a finite number or is negative, a waveform without light, or a rate that is not a
    positive number."""
    values = _native.flicker_metrics(_samples(samples), _rate(sample_rate))
    found = bool(values["fundamental_found"])
    klass = int(values["ieee1789_class"])
    jeita = bool(values["jeita_valid"])
    return Flicker(
        percent_flicker=float(values["percent_flicker"]), flicker_index=float(values["flicker_index"]),
        whole_periods=bool(values["whole_periods"]), periods=int(values["periods"]),
        fundamental_freq=float(values["fundamental_freq"]) if found else None,
        fundamental_level=float(values["fundamental_level"]) if found else None,
        ieee1789=IEEE1789_CLASSES[klass] if klass else None,
        svm=float(values["svm"]), svm_max_freq=float(values["svm_max_freq"]),
        pst_lm=float(values["pst_lm"]) if values["pst_lm_valid"] else None,
        jeita=float(values["jeita"]) if jeita else None, jeita_freq=float(values["jeita_freq"]) if jeita else None,
        mean=float(values["mean"]), maximum=float(values["maximum"]), minimum=float(values["minimum"]),
        sample_rate=float(values["sample_rate"]), samples=int(values["samples"]),
        note="; ".join(_warnings(values) + _notes(values)), warnings=tuple(_warnings(values)))


def ieee1789_limits(freq: float) -> tuple[float, float]:
    """The IEEE 1789-2015 boundaries at `freq` Hz, percent: (no observable effect, low risk);
    NaN above 3 kHz."""
    return float(_native.ieee1789_no_effect_limit(freq)), float(_native.ieee1789_low_risk_limit(freq))


class _CallableModule(types.ModuleType):
    """`vorel2.flicker(samples, sample_rate)` calls `flicker`, while `vorel2.flicker.Flicker` and
    the module's other names stay reachable."""

    def __call__(self, samples: npt.ArrayLike, sample_rate: float) -> Flicker:
        return flicker(samples, sample_rate)


sys.modules[__name__].__class__ = _CallableModule
