"""Colorimetry of the simulated meter: what it derives from the tristimulus values it reports.

The meter reports u'v' (CIE 1976 UCS), the correlated colour temperature and Duv. CCT and Duv
are found as the instrument does it: the point on the Planckian locus nearest to the colour in
the CIE 1960 uv diagram, and the signed distance to it (positive above the locus, towards
green). The locus is Krystek's rational approximation, good to about 1e-4 in u and v between
1000 K and 15000 K.
"""

from __future__ import annotations

import math

CCT_MIN = 1000.0
CCT_MAX = 15000.0


def xylv_to_xyz(x: float, y: float, lv: float) -> tuple[float, float, float]:
    """Tristimulus values of the chromaticity x, y at luminance Lv (Y = Lv)."""
    return x / y * lv, lv, (1.0 - x - y) / y * lv


def xyz_to_xy(X: float, Y: float, Z: float) -> tuple[float, float]:
    total = X + Y + Z
    return X / total, Y / total


def xyz_to_uv_prime(X: float, Y: float, Z: float) -> tuple[float, float]:
    """CIE 1976 u', v'."""
    denominator = X + 15.0 * Y + 3.0 * Z
    return 4.0 * X / denominator, 9.0 * Y / denominator


def xyz_to_uv(X: float, Y: float, Z: float) -> tuple[float, float]:
    """CIE 1960 u, v (v = 2/3 v')."""
    denominator = X + 15.0 * Y + 3.0 * Z
    return 4.0 * X / denominator, 6.0 * Y / denominator


def planck_uv(cct: float) -> tuple[float, float]:
    """CIE 1960 u, v of a black body at `cct` kelvin (Krystek 1985)."""
    t = cct
    u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) / (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t * t)
    v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) / (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t * t)
    return u, v


def cct_duv(X: float, Y: float, Z: float) -> tuple[float, float]:
    """Correlated colour temperature in kelvin and Duv of the colour X, Y, Z.

    The nearest locus point is searched in reciprocal temperature, where the locus is evenly
    curved: a scan in steps of one mired, then a golden-section refinement around the best step.
    """
    u, v = xyz_to_uv(X, Y, Z)

    def distance(mired: float) -> float:
        pu, pv = planck_uv(1e6 / mired)
        return math.hypot(u - pu, v - pv)

    low, high = 1e6 / CCT_MAX, 1e6 / CCT_MIN
    steps = int(high - low)
    best = min((low + i * (high - low) / steps for i in range(steps + 1)), key=distance)
    a, b = max(low, best - 1.0), min(high, best + 1.0)
    ratio = (math.sqrt(5.0) - 1.0) / 2.0
    c, d = b - ratio * (b - a), a + ratio * (b - a)
    while b - a > 1e-9:
        if distance(c) < distance(d):
            b, d = d, c
            c = b - ratio * (b - a)
        else:
            a, c = c, d
            d = a + ratio * (b - a)
    mired = (a + b) / 2.0
    cct = 1e6 / mired
    pu, pv = planck_uv(cct)
    duv = math.copysign(math.hypot(u - pu, v - pv), v - pv)
    return cct, duv
