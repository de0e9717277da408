"""Pictures of waveforms and spectra, drawn with matplotlib into PNG files.

matplotlib is an optional extra of the package (pip install 'pyVOREL2_cpp[plot]'). The
figures are drawn without pyplot, on the Agg canvas, so nothing here changes the backend or
the global state of a program that uses matplotlib itself, and no display is needed.
"""

from __future__ import annotations

import math
import os
from typing import TYPE_CHECKING

import numpy as np

from .. import _native
from ..flicker import Flicker, ieee1789_limits
from .errors import UsageError
from .output import JEITA_LIMIT_HZ, AnyWaveform, bin_spacing, peak_text
from ..readings import ColourWaveform, Context, Jeita, Waveform

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

INSTALL_HINT = "pip install 'pyVOREL2_cpp[plot]'"
SIZE_INCHES = (10.0, 7.0)
DPI = 100
LUMINANCE = "cd/m²"


class MatplotlibMissing(UsageError):
    """Plots were asked for, and matplotlib is not installed."""

    def __init__(self) -> None:
        super().__init__(f"plots need matplotlib, an optional extra of this package: {INSTALL_HINT}")


def require_matplotlib() -> None:
    """Raise MatplotlibMissing unless matplotlib can be imported (check before a long capture)."""
    try:
        import matplotlib  # noqa: F401
        from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: F401
    except ImportError:
        raise MatplotlibMissing() from None


def _figure(rows: int, heights: list[float]) -> tuple[Figure, list[Axes]]:
    require_matplotlib()
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=SIZE_INCHES, dpi=DPI, layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.subplots(rows, 1, gridspec_kw={"height_ratios": heights})
    return figure, list(axes) if rows > 1 else [axes]


def _save(figure: Figure, path: str | os.PathLike[str]) -> None:
    # The format follows the extension (PNG where there is none the tool knows).
    extension = os.path.splitext(os.fspath(path))[1].lower().lstrip(".")
    figure.savefig(os.fspath(path), format=extension if extension in ("png", "svg", "pdf") else "png", dpi=DPI)


def _mark_peak(ax: Axes, freq: float, level: float, text: str) -> None:
    if not (math.isfinite(freq) and math.isfinite(level)):
        return
    ax.plot([freq], [level], "o", color="tab:red", markersize=7, zorder=3)
    left, right = ax.get_xlim()
    leftward = freq > (left + right) / 2  # the text goes toward the wider side
    ax.annotate(text, (freq, level), xytext=(-10 if leftward else 10, -4), textcoords="offset points",
                color="tab:red", fontsize=10, fontweight="bold", va="top", ha="right" if leftward else "left")
    bottom, top = ax.get_ylim()
    ax.set_ylim(bottom, max(top, level + 0.12 * (top - bottom)))


PERIODS_SHOWN = 8
"""A waveform is drawn over this many periods of its flicker peak, so that its shape shows."""
MIN_WINDOW_S = 0.02


def _window(w: AnyWaveform) -> int:
    """How many leading samples to draw: about PERIODS_SHOWN periods of the flicker peak, or
    the whole capture when that is shorter or there is no peak."""
    peak = w.peak.freq if w.peak is not None else math.nan
    if len(w.t) < 2 or not (math.isfinite(peak) and peak > 0):
        return len(w.t)
    span = max(PERIODS_SHOWN / peak, MIN_WINDOW_S)
    end = w.t[0] + span
    count = int(np.count_nonzero(w.t <= end))
    return max(count, 2)


def _time_axis(times: list[float]) -> tuple[list[float], str, float]:
    """Times in milliseconds for short spans, in seconds for long ones; the factor from seconds."""
    if times and times[-1] - times[0] < 2.0:
        return [t * 1000.0 for t in times], "time (ms)", 1000.0
    return list(times), "time (s)", 1.0


def plot_waveform(w: AnyWaveform, path: str | os.PathLike[str], *, title: str | None = None) -> None:
    """The luminance waveform (with the weighted luminance when there is one; with x and y for a
    colour waveform) above its flicker spectrum in dB, the peak marked."""
    _save(waveform_figure(w, title=title), path)


