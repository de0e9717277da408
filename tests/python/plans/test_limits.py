"""Limits at their edges: a value on a bound passes, one just beyond it fails, for every kind."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np
import pytest

from vorel2 import Jeita, Measurement, Peak, Spectrum, Waveform
from vorel2.runs.limits import ChromaticityLimit, Limit, RangeLimit, evaluate, uv_prime
from vorel2.store import checks_passed


def xy_of(u: float, v: float) -> tuple[float, float]:
    """CIE 1931 x, y of the CIE 1976 chromaticity u′, v′ (the inverse of uv_prime)."""
    d = 6.0 * u - 16.0 * v + 12.0
    return 9.0 * u / d, 4.0 * v / d


TARGET_U, TARGET_V = uv_prime(0.3127, 0.3290)
RADIUS = 0.005
TINY = 1e-9


def spot(**values: float) -> Measurement:
    return Measurement(mode=1, **values)


def at_distance(distance: float, angle: float) -> Measurement:
    """A measurement whose chromaticity lies `distance` from the target in u′v′."""
    u = TARGET_U + distance * math.cos(angle)
    v = TARGET_V + distance * math.sin(angle)
    x, y = xy_of(u, v)
    return Measurement(mode=0, x=x, y=y, Lv=100.0)


@dataclass(frozen=True)
class Figures:
    """The flicker figures a waveform carries, as far as limits read them."""

    percent_flicker: float
    flicker_index: float
    svm: float
    pst_lm: float | None


def waveform(figures: Any = None, peak_level: float = -23.0) -> Waveform:
    empty = np.zeros(0)
    wave = Waveform(t=np.arange(4.0), Lv=np.full(4, 100.0), weighted_Lv=np.zeros(4),
                    spectrum=Spectrum(empty, empty), peak=Peak(30.0, peak_level), Lv_max=101.0,
                    Lv_min=99.0, Lv_ave=100.0)
    if figures is not None:
        object.__setattr__(wave, "flicker", figures)
    return wave


FIGURES = Figures(percent_flicker=10.0, flicker_index=0.03, svm=0.8, pst_lm=1.0)


def whole_figures() -> Any:
    from vorel2.flicker import Flicker

    return Flicker(percent_flicker=10.0, flicker_index=0.03, whole_periods=True, periods=4, fundamental_freq=30.0,
                   fundamental_level=-23.0, ieee1789="low risk", svm=0.8, svm_max_freq=2000.0, pst_lm=None,
                   jeita=-30.0, jeita_freq=30.0, mean=100.0, maximum=101.0, minimum=99.0, sample_rate=1.0,
                   samples=4, note="PstLM needs 30 s")


FIGURES_WHOLE = whole_figures()

EDGES: list[tuple[str, Limit, Any, bool]] = [
    ("range: on the low bound", RangeLimit("Lv", 95.0, 105.0), spot(Lv=95.0), True),
    ("range: on the high bound", RangeLimit("Lv", 95.0, 105.0), spot(Lv=105.0), True),
    ("range: just below", RangeLimit("Lv", 95.0, 105.0), spot(Lv=95.0 - TINY), False),
    ("range: just above", RangeLimit("Lv", 95.0, 105.0), spot(Lv=105.0 + TINY), False),
    ("range, min only: on it", RangeLimit("tcp", 6000.0, None), spot(tcp=6000.0), True),
    ("range, min only: just below", RangeLimit("tcp", 6000.0, None), spot(tcp=6000.0 - TINY), False),
    ("range, max only: on it", RangeLimit("duv", None, 0.002), spot(duv=0.002), True),
    ("range, max only: just above", RangeLimit("duv", None, 0.002), spot(duv=0.002 + TINY), False),
    ("range: a waveform's peak level", RangeLimit("peak_level", None, -20.0), waveform(), True),
    ("range: a waveform's peak level above", RangeLimit("peak_level", None, -23.5), waveform(), False),
    ("range: JEITA value on the max",
     RangeLimit("jeita", None, -40.0), Jeita(-40.0, 30.0, Spectrum(np.zeros(0), np.zeros(0)), 1.0), True),
    ("range: JEITA value above",
     RangeLimit("jeita", None, -40.0), Jeita(-40.0 + TINY, 30.0, Spectrum(np.zeros(0), np.zeros(0)), 1.0), False),
    ("Δu′v′: just inside", ChromaticityLimit(TARGET_U, TARGET_V, RADIUS), at_distance(RADIUS * (1 - 1e-6), 0.7), True),
    ("Δu′v′: just outside", ChromaticityLimit(TARGET_U, TARGET_V, RADIUS), at_distance(RADIUS * (1 + 1e-6), 0.7), False),
    ("Δu′v′: outside the other way", ChromaticityLimit(TARGET_U, TARGET_V, RADIUS), at_distance(RADIUS * 1.01, 3.9), False),
    ("Δu′v′: on the target", ChromaticityLimit(TARGET_U, TARGET_V, RADIUS), at_distance(0.0, 0.0), True),
    ("Δu′v′: from u′v′ alone", ChromaticityLimit(TARGET_U, TARGET_V, RADIUS),
     spot(ud=TARGET_U + RADIUS * 0.999, vd=TARGET_V), True),
    *[(f"{name}: on the maximum", RangeLimit(name, None, value), waveform(FIGURES), True)
      for name, value in (("flicker.percent", 10.0), ("flicker.index", 0.03), ("flicker.svm", 0.8),
                          ("flicker.pst_lm", 1.0))],
    *[(f"{name}: just above", RangeLimit(name, None, value - TINY), waveform(FIGURES), False)
      for name, value in (("flicker.percent", 10.0), ("flicker.index", 0.03), ("flicker.svm", 0.8),
                          ("flicker.pst_lm", 1.0))],
    ("flicker figures as a mapping", RangeLimit("flicker.svm", None, 0.5), waveform({"svm": 0.6}), False),
    ("a metric the figures leave out", RangeLimit("flicker.pst_lm", None, 1.0),
     waveform(Figures(percent_flicker=1.0, flicker_index=0.01, svm=0.1, pst_lm=None)), False),
]


@pytest.mark.parametrize(("limit", "result", "passed"), [case[1:] for case in EDGES], ids=[case[0] for case in EDGES])
def test_a_limit_passes_on_its_edge_and_fails_just_beyond(limit: Limit, result: Any, passed: bool) -> None:
    [check] = evaluate((limit,), result)
    assert check.skipped == ""
    assert check.passed is passed
    assert check.text == limit.text


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_a_value_that_is_no_finite_number_never_passes(value: float) -> None:
    [check] = evaluate((RangeLimit("Lv", -1e300, 1e300),), spot(Lv=value))
    assert not check.passed and check.failed
    assert check.value is None


SKIPPED: list[tuple[str, Limit, Any, str]] = [
    ("a flicker metric of a waveform without figures", RangeLimit("flicker.percent", None, 5.0), waveform(),
     "not evaluated, the result carries no flicker figures"),
    ("a quantity the mode did not report", RangeLimit("tcp", 0.0, 1e6), Measurement(mode=0, Lv=1.0),
     "mode 0 did not report tcp"),
    ("a chromaticity of a measurement without one", ChromaticityLimit(TARGET_U, TARGET_V, RADIUS), spot(Lv=100.0),
     "mode 1 reported no chromaticity"),
]


@pytest.mark.parametrize(("limit", "result", "reason"), [case[1:] for case in SKIPPED],
                         ids=[case[0] for case in SKIPPED])
def test_a_limit_that_cannot_judge_the_result_is_skipped_saying_why(limit: Limit, result: Any, reason: str) -> None:
    [check] = evaluate((limit,), result)
    assert (check.skipped, check.text, check.value) == (reason, limit.text, None)
    assert not check.passed and not check.failed
    assert checks_passed([check]) is None
    assert checks_passed([check, RangeLimit("Lv", 0.0, None).check(spot(Lv=1.0))]) is True


def test_limits_judge_a_stored_result_as_the_result_it_was(tmp_path: Any) -> None:
    from vorel2.store import Store

    result = waveform(FIGURES_WHOLE)
    limits = (RangeLimit("flicker.percent", None, 10.0), RangeLimit("flicker.svm", None, 0.5),
              RangeLimit("flicker.pst_lm", None, 1.0), RangeLimit("Lv_ave", 99.0, 101.0),
              RangeLimit("x", 0.3, 0.32))
    with Store(tmp_path / "s.sqlite") as store:
        with store.run() as run:
            run.record(result)
            run.record(Measurement(mode=1, tcp=6500.0, duv=0.001, Lv=100.0))
        stored_wave, stored_spot = store.results(run.id)
    assert evaluate(limits, stored_wave) == evaluate(limits, result)
    assert [c.passed for c in evaluate(limits, stored_wave)] == [True, False, False, True, False]
    [check] = evaluate((RangeLimit("x", 0.3, 0.32),), stored_spot)
    assert check.skipped == "mode 1 did not report x"


@pytest.mark.parametrize(("limit", "text"), [
    (RangeLimit("Lv", 95.0, 105.0), "Lv in [95, 105] cd/m²"),
    (RangeLimit("tcp", 6000.0), "tcp ≥ 6000 K"),
    (RangeLimit("x", None, 0.32), "x ≤ 0.32"),
    (RangeLimit("flicker.percent", None, 5.0), "flicker.percent ≤ 5%"),
    (ChromaticityLimit(0.2, 0.45, 0.004, "x, y (0.3127, 0.329)"), "Δu′v′ to x, y (0.3127, 0.329) ≤ 0.004"),
])
def test_a_limit_reads_as_written(limit: Limit, text: str) -> None:
    assert limit.text == text


def test_uv_prime_and_back() -> None:
    u, v = uv_prime(0.3127, 0.3290)
    assert (round(u, 4), round(v, 4)) == (0.1978, 0.4683)  # D65
    assert xy_of(u, v) == pytest.approx((0.3127, 0.3290), abs=1e-12)
