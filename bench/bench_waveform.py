"""Time and host CPU of the waveform captures and the JEITA measurement, against the simulated instrument.

    .venv/bin/python bench/bench_waveform.py [--repeat 5]

The JEITA measurement at 0.07 Hz reads 512 short blocks; the host's CPU time per block stays
in the microseconds because nothing per block works on more than one block's reply buffer.

The single-reply captures of 65,537 and 166,667 samples (both prime) and of 131,074 (twice a
prime, so the weighting filter runs too) are answers of an instrument that sends what it
likes: the transform of such a length costs a few transforms of the power of two at or above
twice its length, and a reply with more samples than the record holds fails before any of them
is analysed.
"""

from __future__ import annotations

import argparse
import statistics
import time
from collections.abc import Callable

from pyVOREL2_cpp import JEITAResult, WaveformData, WaveformFlickerData, WaveformLvData, ktVorel2
from vorel2.sim import Rule, SimulatedInstrument


def lv_record(samples: int) -> WaveformData:
    record = WaveformData()
    record.LvDatas = [WaveformLvData() for _ in range(samples)]
    record.FlickerDatas = [WaveformFlickerData() for _ in range(samples)]
    return record


def jaa_reply(samples: int) -> str:
    """A "JAA" reply of `samples` short samples, whatever the command asked for."""
    return "OK00,JAA:Lv," + ",".join("12"[i % 2] for i in range(samples))


def measure(name: str, repeat: int, call: Callable[[], bool], per: int = 1, expect: bool = True) -> None:
    walls, cpus = [], []
    for _ in range(repeat):
        cpu, wall = time.process_time(), time.perf_counter()
        assert call() is expect, name
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
    wall, cpu = statistics.median(walls), statistics.median(cpus)
    extra = f", host CPU per block {cpu / per * 1e6:.1f} us" if per > 1 else ""
    print(f"{name}: {wall * 1e3:.1f} ms wall, {cpu * 1e3:.1f} ms host CPU (median of {repeat}){extra}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    with SimulatedInstrument() as sim:
        dev = ktVorel2()
        assert dev.Connect(sim.path)
        record = lv_record(8192)
        measure("JAA capture of 8192 samples", args.repeat, lambda: dev.MeasureWaveForm(8192, 1, record))
        for samples in (65537, 131074, 166667):
            sim.script([Rule(pattern=r"JAA,.*", reply=jaa_reply(samples))])
            big = lv_record(samples)
            measure(f"JAA reply of {samples} samples", args.repeat, lambda: dev.MeasureWaveForm(4096, 1, big))
        small = lv_record(4096)
        measure("JAA reply of 166667 samples into a 4096-entry record (fails)", args.repeat,
                lambda: dev.MeasureWaveForm(4096, 1, small), expect=False)
        sim.script(None)
        sim.configure(measure_mode=11)
        measure("chunked capture of 5000 samples (78 chunks)", args.repeat,
                lambda: dev.MeasureWaveForm(5000, 1, record), per=78)
        result = JEITAResult()
        measure("JEITA at 0.07 Hz (512 blocks)", args.repeat,
                lambda: dev.MeasureJEITAByFreqResolution(0.07, result), per=512)
        dev.DisConnect()


if __name__ == "__main__":
    main()
