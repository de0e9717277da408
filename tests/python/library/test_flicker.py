"""The flicker figures of any waveform (`vorel2.flicker`), and the whole band of a capture's
spectrum with its figures and notes."""

from __future__ import annotations

import dataclasses
import math
from typing import Any

import numpy as np
import numpy.typing as npt
import pytest

import vorel2
from vorel2.flicker import Flicker, band_spectrum, ieee1789_limits

HALF_POWER_DB = 10 * math.log10(2)


def sine(n: int, rate: float, freq: float, mean: float, amplitude: float) -> npt.NDArray[np.float64]:
    return mean + amplitude * np.sin(2 * np.pi * freq * np.arange(n) / rate)


def svm_threshold(freq: float) -> float:
    return 1 / (1 + math.exp(-0.00518 * (freq - 306.6))) + 20 * math.exp(-freq / 10)


# n, rate, freq, mean, amplitude; the IEEE 1789 class of the sine
SINES = [
    pytest.param(8192, 3000.0, 240.0, 100.0, 10.0, "low risk", id="10%-240Hz"),
    pytest.param(8192, 3000.0, 240.0, 100.0, 5.0, "no observable effect", id="5%-240Hz"),
    pytest.param(8192, 3000.0, 100.0, 100.0, 9.0, "beyond low risk", id="9%-100Hz"),
    pytest.param(16384, 1024.0, 8.0, 10.0, 0.005, "no observable effect", id="0.05%-8Hz"),
    pytest.param(16384, 1024.0, 8.0, 10.0, 0.05, "beyond low risk", id="0.5%-8Hz"),
]


@pytest.mark.parametrize(("n", "rate", "freq", "mean", "amplitude", "klass"), SINES)
def test_sine_figures_are_the_analytic_ones(n: int, rate: float, freq: float, mean: float, amplitude: float,
                                            klass: str) -> None:
    figures = vorel2.flicker(sine(n, rate, freq, mean, amplitude), rate)
    depth = amplitude / mean
    assert isinstance(figures, Flicker)
    assert figures.percent_flicker == pytest.approx(100 * depth, rel=1e-2)
    # sampled at rate, the area above the mean falls short by about (pi f / rate)^2 / 3
    assert figures.flicker_index == pytest.approx(depth / math.pi, rel=(math.pi * freq / rate) ** 2 / 3 + 1e-3)
    assert figures.whole_periods and figures.periods == int(n * freq / rate)
    assert figures.fundamental_freq == pytest.approx(freq, abs=0.05 * rate / n)
    assert figures.fundamental_level == pytest.approx(20 * math.log10(depth) - HALF_POWER_DB, abs=0.1)
    assert figures.svm == pytest.approx(depth / svm_threshold(freq), rel=1e-2)
    assert figures.ieee1789 == klass
    assert figures.pst_lm is None and "30.0 s" in figures.note
    assert figures.samples == n and figures.sample_rate == rate


def test_figures_are_frozen_and_carry_their_units() -> None:
    figures = vorel2.flicker(sine(4096, 3000.0, 240.0, 100.0, 10.0), 3000.0)
    with pytest.raises(dataclasses.FrozenInstanceError):
        figures.svm = 0.0  # type: ignore[misc]
    assert set(figures.to_dict()) >= {"percent_flicker", "flicker_index", "svm", "pst_lm", "ieee1789", "jeita"}
    assert "Hz" in repr(figures)


def test_a_long_capture_gets_pst_lm() -> None:
    rate = 1000.0
    figures = vorel2.flicker(sine(int(31 * rate), rate, 8.8, 1.0, 0.01), rate)
    assert figures.pst_lm is not None and figures.pst_lm > 0
    assert "PstLM" not in figures.note


def test_a_steady_light_has_no_fundamental() -> None:
    figures = vorel2.flicker(np.full(4096, 250.0), 3000.0)
    assert figures.percent_flicker == 0 and figures.flicker_index == 0
    assert figures.fundamental_freq is None and figures.ieee1789 is None and figures.jeita is None
    assert not figures.whole_periods


@pytest.mark.parametrize(("samples", "rate", "error", "match"), [
    pytest.param([1.0, 2.0, 3.0], 100.0, ValueError, "Too few", id="too-few"),
    pytest.param([1.0, -2.0, 3.0, 4.0], 100.0, ValueError, "negative", id="negative"),
    pytest.param([0.0] * 8, 100.0, ValueError, "no light", id="dark"),
    pytest.param([1.0, math.nan, 3.0, 4.0], 100.0, ValueError, "finite", id="nan"),
    pytest.param([1.0, 2.0, 3.0, 4.0], 0.0, ValueError, "positive", id="zero-rate"),
    pytest.param([1.0, 2.0, 3.0, 4.0], "fast", TypeError, "number", id="text-rate"),
    pytest.param([[1.0, 2.0], [3.0, 4.0]], 100.0, ValueError, "one-dimensional", id="2d"),
])
def test_unusable_input_is_refused(samples: Any, rate: Any, error: type[Exception], match: str) -> None:
    with pytest.raises(error, match=match):
        vorel2.flicker(samples, rate)


