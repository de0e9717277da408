"""JEITA flicker at a chosen frequency resolution, with the weighted spectrum.

    python examples/jeita.py [PORT]       without PORT, against the simulated instrument
"""

from __future__ import annotations

import sys

from pyVOREL2_cpp import JEITAResult, ktVorel2
from vorel2.sim import SimulatedInstrument

RESOLUTION_HZ = 1.0  # 0.07 to 10 Hz; a finer resolution samples longer


def measure_jeita(port: str) -> None:
    dev = ktVorel2()
    if not dev.Connect(port):
        raise SystemExit(f"no instrument answered on {port}")
    try:
        result = JEITAResult()
        if not dev.MeasureJEITAByFreqResolution(RESOLUTION_HZ, result):
            raise SystemExit(f"the JEITA measurement failed: {result.ErrorCode}")
        # A level in dB: more negative means less flicker.
        print(f"JEITA {result.JEITA:.2f} dB")
        levels = result.FreqResult
        strongest = max(range(len(levels)), key=lambda m: levels[m])
        print(f"weighted spectrum: {result.FreqResultLen} levels from {result.FreqStart:.2f} to "
              f"{result.FreqStop:.2f} Hz every {result.FreqInterval:.3f} Hz; the strongest at "
              f"{result.FreqStart + strongest * result.FreqInterval:.2f} Hz")
    finally:
        dev.DisConnect()


if __name__ == "__main__":
    if len(sys.argv) > 1:
        measure_jeita(sys.argv[1])
    else:
        with SimulatedInstrument() as sim:
            assert sim.path is not None
            measure_jeita(sim.path)
