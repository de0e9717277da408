"""A luminance waveform with its flicker spectrum, and a colour waveform.

    python examples/waveform.py [PORT]    without PORT, against the simulated instrument
"""

from __future__ import annotations

import sys

from pyVOREL2_cpp import (WaveformData, WaveformFlickerData, WaveformLvData, WaveformxyLvData,
                          WaveformxyLvSample, ktVorel2)
from vorel2.sim import SimulatedInstrument

SAMPLES = 4096


def capture(port: str) -> None:
    dev = ktVorel2()
    if not dev.Connect(port):
        raise SystemExit(f"no instrument answered on {port}")
    try:
        # The record's arrays are created by the first assignment, as long as the list:
        # room for every sample and for the spectrum (at most half as many points).
        wave = WaveformData()
        wave.LvDatas = [WaveformLvData() for _ in range(SAMPLES)]
        wave.FlickerDatas = [WaveformFlickerData() for _ in range(SAMPLES // 2)]
        if not dev.MeasureWaveForm(SAMPLES, 1, wave):  # every sample, at the full rate
            raise SystemExit(f"the capture failed: {wave.ErrorCode}")
        samples = wave.LvDatas
        print(f"{wave.lvLen} samples over {samples[-1].time * 1000:.0f} ms: Lv from {wave.Lv_min:.2f} "
              f"to {wave.Lv_max:.2f} cd/m2, mean {wave.Lv_ave:.2f}")
        print(f"flicker peak {wave.flicker_max:.2f} dB at {wave.freq:.2f} Hz "
              f"({wave.flickerLen} spectrum points up to {wave.FlickerDatas[-1].freq:.0f} Hz)")
        print(f"first sample: Lv {samples[0].Lv:.3f}, after the weighting filter {samples[0].weightedLv:.3f}")

        colour = WaveformxyLvData()
        colour.Samples = [WaveformxyLvSample() for _ in range(1024)]
        colour.FlickerDatas = [WaveformFlickerData() for _ in range(512)]
        if not dev.MeasureWaveformWithxyLv(1024, 1, colour):
            raise SystemExit(f"the colour capture failed: {colour.ErrorCode}")
        first = colour.Samples[0]
        print(f"colour waveform: {colour.sampleLen} samples, first x {first.x:.4f} y {first.y:.4f} "
              f"Lv {first.Lv:.2f}; flicker peak {colour.flicker_max:.2f} dB at {colour.freq:.2f} Hz")
    finally:
        dev.DisConnect()


if __name__ == "__main__":
    if len(sys.argv) > 1:
        capture(sys.argv[1])
    else:
        with SimulatedInstrument() as sim:
            assert sim.path is not None
            capture(sim.path)
