"""Limits a plan applies to what a step measured, and what each one found.

Three kinds:

- a range on any quantity (`Lv in [95, 105] cd/m²`; either bound may be left open);
- a chromaticity within a radius of a target: Δu′v′, the distance in the CIE 1976 u′v′ diagram;
- a maximum of a flicker metric (`flicker.percent`, `flicker.index`, `flicker.svm`,
  `flicker.pst_lm`), evaluated when the result carries the metric.

Bounds are inclusive: a value exactly on a limit passes. A value that is not a finite number, or a
flicker metric the figures leave out, never passes a limit it was meant to meet. A limit the
result cannot be judged by at all is skipped, saying why: a quantity a spot measurement's mode
did not report, a chromaticity limit on a measurement without one, a flicker metric of a result
without flicker figures. Results kept in a store (`vorel2.store.StoredResult`) are judged as
the results they were.
"""

from __future__ import annotations

import math
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, Union

from ..readings import QUANTITIES, UNITS, Measurement
from ..store import Check, StoredResult

FLICKER_METRICS: dict[str, tuple[str, str]] = {
    "flicker.percent": ("percent_flicker", "%"),
    "flicker.index": ("flicker_index", ""),
    "flicker.svm": ("svm", ""),
    "flicker.pst_lm": ("pst_lm", ""),
}
"""The flicker metrics a plan can limit: the name in a plan, the attribute of a waveform's
`flicker` figures (`vorel2.flicker.Flicker`), and the unit. A metric the figures leave out (PstLM
of a capture shorter than its flickermeter needs) fails its limit: it was not shown to be met."""

WAVEFORM_QUANTITIES = ("Lv_ave", "Lv_max", "Lv_min", "peak_freq", "peak_level")
"""The quantities of a waveform (luminance or colour) a range can limit."""
JEITA_QUANTITIES = ("jeita", "jeita_freq")
"""The quantities of a JEITA measurement: its value (dB) and where it lies (Hz)."""
EXTRA_UNITS = {"Lv_ave": "cd/m²", "Lv_max": "cd/m²", "Lv_min": "cd/m²", "peak_freq": "Hz",
               "peak_level": "dB", "jeita_freq": "Hz"}

RANGE_QUANTITIES = (*QUANTITIES, *WAVEFORM_QUANTITIES, *JEITA_QUANTITIES)


def unit_of(quantity: str) -> str:
    if quantity in FLICKER_METRICS:
        return FLICKER_METRICS[quantity][1]
    return UNITS.get(quantity, EXTRA_UNITS.get(quantity, ""))


def _fmt(value: float) -> str:
    return f"{value:.6g}"


def _with_unit(text: str, unit: str) -> str:
    return f"{text} {unit}" if unit and unit != "%" else f"{text}{unit}"


def _finite(value: object) -> float | None:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    number = float(value)
    return number if math.isfinite(number) else None


def quantity_of(result: Any, quantity: str) -> float | None:
    """The value of a quantity in a result (a measurement, a waveform, a JEITA measurement, one
    of these kept in a store), or None when the result holds none."""
    if isinstance(result, StoredResult):
        if quantity in FLICKER_METRICS:
            figures = result.flicker
            return _finite(figures.get(FLICKER_METRICS[quantity][0])) if figures is not None else None
        return _finite(result.quantities.get(quantity))
    if quantity in JEITA_QUANTITIES and hasattr(result, "resolution"):  # a Jeita result
        return _finite(result.value if quantity == "jeita" else result.freq)
    if quantity.startswith("peak_"):
        peak = getattr(result, "peak", None)
        return _finite(getattr(peak, quantity.removeprefix("peak_"), None)) if peak is not None else None
    if quantity in WAVEFORM_QUANTITIES:
        return _finite(getattr(result, quantity, None))
    if quantity in FLICKER_METRICS:
        figures = getattr(result, "flicker", None)
        name = FLICKER_METRICS[quantity][0]
        if isinstance(figures, Mapping):
            return _finite(figures.get(name))
        return _finite(getattr(figures, name, None)) if figures is not None else None
    value = getattr(result, quantity, None)
    if isinstance(value, (int, float)):
        return _finite(value)
    if value is not None and hasattr(result, "t"):  # a colour waveform's array: its mean
        try:
            return _finite(float(sum(value)) / len(value)) if len(value) else None
        except TypeError:
            return None
    return None


def has_flicker_figures(result: Any) -> bool:
    """Whether the result carries flicker metrics (waveforms do once the package computes them)."""
    if isinstance(result, StoredResult):
        return result.flicker is not None
    figures = getattr(result, "flicker", None)
    return figures is not None and not isinstance(figures, (int, float))


