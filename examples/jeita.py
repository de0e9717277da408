"""JEITA flicker at a chosen frequency resolution, with the weighted spectrum.

    python examples/jeita.py [PORT]       without PORT, against the simulated instrument
"""

from __future__ import annotations

import sys

import vorel2

RESOLUTION_HZ = 1.0  # 0.07 to 10 Hz; a finer resolution samples longer (1 / resolution seconds)


def measure_jeita(port: str) -> None:
    with vorel2.Meter(port) as meter:
        j = meter.jeita(RESOLUTION_HZ)
        # A level in dB: more negative means less flicker.
        print(f"JEITA {j.value:.2f} dB")
        freq, level = j.spectrum.freq, j.spectrum.level  # NumPy float64 arrays
        print(f"weighted spectrum: {len(j.spectrum)} levels from {freq[0]:.2f} to {freq[-1]:.2f} Hz every "
              f"{j.resolution:.3f} Hz; the strongest at {j.freq:.2f} Hz; "
              f"{int((level > j.value - 10).sum())} within 10 dB of it")


if __name__ == "__main__":
    try:
        measure_jeita(sys.argv[1] if len(sys.argv) > 1 else "sim")
    except vorel2.Error as error:
        raise SystemExit(f"{type(error).__name__}: {error}") from None
