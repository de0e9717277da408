"""The simulated instrument's colorimetry: u'v', CCT and Duv that it reports for the tristimulus
values it reports, checked with formulas of their own (the u'v' definition, McCamy's CCT
approximation, Ohno's Duv polynomial) and against published points of the Planckian locus and
CIE illuminants."""

from __future__ import annotations

import math

import pytest

from pyVOREL2_cpp import ktVorel2
from vorel2.sim import InstrumentModel, SimulatedInstrument


def mccamy_cct(x: float, y: float) -> float:
    """McCamy (1992): CCT from x, y; within 0.3 % near the locus from 2800 K to 7000 K (it strays
    further at higher temperatures)."""
    n = (x - 0.3320) / (0.1858 - y)
    return 449.0 * n**3 + 3525.0 * n**2 + 6823.3 * n + 5520.33


def ohno_duv(X: float, Y: float, Z: float) -> float:
    """Ohno (2014): Duv from CIE 1960 u, v by a polynomial in the angle around (0.292, 0.24)."""
    d = X + 15.0 * Y + 3.0 * Z
    u, v = 4.0 * X / d, 6.0 * Y / d
    k = (-0.471106, 1.925865, -2.4243787, 1.5317403, -0.5179722, 0.0893944, -0.00616793)
    lfp = math.hypot(u - 0.292, v - 0.24)
    a = math.acos((u - 0.292) / lfp)
    return lfp - sum(k[i] * a**i for i in range(7))


# Chromaticities spread over the range a display meter sees, on and off the Planckian locus.
SCENES = [
    (0.3127, 0.3290),  # D65
    (0.4476, 0.4074),  # A
    (0.3457, 0.3585),  # D50
    (0.3805, 0.3768),  # about 4000 K
    (0.3100, 0.3400),  # greenish, above the locus
    (0.3200, 0.3100),  # pinkish, below the locus
    (0.2950, 0.3050),  # cool white
]


@pytest.mark.parametrize(("x", "y"), SCENES)
@pytest.mark.parametrize("lv", [0.5, 120.0, 3000.0])
def test_reported_colorimetry_follows_the_reported_tristimulus_values(x: float, y: float, lv: float) -> None:
    model = InstrumentModel(shown_colour=(x, y, lv))
    r = model.reading(0)
    X, Y, Z = r["X"], r["Y"], r["Z"]
    d = X + 15.0 * Y + 3.0 * Z
    assert r["ud"] == pytest.approx(4.0 * X / d, abs=5e-5)
    assert r["vd"] == pytest.approx(9.0 * Y / d, abs=5e-5)
    assert r["x"] == pytest.approx(X / (X + Y + Z), abs=5e-5)
    assert r["y"] == pytest.approx(Y / (X + Y + Z), abs=5e-5)
    assert r["Lv"] == pytest.approx(lv, rel=1e-4)
    mccamy = mccamy_cct(X / (X + Y + Z), Y / (X + Y + Z))
    if mccamy < 7000:
        assert r["tcp"] == pytest.approx(mccamy, rel=3e-3)
    assert r["duv"] == pytest.approx(ohno_duv(X, Y, Z), abs=2e-4)


@pytest.mark.parametrize(
    ("cct", "x", "y"),
    [(3000, 0.4369, 0.4041), (4000, 0.3805, 0.3768), (5000, 0.3451, 0.3516), (6500, 0.3135, 0.3236),
     (10000, 0.2807, 0.2884)],
)
def test_points_of_the_planckian_locus(cct: float, x: float, y: float) -> None:
    # Black-body chromaticities as tabulated to four decimals: on the locus, Duv is 0.
    r = InstrumentModel(shown_colour=(x, y, 100.0)).reading(0)
    assert r["tcp"] == pytest.approx(cct, rel=1.5e-3)
    assert r["duv"] == pytest.approx(0.0, abs=2e-4)


@pytest.mark.parametrize(
    ("x", "y", "cct", "duv"),
    [(0.31271, 0.32902, 6504, 0.0032), (0.34567, 0.35850, 5003, 0.0033), (0.44757, 0.40745, 2856, 0.0)],
    ids=["D65", "D50", "A"],
)
def test_cie_illuminants(x: float, y: float, cct: float, duv: float) -> None:
    r = InstrumentModel(shown_colour=(x, y, 100.0)).reading(0)
    assert r["tcp"] == pytest.approx(cct, abs=10)
    assert r["duv"] == pytest.approx(duv, abs=2e-4)


def test_duv_sign_above_and_below_the_locus() -> None:
    assert InstrumentModel(shown_colour=(0.31, 0.34, 100.0)).reading(0)["duv"] > 0.005
    assert InstrumentModel(shown_colour=(0.32, 0.31, 100.0)).reading(0)["duv"] < -0.005


def test_sensors_differ_a_little() -> None:
    model = InstrumentModel()
    inner, outer = model.reading(0), model.reading(1)
    assert inner != outer
    assert abs(inner["tcp"] - outer["tcp"]) < 100
    assert abs(inner["Lv"] - outer["Lv"]) / inner["Lv"] < 0.05


def test_measured_colorimetry_through_the_module(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # What Measure returns in mode 1 is what the instrument reported, and it is consistent.
    sim.configure(shown_colour=(0.3805, 0.3768, 250.0))
    assert device.SetMeasureMode(1)
    record = device.Measure()
    assert record.bRet is True
    X, Y, Z = record.X, record.Y, record.Z
    d = X + 15.0 * Y + 3.0 * Z
    assert (record.ud, record.vd) == pytest.approx((4.0 * X / d, 9.0 * Y / d), abs=1e-4)
    assert record.tcp == pytest.approx(mccamy_cct(record.x, record.y), rel=3e-3)
    assert record.duv == pytest.approx(ohno_duv(X, Y, Z), abs=2e-4)
    assert record.Lv == pytest.approx(250.0)
