"""Calibrate a measurement channel: measure four colours whose true values are known, let the
instrument's channel take the fitted matrix, and measure them again.

    python examples/calibrate.py [PORT]   without PORT, against the simulated instrument,
                                          which is shown each colour in turn; with PORT,
                                          show each colour and press Enter
"""

from __future__ import annotations

import sys
from collections.abc import Callable

import numpy as np

from pyVOREL2_cpp import ktVorel2
from vorel2.sim import SimulatedInstrument

CHANNEL = 3
COLOURS = {  # true x, y and Lv (cd/m2) from a reference meter; the fourth fixes the scale
    "red": (0.6400, 0.3300, 21.26),
    "green": (0.3000, 0.6000, 71.52),
    "blue": (0.1500, 0.0600, 7.22),
    "white": (0.3127, 0.3290, 100.0),
}

Show = Callable[[str, "tuple[float, float, float]"], None]


def measure_colours(dev: ktVorel2, show: Show) -> list[tuple[float, float, float]]:
    values = []
    for name, colour in COLOURS.items():
        show(name, colour)
        m = dev.Measure()
        if not m.bRet:
            raise SystemExit(f"measuring the {name} failed: {m.ErrorCode!r}")
        values.append((m.x, m.y, m.Lv))
        print(f"  {name:>5}: x {m.x:.4f}  y {m.y:.4f}  Lv {m.Lv:7.2f}   (true {colour[2]:7.2f})")
    return values


def calibrate(port: str, show: Show) -> None:
    dev = ktVorel2()
    if not dev.Connect(port):
        raise SystemExit(f"no instrument answered on {port}")
    try:
        if not (dev.SetChannel(CHANNEL) and dev.SetMeasureMode(0)):
            raise SystemExit(f"the instrument refused channel {CHANNEL} or measurement mode 0")
        print(f"channel {CHANNEL} before the calibration:")
        measured = measure_colours(dev, show)
        # 3 x N matrices: rows x, y and Lv, one column per colour.
        target = np.array(list(COLOURS.values())).T
        result = dev.CalibrationDevice(CHANNEL, "Example", target, np.array(measured).T)
        if result != 0:
            raise SystemExit(f"the calibration failed with result {result}")
        print(f"channel {CHANNEL} after the calibration:")
        measure_colours(dev, show)
    finally:
        dev.DisConnect()


def ask_to_show(name: str, colour: tuple[float, float, float]) -> None:
    input(f"show the {name} and press Enter ")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        calibrate(sys.argv[1], ask_to_show)
    else:
        with SimulatedInstrument() as sim:
            assert sim.path is not None
            # The simulated channel reads a few per cent off until it is calibrated.
            off = [[1.03, 0.02, 0.0], [0.0, 0.96, 0.01], [0.0, 0.02, 1.05]]
            sim.configure(calibration_memory={CHANNEL: {3 * r + c: str(off[r][c]) for r in range(3) for c in range(3)}})
            calibrate(sim.path, lambda name, colour: sim.configure(shown_colour=colour))
