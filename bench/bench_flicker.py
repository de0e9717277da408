"""The flicker figures of a long capture against the time the capture takes, side by side.

    .venv/bin/python bench/bench_flicker.py [--repeat 3]

Three figures, measured in one run against the simulated instrument on its pty:

- the transport of a 131,072-sample capture: `meter.waveform(131072)` with the figures and the
  whole-band spectrum left out (the 200 Hz spectrum of the capture record only);
- the same call as the library makes it, with the whole-band spectrum and every flicker figure;
- `vorel2.flicker` and `vorel2.flicker.band_spectrum` alone on the capture's samples.

Targets: all figures within 0.1x the capture's transport time; the whole band adding at most
10 % to `meter.waveform(131072)`.
"""

from __future__ import annotations

import argparse
import math
import statistics
import time
from collections.abc import Callable
from typing import Any

import numpy as np

import vorel2
from vorel2 import meter as meter_module
from vorel2.flicker import WholeBand, band_spectrum
from vorel2.readings import Peak, Spectrum

SAMPLES = 131072
"""The longest capture, the chunked one: 2048 chunks of 64 samples."""


def without_whole_band(t: Any, lv: Any, window: str = "none", note: str = "") -> WholeBand:
    """Neither the whole band nor the figures: an empty spectrum, as cheap as can be (the 200 Hz
    spectrum of the capture record is computed by the capture in either case)."""
    empty = np.zeros(0)
    return WholeBand(Spectrum(empty, empty), Peak(math.nan, math.nan), None, note, ())


def band_only(t: Any, lv: Any, window: str = "none", note: str = "") -> WholeBand:
    """The whole-band spectrum without the flicker figures."""
    rate = (len(t) - 1) / (float(t[-1]) - float(t[0]))
    spectrum, peak = band_spectrum(lv, rate, window)
    return WholeBand(spectrum, peak, None, note, ())


def timed(call: Callable[[], object]) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    whole_band = getattr(meter_module, "whole_band")
    plain: list[float] = []
    full: list[float] = []
    band: list[float] = []
    figures: list[float] = []
    # "ER76" to the probe: the chunked capture, the one that holds 131,072 samples. The line is
    # not paced: the pty carries the replies as fast as the simulated instrument writes them,
    # the shortest transport time and so the strictest comparison.
    with vorel2.Meter("sim", flicker_freq=240.0, flicker_depth=(0.1,), waveform_probe="ER76") as meter:
        for _ in range(args.repeat):  # interleaved, so that a slow spell of the machine hits both
            setattr(meter_module, "whole_band", without_whole_band)
            try:
                plain.append(timed(lambda: meter.waveform(SAMPLES)))
            finally:
                setattr(meter_module, "whole_band", whole_band)
            setattr(meter_module, "whole_band", band_only)
            try:
                band.append(timed(lambda: meter.waveform(SAMPLES)))
            finally:
                setattr(meter_module, "whole_band", whole_band)
            wave = meter.waveform(SAMPLES)
            full.append(timed(lambda: meter.waveform(SAMPLES)))
            rate = wave.sample_rate
            figures.append(timed(lambda: (vorel2.flicker(wave.Lv, rate), band_spectrum(wave.Lv, rate))))
    transport, with_band, analysis, band_alone = (statistics.median(x) for x in (plain, full, figures, band))
    print(f"capture of {SAMPLES} samples without the whole band: {transport * 1e3:.0f} ms (median of {args.repeat})")
    print(f"capture with the whole-band spectrum:               {band_alone * 1e3:.0f} ms "
          f"({(band_alone / transport - 1) * 100:+.1f} %, target at most +10 %)")
    print(f"capture with the whole band and the figures:       {with_band * 1e3:.0f} ms "
          f"({(with_band / transport - 1) * 100:+.1f} %)")
    print(f"all figures and the whole band on its samples:     {analysis * 1e3:.1f} ms "
          f"({analysis / transport:.4f}x the transport, target at most 0.1x)")


if __name__ == "__main__":
    main()
