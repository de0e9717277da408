"""Pictures of waveforms and JEITA spectra, and what happens without matplotlib."""

from __future__ import annotations

import dataclasses
import math
import sys
from pathlib import Path

import numpy as np
import pytest

from vorel2.cli import output, plots
from vorel2.cli.errors import EXIT_USAGE
from vorel2.readings import ColourWaveform, Jeita, Peak, Spectrum, Waveform

from support import png_size

RATE = 3000.0
N = 4096


def flickering_display(xylv: bool = False) -> Waveform | ColourWaveform:
    """120 cd/m2 with a 60 Hz ripple of depth 10 and its 120 Hz harmonic, and its spectrum."""
    t = np.arange(N) / RATE
    lv = 120 + 10 * np.sin(2 * np.pi * 60 * t) + 3 * np.sin(2 * np.pi * 120 * t)
    freq = np.arange(1, int(200 * N / RATE) + 1) * RATE / N
    level = -80 + 55 * np.exp(-((freq - 60) / 1.5) ** 2) + 45 * np.exp(-((freq - 120) / 1.5) ** 2)
    peak = Peak(float(freq[np.argmax(level)]), float(level.max()))
    stats = dict(spectrum=Spectrum(freq, level), peak=peak, Lv_max=float(lv.max()), Lv_min=float(lv.min()),
                 Lv_ave=float(lv.mean()))
    if xylv:
        return ColourWaveform(t=t, X=lv, Y=lv, Z=lv, x=0.3127 + 0.002 * np.sin(2 * np.pi * 60 * t),
                              y=np.full(N, 0.3290), Lv=lv, **stats)  # type: ignore[arg-type]
    return Waveform(t=t, Lv=lv, weighted_Lv=120 + 4 * np.sin(2 * np.pi * 60 * t), **stats)  # type: ignore[arg-type]


def jeita_spectrum() -> Jeita:
    freq = 0.42 + 0.07 * np.arange(923)
    levels = -60 + 40 * np.exp(-((freq - 30) / 0.5) ** 2)
    return Jeita(value=float(levels.max()), freq=float(freq[np.argmax(levels)]), spectrum=Spectrum(freq, levels),
                 resolution=0.07)


def assert_picture(path: Path) -> None:
    """A PNG of the figure's size with a drawing in it, not an empty canvas."""
    assert png_size(path) == (1000, 700)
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
    assert spectrum.freq == pytest.approx(30.0, abs=0.04)
    plots.plot_jeita(spectrum, path)
    assert_picture(path)


def test_pictures_without_data(tmp_path: Path) -> None:
    empty = np.array([])
    plots.plot_waveform(Waveform(t=empty, Lv=empty, weighted_Lv=empty, spectrum=Spectrum(empty, empty),
                                 peak=Peak(math.nan, math.nan), Lv_max=math.nan, Lv_min=math.nan, Lv_ave=math.nan),
                        tmp_path / "empty.png")
    plots.plot_jeita(Jeita(value=math.nan, freq=math.nan, spectrum=Spectrum(empty, empty), resolution=math.nan),
                     tmp_path / "empty-j.png")
    assert png_size(tmp_path / "empty.png") == png_size(tmp_path / "empty-j.png") == (1000, 700)


@pytest.mark.parametrize(("strong", "offset", "bin_text", "side"), [
    (60.0, 0.2, "60.06", "left"),     # in the left half of the axis: the text to the right
    (120.0, -0.2, "120.12", "right"),  # in the right half: the text to the left
])
def test_spectrum_shows_bins_and_the_refined_peak_as_the_table_does(strong: float, offset: float, bin_text: str,
                                                                     side: str) -> None:
    # Bins 3000 / 4096 Hz apart; the refined peak lies beside the strongest one.
    display = flickering_display()
    freq = display.spectrum.freq
    level = -80 + 55 * np.exp(-((freq - strong) / 1.5) ** 2)
    strongest = int(np.argmax(level))
    w = dataclasses.replace(display, spectrum=Spectrum(freq, level),
                            peak=Peak(float(freq[strongest]) + offset, float(level[strongest])))
    ax = plots.waveform_figure(w).axes[-1]
    [annotation] = ax.texts
    assert annotation.get_text() == "peak " + output.peak_text(w).replace(" (", "\n(")
    assert f"at {w.peak.freq:.2f} Hz" in annotation.get_text()
    assert f"strongest bin {bin_text} Hz" in annotation.get_text()
    assert annotation.get_horizontalalignment() == side
    legend = ax.get_legend()
    assert legend is not None
    assert [text.get_text() for text in legend.get_texts()] == ["flicker level of each bin, 0.7324 Hz apart"]


@pytest.mark.parametrize(("peak", "shown"), [
    (60.0, 401),        # eight periods of 60 Hz: 133 ms of the 1.37 s capture, both ends
    (1.0, N),           # eight periods would be longer than the capture: all of it
    (math.nan, N),      # no peak: all of it
    (1000.0, 61),       # never less than 20 ms
])
def test_waveform_is_drawn_over_a_few_periods_of_its_flicker(peak: float, shown: int) -> None:
    w = dataclasses.replace(flickering_display(), peak=Peak(peak, -25.0))
    assert plots._window(w) == shown


def test_png_size_refuses_other_files(tmp_path: Path) -> None:
    path = tmp_path / "not.png"
    path.write_bytes(b"GIF89a" + bytes(30))
    with pytest.raises(ValueError, match="not a PNG"):
        png_size(path)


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
