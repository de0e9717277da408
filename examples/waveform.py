"""A luminance waveform with its flicker spectrum, and a colour waveform, as NumPy arrays.

    python examples/waveform.py [PORT]    without PORT, against the simulated instrument
"""

from __future__ import annotations

import sys

import vorel2

SAMPLES = 4096


def show_progress(done: int, total: int) -> None:
    """Called on this thread as the samples arrive; a tqdm bar would take bar.update(done - bar.n)."""
    print(f"\r  {done} of {total} samples", end="\n" if done == total else "", file=sys.stderr, flush=True)


def capture(port: str) -> None:
    with vorel2.Meter(port) as meter:
        w = meter.waveform(SAMPLES, progress=show_progress)  # every sample, at the full rate
        print(f"{len(w)} samples over {w.t[-1] * 1000:.0f} ms at {w.sample_rate:.0f} Hz: Lv from {w.Lv_min:.2f} "
              f"to {w.Lv_max:.2f} cd/m2, mean {w.Lv_ave:.2f}")
        if w.peak is not None:  # None without a spectrum (too few samples)
            print(f"flicker peak {w.peak.level:.2f} dB at {w.peak.freq:.2f} Hz "
                  f"({len(w.spectrum)} spectrum points up to {w.spectrum.freq[-1]:.0f} Hz)")
        # The samples are NumPy float64 arrays: w.t, w.Lv, w.weighted_Lv.
        print(f"modulation {w.modulation or 0:.2f} %; after the weighting filter Lv spans "
              f"{w.weighted_Lv.min():.2f} to {w.weighted_Lv.max():.2f} cd/m2")

        c = meter.colour_waveform(1024)
        print(f"colour waveform: {len(c)} samples, mean x {c.x.mean():.4f} y {c.y.mean():.4f} "
              f"Lv {c.Lv.mean():.2f}" + (f"; flicker peak {c.peak.level:.2f} dB at {c.peak.freq:.2f} Hz"
                                         if c.peak is not None else ""))


if __name__ == "__main__":
    try:
        capture(sys.argv[1] if len(sys.argv) > 1 else "sim")
    except vorel2.Error as error:
        raise SystemExit(f"{type(error).__name__}: {error}") from None