def test_ieee1789_limits() -> None:
    assert ieee1789_limits(60.0) == pytest.approx((0.6, 1.5))
    assert ieee1789_limits(120.0) == pytest.approx((3.996, 9.6))
    assert all(math.isnan(limit) for limit in ieee1789_limits(4000.0))


@pytest.mark.parametrize("window", ["none", "hann"])
def test_band_spectrum_reaches_nyquist(window: str) -> None:
    spectrum, peak = band_spectrum(sine(4096, 3000.0, 1300.0, 10.0, 1.0), 3000.0, window)
    assert spectrum.freq[-1] == pytest.approx(1500.0, abs=1.0)
    assert peak.freq == pytest.approx(1300.0, abs=0.4)
    assert peak.level == pytest.approx(-20 - HALF_POWER_DB, abs=1.5 if window == "none" else 0.1)


def test_band_spectrum_refuses_an_unknown_window() -> None:
    with pytest.raises(ValueError, match="window"):
        band_spectrum(np.ones(16), 100.0, "blackman")


# --- captures of the simulated display -------------------------------------------------------------

def test_a_240_hz_display_is_found_at_240_hz_without_a_warning() -> None:
    with vorel2.Meter("sim", flicker_freq=240.0, flicker_depth=(0.1,)) as meter:
        wave = meter.waveform(4096)
    assert wave.peak.freq == pytest.approx(240.0, abs=0.5)
    assert wave.peak.level == pytest.approx(20 * math.log10(0.1) - HALF_POWER_DB, abs=1.5)
    assert wave.spectrum.freq[-1] > 0.99 * wave.sample_rate / 2
    assert wave.flicker is not None
    assert wave.flicker.fundamental_freq == pytest.approx(240.0, abs=0.1)
    assert wave.flicker.percent_flicker == pytest.approx(10.0, abs=0.5)
    assert wave.flicker.ieee1789 == "low risk"
    assert "folded" not in wave.note and "accounts for" not in wave.note


def test_a_1400_hz_display_on_a_3072_hz_capture_warns_of_folding() -> None:
    with vorel2.Meter("sim", flicker_freq=1400.0, flicker_depth=(0.1,)) as meter:
        wave = meter.colour_waveform(4096)
    assert wave.sample_rate == pytest.approx(3072.0)
    assert wave.peak.freq == pytest.approx(1400.0, abs=1.0)
    assert "top fifth below the Nyquist frequency 1536.0 Hz" in wave.note
    assert wave.flicker is not None and "folded back" in wave.flicker.note


def test_the_hann_window_reads_a_between_bin_ripple_at_its_level() -> None:
    with vorel2.Meter("sim", flicker_freq=240.3, flicker_depth=(0.1,)) as meter:
        wave = meter.waveform(4096, window="hann")
    assert wave.peak.level == pytest.approx(20 * math.log10(0.1) - HALF_POWER_DB, abs=0.1)
    with vorel2.Meter("sim") as meter, pytest.raises(ValueError, match="window"):
        meter.waveform(16, window="flat")


# --- the analysis of a capture, worked out when first read ------------------------------------------

ANALYSED = ("spectrum", "peak", "note", "flicker", "warnings")


def _same(first: Any, second: Any) -> bool:
    """Equal, arrays and NaN included, bit for bit."""
    if isinstance(first, np.ndarray):
        return first.tobytes() == np.asarray(second).tobytes()
    if dataclasses.is_dataclass(first) and not isinstance(first, type):
        return all(_same(getattr(first, f.name), getattr(second, f.name)) for f in dataclasses.fields(first))
    if isinstance(first, float):
        return np.float64(first).tobytes() == np.float64(second).tobytes()
    return bool(first == second)


@pytest.mark.parametrize("kind", ["waveform", "colour_waveform"])
def test_the_analysis_read_later_is_the_one_of_the_samples_as_captured(kind: str) -> None:
    with vorel2.Meter("sim", flicker_freq=1400.0, flicker_depth=(0.1,)) as meter:
        wave = getattr(meter, kind)(4096)
    band = vorel2.flicker.whole_band(wave.t.copy(), wave.Lv.copy(), "none", "")
    wave.Lv[:] = 0.0  # changed in place before anything of the analysis was read
    wave.t[:] = 0.0
    assert _same(wave.spectrum, band.spectrum)
    assert _same(wave.flicker, band.flicker)
    assert wave.note == band.note and wave.warnings == band.warnings and "folded" in wave.note
    assert wave.peak is not None and _same(wave.peak, band.peak)


def test_copies_and_threads_get_the_analysis_once_worked_out() -> None:
    import copy
    import pickle
    import threading

    with vorel2.Meter("sim") as meter:
        waves = [meter.waveform(2048) for _ in range(3)]
    copied = copy.deepcopy(waves[0])
    unpickled = pickle.loads(pickle.dumps(waves[1]))
    seen: list[Any] = []
    threads = [threading.Thread(target=lambda: seen.append(waves[2].flicker)) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(seen) == 4 and all(figures is seen[0] for figures in seen)
    for name in ANALYSED:
        assert _same(getattr(copied, name), getattr(waves[0], name)), name
        assert _same(getattr(unpickled, name), getattr(waves[1], name)), name
    with pytest.raises(dataclasses.FrozenInstanceError):
        waves[0].note = "changed"  # type: ignore[misc]
    assert dataclasses.replace(waves[0], note="other").note == "other"