def waveform_figure(w: AnyWaveform, *, title: str | None = None) -> Figure:
    """The figure `plot_waveform` saves: the spectrum's points are its bins, the peak is marked
    at the frequency refined between them and labelled as the tool's table gives it."""
    colour = isinstance(w, ColourWaveform)
    rows, heights = (3, [3.0, 2.0, 3.0]) if colour else (2, [1.0, 1.0])
    figure, axes = _figure(rows, heights)
    shown = _window(w)
    t = w.t.tolist()
    times, time_label, scale = _time_axis(t[:shown])
    span = ""
    if shown < len(t):
        span = f" (first {(t[shown - 1] - t[0]) * scale:.0f} of {(t[-1] - t[0]) * scale:.0f} " \
               f"{time_label[6:-1]})"

    ax = axes[0]
    ax.plot(times, w.Lv[:shown], color="tab:blue", linewidth=1.2, label="Lv")
    if isinstance(w, Waveform) and np.any(w.weighted_Lv != 0.0):
        ax.plot(times, w.weighted_Lv[:shown], color="tab:orange", linewidth=1.2, label="weighted Lv")
    if math.isfinite(w.Lv_ave):
        ax.axhline(w.Lv_ave, color="grey", linestyle="--", linewidth=0.8, label=f"mean {w.Lv_ave:.2f} {LUMINANCE}")
    ax.set_xlabel(time_label)
    ax.set_ylabel(f"luminance Lv ({LUMINANCE})")
    ax.set_title(("Luminance waveform" if not colour else "Colour waveform: luminance") + span)
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper right", fontsize=9)
    if times:
        ax.set_xlim(times[0], times[-1])

    if isinstance(w, ColourWaveform):
        ax = axes[1]
        ax.plot(times, w.x[:shown], color="tab:red", linewidth=1.2, label="x")
        ax.plot(times, w.y[:shown], color="tab:green", linewidth=1.2, label="y")
        ax.set_xlabel(time_label)
        ax.set_ylabel("chromaticity x, y")
        ax.set_title("Chromaticity (CIE 1931)")
        ax.grid(True, alpha=0.3)
        ax.legend(loc="upper right", fontsize=9)
        if times:
            ax.set_xlim(times[0], times[-1])

    ax = axes[-1]
    freq, level = w.spectrum.freq, w.spectrum.level
    if len(freq):
        spacing = bin_spacing(w)
        apart = f", {spacing:.4g} Hz apart" if math.isfinite(spacing) else ""
        ax.plot(freq, level, color="tab:blue", linewidth=1.0, marker=".", markersize=3,
                label=f"flicker level of each bin{apart}")
        ax.set_xlim(0, max(float(freq[-1]), 1.0))
        if w.peak is not None:
            _mark_peak(ax, w.peak.freq, w.peak.level, "peak " + peak_text(w).replace(" (", "\n(", 1))
        ax.legend(loc="lower left", fontsize=9)
        if w.flicker is not None:
            ax.text(0.99, 0.03, _figures_text(w.flicker), transform=ax.transAxes, ha="right", va="bottom",
                    fontsize=9, family="monospace", bbox={"boxstyle": "round", "facecolor": "white", "alpha": 0.85})
    else:
        ax.text(0.5, 0.5, "no flicker spectrum", transform=ax.transAxes, ha="center", va="center")
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("flicker level (dB)")
    ax.set_title("Flicker spectrum up to the Nyquist frequency")
    ax.grid(True, alpha=0.3)

    if title:
        figure.suptitle(title, fontsize=12)
    _caption(figure, w.context)
    return figure


def _caption(figure: Figure, context: Context | None) -> None:
    """The result's context in small type along the figure's foot."""
    if context is not None:
        # As the figure's own x label, so that the constrained layout keeps room for it.
        figure.supxlabel(context.caption(), x=0.01, ha="left", fontsize=7, color="0.35")


def plot_jeita(j: Jeita, path: str | os.PathLike[str], *, title: str | None = None) -> None:
    """The JEITA-weighted flicker spectrum in dB, the JEITA value marked."""
    figure, (ax,) = _figure(1, [1.0])
    freqs = j.spectrum.freq
    if len(freqs):
        ax.plot(freqs, j.spectrum.level, color="tab:blue", linewidth=1.0, label="weighted flicker level")
        ax.axhline(j.value, color="tab:red", linestyle="--", linewidth=0.8, label="JEITA value")
        _mark_peak(ax, j.freq, j.value, f"JEITA {j.value:.1f} dB at {j.freq:.2f} Hz")
        ax.set_xlim(0, max(JEITA_LIMIT_HZ, float(freqs[-1])))
        ax.legend(loc="upper right", fontsize=9)
    else:
        ax.text(0.5, 0.5, "no spectrum", transform=ax.transAxes, ha="center", va="center")
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("weighted flicker level (dB)")
    ax.set_title(title or f"JEITA flicker: {j.value:.2f} dB (resolution {j.resolution:.3g} Hz)")
    ax.grid(True, alpha=0.3)
    _caption(figure, j.context)
    _save(figure, path)


