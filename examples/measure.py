"""Spot measurements: chromaticity and luminance, colour temperature, both sensors at once.

    python examples/measure.py [PORT]     without PORT, against the simulated instrument
"""

from __future__ import annotations

import sys

from pyVOREL2_cpp import MeasData, ktVorel2
from vorel2.sim import SimulatedInstrument


def show(label: str, m: MeasData) -> None:
    if not m.bRet:
        raise SystemExit(f"{label}: the measurement failed: {m.ErrorCode!r}")
    print(f"{label:>7}: x {m.x:.4f}  y {m.y:.4f}  Lv {m.Lv:8.3f} cd/m2   ({m.dt} ms)")


def measure(port: str) -> None:
    dev = ktVorel2()
    if not dev.Connect(port):
        raise SystemExit(f"no instrument answered on {port}")
    try:
        # Mode 0 reports x, y and Lv; X, Y and Z follow from them.
        if not dev.SetMeasureMode(0):
            raise SystemExit("the instrument refused measurement mode 0")
        show("mode 0", dev.Measure())

        # Mode 1 adds the correlated colour temperature, Duv and u'v' as the instrument
        # reports them; R, G and B are CIE 1931 RGB computed from X, Y and Z (not sRGB).
        if dev.SetMeasureMode(1):
            m = dev.Measure()
            show("mode 1", m)
            print(f"         Tcp {m.tcp:.0f} K  Duv {m.duv:+.4f}  u' {m.ud:.4f}  v' {m.vd:.4f}"
                  f"  RGB {m.R:.2f} {m.G:.2f} {m.B:.2f}")

        # Both sensors in one exchange (modes 0, 1 and 7).
        dev.SetMeasureMode(0)
        both = dev.MeasureBoth()
        show("inner", both.inner)
        show("outer", both.outer)
    finally:
        dev.DisConnect()


if __name__ == "__main__":
    if len(sys.argv) > 1:
        measure(sys.argv[1])
    else:
        with SimulatedInstrument() as sim:
            assert sim.path is not None
            measure(sim.path)