@dataclass(frozen=True)
class RangeLimit:
    """`low <= quantity <= high`, either bound open."""

    quantity: str
    low: float | None = None
    high: float | None = None

    @property
    def text(self) -> str:
        unit = unit_of(self.quantity)
        if self.low is not None and self.high is not None:
            return _with_unit(f"{self.quantity} in [{_fmt(self.low)}, {_fmt(self.high)}]", unit)
        if self.low is not None:
            return _with_unit(f"{self.quantity} ≥ {_fmt(self.low)}", unit)
        assert self.high is not None
        return _with_unit(f"{self.quantity} ≤ {_fmt(self.high)}", unit)

    def check(self, result: Any) -> Check:
        value = quantity_of(result, self.quantity)
        passed = (value is not None and (self.low is None or value >= self.low)
                  and (self.high is None or value <= self.high))
        return Check(self.quantity, value, self.low, self.high, passed, self.text)


def uv_prime(x: float, y: float) -> tuple[float, float]:
    """CIE 1976 u′, v′ of the CIE 1931 chromaticity x, y."""
    d = -2.0 * x + 12.0 * y + 3.0
    return 4.0 * x / d, 9.0 * y / d


def chromaticity_of(result: Any) -> tuple[float, float] | None:
    """The result's u′, v′: from x, y (for a colour waveform, the mean tristimulus values'), or
    as the instrument reported them."""
    if hasattr(result, "t") and hasattr(result, "X"):  # a colour waveform
        big_x, big_y, big_z = (quantity_of(result, name) for name in ("X", "Y", "Z"))
        if big_x is None or big_y is None or big_z is None or big_x + big_y + big_z <= 0:
            return None
        total = big_x + big_y + big_z
        return uv_prime(big_x / total, big_y / total)
    x, y = quantity_of(result, "x"), quantity_of(result, "y")
    if x is not None and y is not None and -2.0 * x + 12.0 * y + 3.0 > 0:
        return uv_prime(x, y)
    u, v = quantity_of(result, "ud"), quantity_of(result, "vd")
    if u is not None and v is not None:
        return u, v
    return None


@dataclass(frozen=True)
class ChromaticityLimit:
    """Δu′v′ from a target chromaticity at most `radius`."""

    u: float
    v: float
    radius: float
    label: str = ""
    """How the plan wrote the target, e.g. "x, y (0.3127, 0.329)"."""

    @property
    def text(self) -> str:
        target = self.label or f"u′v′ ({_fmt(self.u)}, {_fmt(self.v)})"
        return f"Δu′v′ to {target} ≤ {_fmt(self.radius)}"

    def distance(self, result: Any) -> float | None:
        uv = chromaticity_of(result)
        if uv is None:
            return None
        return _finite(math.hypot(uv[0] - self.u, uv[1] - self.v))

    def check(self, result: Any) -> Check:
        value = self.distance(result)
        return Check("duv_prime", value, None, self.radius, value is not None and value <= self.radius, self.text)


Limit = Union[RangeLimit, ChromaticityLimit]


def is_flicker_metric(limit: Limit) -> bool:
    return isinstance(limit, RangeLimit) and limit.quantity in FLICKER_METRICS


def _spot_mode(result: Any) -> int | None:
    """The mode of a spot measurement (kept in a store or not); None for other results."""
    if isinstance(result, StoredResult):
        return result.mode if result.kind == "measurement" else None
    return result.mode if isinstance(result, Measurement) else None


def skip_reason(limit: Limit, result: Any) -> str:
    """Why `limit` cannot judge `result` at all ("" when it can)."""
    if is_flicker_metric(limit):
        return "" if has_flicker_figures(result) else "not evaluated, the result carries no flicker figures"
    mode = _spot_mode(result)
    if mode is None:
        return ""
    if isinstance(limit, ChromaticityLimit):
        return "" if chromaticity_of(result) is not None else f"mode {mode} reported no chromaticity"
    held = result.quantities if isinstance(result, StoredResult) else {
        name: value for name in RANGE_QUANTITIES if (value := getattr(result, name, None)) is not None}
    return "" if limit.quantity in held else f"mode {mode} did not report {limit.quantity}"


def skipped(limit: Limit, reason: str) -> Check:
    """The check of a limit that could not be applied, saying why."""
    if isinstance(limit, ChromaticityLimit):
        return Check("duv_prime", None, None, limit.radius, False, limit.text, reason)
    return Check(limit.quantity, None, limit.low, limit.high, False, limit.text, reason)


def evaluate(limits: tuple[Limit, ...], result: Any) -> list[Check]:
    """The checks of `limits` on `result`, in their order; a limit that cannot judge the result
    at all is a check skipped with its reason (`Check.skipped`)."""
    checks: list[Check] = []
    for limit in limits:
        reason = skip_reason(limit, result)
        checks.append(skipped(limit, reason) if reason else limit.check(result))
    return checks
