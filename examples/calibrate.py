"""Calibrate a measurement channel: measure four colours whose true values are known, let the
instrument's channel take the fitted matrix, and measure them again.

    python examples/calibrate.py [PORT]   without PORT, against the simulated instrument,
                                          which is shown each colour in turn; with PORT,
                                          show each colour and press Enter
"""

from __future__ import annotations

import sys
from collections.abc import Callable

import vorel2

CHANNEL = 3
COLOURS = {  # true x, y and Lv (cd/m2) from a reference meter; the fourth fixes the scale
    "red": (0.6400, 0.3300, 21.26),
    "green": (0.3000, 0.6000, 71.52),
    "blue": (0.1500, 0.0600, 7.22),
    "white": (0.3127, 0.3290, 100.0),
}

Show = Callable[[str, "tuple[float, float, float]"], None]


def measure_colours(meter: vorel2.Meter, show: Show) -> list[tuple[float, float, float]]:
    values = []
    for name, colour in COLOURS.items():
        show(name, colour)
        q = meter.measure().quantities
        values.append((q["x"], q["y"], q["Lv"]))
        print(f"  {name:>5}: x {q['x']:.4f}  y {q['y']:.4f}  Lv {q['Lv']:7.2f}   (true {colour[2]:7.2f})")
    return values


def calibrate(meter: vorel2.Meter, show: Show) -> None:
    meter.channel = CHANNEL
    meter.mode = 0
    print(f"channel {CHANNEL} before the calibration:")
    measured = measure_colours(meter, show)
    # One row x, y, Lv per colour, targets and measured in the same order.
    matrix = meter.calibrate(CHANNEL, targets=list(COLOURS.values()), measured=measured, name="Example")
    print(f"channel {meter.channel.number} '{meter.channel.name}' now holds the matrix")
    for row in matrix:
        print("  " + "  ".join(f"{value:9.6f}" for value in row))
    print(f"channel {CHANNEL} after the calibration:")
    measure_colours(meter, show)


def ask_to_show(name: str, colour: tuple[float, float, float]) -> None:
    input(f"show the {name} and press Enter ")


def main() -> None:
    if len(sys.argv) > 1:
        with vorel2.Meter(sys.argv[1]) as meter:
            calibrate(meter, ask_to_show)
        return
    # The simulated channel reads a few per cent off until it is calibrated.
    off = [[1.03, 0.02, 0.0], [0.0, 0.96, 0.01], [0.0, 0.02, 1.05]]
    memory = {CHANNEL: {3 * r + c: str(off[r][c]) for r in range(3) for c in range(3)}}
    with vorel2.Meter("sim", calibration_memory=memory) as meter:
        simulator = meter.simulator
        calibrate(meter, lambda name, colour: simulator.configure(shown_colour=colour))


if __name__ == "__main__":
    try:
        main()
    except vorel2.CalibrationError as error:
        raise SystemExit(f"the calibration failed at step {error.result.name}: {error}") from None
    except vorel2.Error as error:
        raise SystemExit(f"{type(error).__name__}: {error}") from None
