"""Pictures of waveforms and JEITA spectra, and what happens without matplotlib."""

from __future__ import annotations

import math
import sys
from pathlib import Path

import pytest

from vorel2 import plots
from vorel2.errors import EXIT_USAGE
from vorel2.results import JeitaSpectrum, Waveform

RATE = 3000.0
N = 4096


def flickering_display(xylv: bool = False) -> Waveform:
    """120 cd/m2 with a 60 Hz ripple of depth 10 and its 120 Hz harmonic, and its spectrum."""
    time = [i / RATE for i in range(N)]
    lv = [120 + 10 * math.sin(2 * math.pi * 60 * t) + 3 * math.sin(2 * math.pi * 120 * t) for t in time]
    freq = [k * RATE / N for k in range(1, int(200 * N / RATE) + 1)]
    level = [-80 + 55 * math.exp(-((f - 60) / 1.5) ** 2) + 45 * math.exp(-((f - 120) / 1.5) ** 2) for f in freq]
    w = Waveform(time=time, Lv=lv, freq=freq, flicker=level, Lv_max=max(lv), Lv_min=min(lv),
                 Lv_ave=sum(lv) / N, flicker_max=max(level), peak_freq=freq[level.index(max(level))], xylv=xylv)
    if xylv:
        w.x = [0.3127 + 0.002 * math.sin(2 * math.pi * 60 * t) for t in time]
        w.y = [0.3290] * N
        w.X, w.Y, w.Z = lv, lv, lv
    else:
        w.weightedLv = [120 + 4 * math.sin(2 * math.pi * 60 * t) for t in time]
    return w


def jeita_spectrum() -> JeitaSpectrum:
    levels = [-60 + 40 * math.exp(-((0.42 + m * 0.07 - 30) / 0.5) ** 2) for m in range(923)]
    return JeitaSpectrum(jeita=max(levels), start=0.42, interval=0.07, levels=levels)


def assert_picture(path: Path) -> None:
    """A PNG of the figure's size with a drawing in it, not an empty canvas."""
    assert plots.png_size(path) == (1000, 700)
    image = plots_image(path)
    assert image.std() > 0.05  # lines, text and grid on white
    red = (image[..., 0] > 0.7) & (image[..., 1] < 0.3) & (image[..., 2] < 0.3)
    assert red.sum() > 50  # the peak is marked


def plots_image(path: Path):  # type: ignore[no-untyped-def]
    from matplotlib.image import imread

    return imread(str(path))


@pytest.mark.parametrize("xylv", [False, True], ids=["Lv", "xyLv"])
def test_waveform_picture(tmp_path: Path, xylv: bool) -> None:
    path = tmp_path / "wave.png"
    plots.plot_waveform(flickering_display(xylv), path, title="a display")
    assert_picture(path)


def test_jeita_picture(tmp_path: Path) -> None:
    path = tmp_path / "jeita.png"
    spectrum = jeita_spectrum()
    assert spectrum.peak_freq == pytest.approx(30.0, abs=0.04)
    plots.plot_jeita(spectrum, path)
    assert_picture(path)


def test_pictures_without_data(tmp_path: Path) -> None:
    plots.plot_waveform(Waveform(time=[], Lv=[]), tmp_path / "empty.png")
    plots.plot_jeita(JeitaSpectrum(jeita=math.nan, start=0, interval=0, levels=[]), tmp_path / "empty-j.png")
    assert plots.png_size(tmp_path / "empty.png") == plots.png_size(tmp_path / "empty-j.png") == (1000, 700)


@pytest.mark.parametrize(("peak", "shown"), [
    (60.0, 401),        # eight periods of 60 Hz: 133 ms of the 1.37 s capture, both ends
    (1.0, N),           # eight periods would be longer than the capture: all of it
    (math.nan, N),      # no peak: all of it
    (1000.0, 61),       # never less than 20 ms
])
def test_waveform_is_drawn_over_a_few_periods_of_its_flicker(peak: float, shown: int) -> None:
    w = flickering_display()
    w.peak_freq = peak
    assert plots._window(w) == shown


def test_png_size_refuses_other_files(tmp_path: Path) -> None:
    path = tmp_path / "not.png"
    path.write_bytes(b"GIF89a" + bytes(30))
    with pytest.raises(ValueError, match="not a PNG"):
        plots.png_size(path)


def test_without_matplotlib_the_install_command_is_named(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    for draw in (lambda: plots.require_matplotlib(),
                 lambda: plots.plot_waveform(flickering_display(), tmp_path / "w.png"),
                 lambda: plots.plot_jeita(jeita_spectrum(), tmp_path / "j.png")):
        with pytest.raises(plots.MatplotlibMissing) as caught:
            draw()
        assert "pip install 'pyVOREL2_cpp[plot]'" in str(caught.value)
        assert caught.value.status == EXIT_USAGE
    assert list(tmp_path.iterdir()) == []
