"""Spot measurements: chromaticity and luminance, colour temperature, both sensors at once.

    python examples/measure.py [PORT]     without PORT, against the simulated instrument
"""

from __future__ import annotations

import sys

import vorel2


def show(label: str, m: vorel2.Measurement) -> None:
    q = m.quantities  # what the mode filled, by name; the others are None on the Measurement
    print(f"{label:>7}: x {q['x']:.4f}  y {q['y']:.4f}  Lv {q['Lv']:8.3f} cd/m2   ({m.dt_ms} ms)")


def measure(port: str) -> None:
    with vorel2.Meter(port) as meter:
        print(f"instrument {meter.identifier} on {meter.path}")

        # Mode 0 reports x, y and Lv; X, Y and Z follow from them.
        meter.mode = 0
        show("mode 0", meter.measure())

        # Mode 1 adds the correlated colour temperature, Duv and u'v' as the instrument
        # reports them; R, G and B are CIE 1931 RGB computed from X, Y and Z (not sRGB).
        meter.mode = 1
        m = meter.measure()
        q = m.quantities
        if "x" in q:
            show("mode 1", m)
        print(f"         Tcp {q['tcp']:.0f} K  Duv {q['duv']:+.4f}", end="")
        if "ud" in q:  # the short form of mode 1 reports Tcp, Duv and Lv alone
            print(f"  u' {q['ud']:.4f}  v' {q['vd']:.4f}  RGB {q['R']:.2f} {q['G']:.2f} {q['B']:.2f}", end="")
        print()

        # Both sensors in one exchange (modes 0, 1 and 7).
        meter.mode = 0
        inner, outer = meter.measure_both()
        show("inner", inner)
        show("outer", outer)


if __name__ == "__main__":
    try:
        measure(sys.argv[1] if len(sys.argv) > 1 else "sim")
    except vorel2.Error as error:
        raise SystemExit(f"{type(error).__name__}: {error}") from None