def _figures_text(f: Flicker) -> str:
    """The flicker figures in a few lines, for a picture."""
    def value(x: float | None, form: str, unit: str = "") -> str:
        return "none" if x is None else f"{x:{form}}{unit}"

    lines = [
        f"percent flicker {f.percent_flicker:.2f} %",
        f"flicker index {f.flicker_index:.4f}" + ("" if f.whole_periods else " (whole capture)"),
        f"fundamental {value(f.fundamental_freq, '.2f', ' Hz')}",
        f"IEEE 1789: {f.ieee1789 or 'no fundamental'}",
        f"SVM {f.svm:.3f}" + (f" (to {f.svm_max_freq:.0f} Hz)" if f.svm_max_freq < _native.SVM_MAX_FREQ else ""),
        f"PstLM {value(f.pst_lm, '.3f')}",
        f"JEITA {value(f.jeita, '.2f', ' dB')}",
    ]
    return "\n".join(lines)


CHART_FREQ = (1.0, 10000.0)
"""Hz: the IEEE 1789 chart's frequency axis."""
CHART_MODULATION = (0.01, 100.0)
"""%: its modulation axis."""


def plot_ieee1789(f: Flicker, path: str | os.PathLike[str], *, title: str | None = None) -> None:
    """The capture on the IEEE 1789-2015 chart: percent flicker against the fundamental's
    frequency on log axes, the low-risk and no-observable-effect boundaries, the point and its
    class."""
    _save(ieee1789_figure(f, title=title), path)


def ieee1789_figure(f: Flicker, *, title: str | None = None) -> Figure:
    """The figure `plot_ieee1789` saves."""
    figure, (ax,) = _figure(1, [1.0])
    exempt = float(_native.IEEE1789_EXEMPT_ABOVE)
    freqs = np.geomspace(CHART_FREQ[0], exempt, 600)
    limits = [ieee1789_limits(float(x)) for x in freqs]
    no_effect = np.array([a for a, _ in limits])
    low_risk = np.minimum(np.array([b for _, b in limits]), CHART_MODULATION[1])
    top = CHART_MODULATION[1]
    ax.fill_between(freqs, CHART_MODULATION[0], no_effect, color="tab:green", alpha=0.18,
                    label="no observable effect")
    ax.fill_between(freqs, no_effect, low_risk, color="tab:orange", alpha=0.18, label="low risk")
    ax.fill_between(freqs, low_risk, top, color="tab:red", alpha=0.12, label="beyond low risk")
    ax.axvspan(exempt, CHART_FREQ[1], color="grey", alpha=0.12, label=f"exempt (above {exempt:g} Hz)")
    ax.plot(freqs, low_risk, color="tab:red", linewidth=1.5, label="low-risk boundary")
    ax.plot(freqs, no_effect, color="tab:green", linewidth=1.5, label="no-observable-effect boundary")
    if f.fundamental_freq is not None and f.percent_flicker > 0:
        x = min(max(f.fundamental_freq, CHART_FREQ[0]), CHART_FREQ[1])
        y = min(max(f.percent_flicker, CHART_MODULATION[0]), CHART_MODULATION[1])
        ax.plot([x], [y], "o", color="black", markersize=9, zorder=4)
        ax.annotate(f"{f.percent_flicker:.2f} % at {f.fundamental_freq:.1f} Hz\n{f.ieee1789}", (x, y),
                    xytext=(10, 10), textcoords="offset points", fontsize=11, fontweight="bold")
    else:
        ax.text(0.5, 0.5, "no fundamental: the capture holds no periodic flicker to place",
                transform=ax.transAxes, ha="center", va="center")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlim(*CHART_FREQ)
    ax.set_ylim(*CHART_MODULATION)
    ax.set_xlabel("frequency of the fundamental (Hz)")
    ax.set_ylabel("percent flicker (modulation depth, %)")
    ax.set_title(title or "IEEE 1789-2015: risk of the modulation")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="upper left", fontsize=9)
    return figure


