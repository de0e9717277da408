"""vorel2.Meter against the compatible face pyVOREL2_cpp, on the same replies of the simulated instrument.

    .venv/bin/python bench/bench_meter.py [--repeat 5] [--count 300]

Prints, each beside its goal:

- luminance waveforms of 65,536 samples (the longest power-of-two single-reply capture) and of
  99,998 samples (the longest single-reply capture): `meter.waveform(n)`, from the call to NumPy
  arrays, against `ktVorel2.MeasureWaveForm` of the same capture into a prepared record (goal:
  at most 1.2 times as long), and, for scale, the time the waveform's whole-band spectrum and
  flicker figures take when they are first read;
- that capture into NumPy: the arrays of Meter's result against columns built from the
  record's samples (`np.array([s.Lv for s in rec.LvDatas])`, for t, Lv and the weighted Lv)
  (goal: at least 20 times faster);
- a spot measurement: `meter.measure()` against `ktVorel2.Measure()` (goal: at most 1.2 times
  as long).

Each face talks to a simulated instrument of its own, scripted alike: the capture command
answers with one prepared reply of that many samples (more than the simulator's model hands
out in one reply), so both faces read and analyse the very same bytes. The runs alternate between
the faces and the medians are compared.
"""

from __future__ import annotations

import argparse
import math
import statistics
import time
from collections.abc import Callable

import numpy as np

import vorel2
from pyVOREL2_cpp import WaveformData, WaveformFlickerData, WaveformLvData, ktVorel2
from vorel2._native import MAX_LUMINANCE_REPLY_SAMPLES
from vorel2.sim import Rule, SimulatedInstrument

SAMPLES = MAX_LUMINANCE_REPLY_SAMPLES
"""The longest single-reply capture (131072 samples would not fit one reply of the capture)."""
POWER_OF_TWO = 65536
"""The longest single-reply capture of a power-of-two count."""


def capture_reply(samples: int) -> str:
    """A single-reply capture: a 30 Hz flicker on 120 cd/m², six characters a sample."""
    t = np.arange(samples) / 3072.0
    lv = 120.0 + 12.0 * np.sin(2 * math.pi * 30.0 * t) + 4.0 * np.sin(2 * math.pi * 60.0 * t)
    return "OK00,JAA:Lv," + ",".join(f"{v:.2f}" for v in lv)


def prepared_record(samples: int) -> WaveformData:
    record = WaveformData()
    record.LvDatas = [WaveformLvData() for _ in range(samples)]
    record.FlickerDatas = [WaveformFlickerData() for _ in range(samples // 2)]
    return record


def timed(call: Callable[[], object]) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def alternate(repeat: int, first: Callable[[], object], second: Callable[[], object]) -> tuple[float, float]:
    """Medians of `repeat` runs of each, run in turn."""
    a: list[float] = []
    b: list[float] = []
    for _ in range(repeat):
        a.append(timed(first))
        b.append(timed(second))
    return statistics.median(a), statistics.median(b)


def verdict(ok: bool) -> str:
    return "met" if ok else "MISSED"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5, help="runs of each capture (default 5)")
    parser.add_argument("--count", type=int, default=300, help="spot measurements of each face (default 300)")
    args = parser.parse_args()

    script = [Rule(command=f"JAA,{count},1", reply=capture_reply(count)) for count in (POWER_OF_TWO, SAMPLES)]
    with SimulatedInstrument(script=script) as for_meter, SimulatedInstrument(script=script) as for_device:
        assert for_meter.path is not None and for_device.path is not None
        meter = vorel2.Meter(for_meter.path)
        device = ktVorel2()
        assert device.Connect(for_device.path)
        meter.mode = 0
        assert device.SetMeasureMode(0)

        for count in (POWER_OF_TWO, SAMPLES):
            record = prepared_record(count)

            def meter_capture() -> None:
                w = meter.waveform(count)
                assert len(w.Lv) == count and w.Lv.dtype == np.float64

            def device_capture() -> None:
                assert device.MeasureWaveForm(count, 1, record), record.ErrorCode

            meter_capture()
            device_capture()  # both warm: buffers and records touched once
            meter_time, device_time = alternate(args.repeat, meter_capture, device_capture)
            ratio = meter_time / device_time
            print(f"waveform of {count} samples: meter.waveform {meter_time * 1e3:.1f} ms to NumPy arrays, "
                  f"MeasureWaveForm {device_time * 1e3:.1f} ms into a prepared record: "
                  f"{ratio:.2f}x (goal <= 1.2x, {verdict(ratio <= 1.2)})")
            analyses = []
            for _ in range(args.repeat):
                w = meter.waveform(count)
                analyses.append(timed(lambda: w.flicker))
            print(f"  its whole-band spectrum and flicker figures, worked out when first read: "
                  f"{statistics.median(analyses) * 1e3:.1f} ms")

        record = prepared_record(SAMPLES)
        assert device.MeasureWaveForm(SAMPLES, 1, record), record.ErrorCode
        w = meter.waveform(SAMPLES)
        assert record.lvLen == SAMPLES

        def from_result() -> None:
            columns = (np.asarray(w.t), np.asarray(w.Lv), np.asarray(w.weighted_Lv))
            assert columns[1].shape == (SAMPLES,)

        def from_record() -> None:
            samples = record.LvDatas
            columns = (np.array([s.time for s in samples]), np.array([s.Lv for s in samples]),
                       np.array([s.weightedLv for s in samples]))
            assert columns[1].shape == (SAMPLES,)

        result_time, record_time = alternate(args.repeat, from_result, from_record)
        speedup = record_time / result_time
        print(f"{SAMPLES} samples into NumPy (t, Lv, weighted Lv): from Meter's result {result_time * 1e6:.1f} us, "
              f"through the record's samples {record_time * 1e3:.1f} ms: {speedup:,.0f}x faster "
              f"(goal >= 20x, {verdict(speedup >= 20)})")
        total_meter = meter_time + result_time
        total_device = device_time + record_time
        print(f"  capture and arrays together: Meter {total_meter * 1e3:.1f} ms, record {total_device * 1e3:.1f} ms")

        for _ in range(20):
            meter.measure()
            device.Measure()
        measure_meter, measure_device = alternate(args.count, meter.measure, device.Measure)
        ratio = measure_meter / measure_device
        print(f"spot measurement round trip: meter.measure {measure_meter * 1e6:.0f} us, ktVorel2.Measure "
              f"{measure_device * 1e6:.0f} us (medians of {args.count}): {ratio:.2f}x "
              f"(goal <= 1.2x, {verdict(ratio <= 1.2)})")

        meter.close()
        device.DisConnect()


if __name__ == "__main__":
    main()
