"""A run's report: one self-contained HTML page (no network; every picture inline SVG).

`render(data)` makes the page from plain data (`ReportData`); `from_store` gathers that data for
a run kept in a `vorel2.Store`.
"""

from __future__ import annotations

import html
import itertools
import math
import re
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from datetime import datetime
from typing import Any

from .limits import uv_prime

SPECTRAL_LOCUS_XY = (
    (380, 0.1741, 0.0050), (420, 0.1714, 0.0051), (440, 0.1644, 0.0109), (460, 0.1440, 0.0297),
    (470, 0.1241, 0.0578), (475, 0.1096, 0.0868), (480, 0.0913, 0.1327), (485, 0.0687, 0.2007),
    (490, 0.0454, 0.2950), (495, 0.0235, 0.4127), (500, 0.0082, 0.5384), (505, 0.0039, 0.6548),
    (510, 0.0139, 0.7502), (515, 0.0389, 0.8120), (520, 0.0743, 0.8338), (525, 0.1142, 0.8262),
    (530, 0.1547, 0.8059), (540, 0.2296, 0.7543), (550, 0.3016, 0.6923), (560, 0.3731, 0.6245),
    (570, 0.4441, 0.5547), (580, 0.5125, 0.4866), (590, 0.5752, 0.4242), (600, 0.6270, 0.3725),
    (620, 0.6915, 0.3083), (640, 0.7190, 0.2809), (700, 0.7347, 0.2653),
)
"""The CIE 1931 2° spectral locus (wavelength nm, x, y), coarse: the outline of the diagram."""
MAX_PLOT_POINTS = 1500
"""A waveform longer than this is drawn from the minimum and maximum of each stretch."""
_CLIP_IDS = itertools.count(1)
COLOURS = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf")


@dataclass
class CheckRow:
    text: str
    value: float | None
    passed: bool
    skipped: str = ""
    """Why the limit could not be applied ("" when it was)."""


@dataclass
class StepRow:
    name: str
    passed: bool
    checks: list[CheckRow] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)
    """Limits left out, errors: said as they are."""


@dataclass
class Target:
    u: float
    v: float
    radius: float
    label: str
    step: str = ""
    """The step whose results it judges ("": every step's)."""


@dataclass
class WaveformFigure:
    step: str
    t: Sequence[float]
    Lv: Sequence[float]
    freq: Sequence[float]
    level: Sequence[float]
    figures: dict[str, float | str] = field(default_factory=dict)
    """Flicker figures by name (peak, percent flicker, ...): numbers, or texts as they are shown."""


@dataclass
class ReportData:
    title: str
    status: str
    context: list[tuple[str, str]] = field(default_factory=list)
    steps: list[StepRow] = field(default_factory=list)
    points: list[tuple[str, float, float]] = field(default_factory=list)
    """Measured chromaticities: (step, u′, v′)."""
    targets: list[Target] = field(default_factory=list)
    luminance: list[tuple[float, float, str]] = field(default_factory=list)
    """Lv over time: (seconds from the run's start, Lv, step)."""
    waveforms: list[WaveformFigure] = field(default_factory=list)


def _e(text: object) -> str:
    return html.escape(str(text), quote=True)


def _fmt(value: float | None) -> str:
    return "—" if value is None or not math.isfinite(value) else f"{value:.6g}"


def _ticks(low: float, high: float, count: int = 5) -> list[float]:
    if not (math.isfinite(low) and math.isfinite(high)) or high <= low:
        return [low]
    raw = (high - low) / count
    power = 10 ** math.floor(math.log10(raw))
    step = next(m * power for m in (1, 2, 5, 10) if m * power >= raw)
    first = math.ceil(low / step) * step
    return [first + i * step for i in range(int((high - first) / step + 1e-9) + 1)]


def _span(values: Sequence[float]) -> tuple[float, float]:
    finite = [v for v in values if math.isfinite(v)]
    if not finite:
        return 0.0, 1.0
    low, high = min(finite), max(finite)
    if high - low < 1e-12 * max(1.0, abs(high)):
        pad = max(abs(high) * 0.05, 1e-3)
        return low - pad, high + pad
    pad = (high - low) * 0.05
    return low - pad, high + pad


def _decimate(xs: Sequence[float], ys: Sequence[float]) -> tuple[list[float], list[float]]:
    n = min(len(xs), len(ys))
    if n <= MAX_PLOT_POINTS:
        return [float(x) for x in xs[:n]], [float(y) for y in ys[:n]]
    size = math.ceil(n / (MAX_PLOT_POINTS // 2))
    out_x: list[float] = []
    out_y: list[float] = []
    for start in range(0, n, size):
        chunk = [float(y) for y in ys[start:start + size]]
        low, high = min(chunk), max(chunk)
        out_x += [float(xs[start]), float(xs[min(start + size, n) - 1])]
        out_y += [low, high] if chunk.index(low) < chunk.index(high) else [high, low]
    return out_x, out_y


class _Frame:
    """An SVG plot area mapping data to pixels."""

    def __init__(self, x_span: tuple[float, float], y_span: tuple[float, float], width: int = 640,
                 height: int = 280, left: int = 64, bottom: int = 40) -> None:
        self.x0, self.x1 = x_span
        self.y0, self.y1 = y_span
        self.width, self.height, self.left, self.bottom = width, height, left, bottom
        self.top, self.right = 12, 16

    def px(self, x: float) -> float:
        return self.left + (x - self.x0) / (self.x1 - self.x0) * (self.width - self.left - self.right)

    def py(self, y: float) -> float:
        return self.height - self.bottom - (y - self.y0) / (self.y1 - self.y0) * (self.height - self.bottom - self.top)

    def scale(self) -> float:
        return (self.width - self.left - self.right) / (self.x1 - self.x0)

    def axes(self, x_label: str, y_label: str) -> list[str]:
        parts = [f'<rect x="{self.left}" y="{self.top}" width="{self.width - self.left - self.right}" '
                 f'height="{self.height - self.top - self.bottom}" fill="white" stroke="#888"/>']
        for x in _ticks(self.x0, self.x1):
            px = self.px(x)
            parts.append(f'<line x1="{px:.1f}" y1="{self.top}" x2="{px:.1f}" y2="{self.height - self.bottom}" '
                         f'stroke="#eee"/><text x="{px:.1f}" y="{self.height - self.bottom + 14}" '
                         f'text-anchor="middle">{x:.4g}</text>')
        for y in _ticks(self.y0, self.y1):
            py = self.py(y)
            parts.append(f'<line x1="{self.left}" y1="{py:.1f}" x2="{self.width - self.right}" y2="{py:.1f}" '
                         f'stroke="#eee"/><text x="{self.left - 4}" y="{py + 4:.1f}" '
                         f'text-anchor="end">{y:.4g}</text>')
        parts.append(f'<text x="{(self.left + self.width) / 2:.0f}" y="{self.height - 6}" '
                     f'text-anchor="middle">{_e(x_label)}</text>')
        parts.append(f'<text transform="translate(14 {(self.height - self.bottom) / 2:.0f}) rotate(-90)" '
                     f'text-anchor="middle">{_e(y_label)}</text>')
        return parts

    def svg(self, parts: list[str], label: str, css_class: str) -> str:
        clip = f"clip{next(_CLIP_IDS)}"
        inner = "".join(parts)
        return (f'<svg class="{css_class}" role="img" aria-label="{_e(label)}" width="{self.width}" '
                f'height="{self.height}" viewBox="0 0 {self.width} {self.height}" '
                f'xmlns="http://www.w3.org/2000/svg" font-size="11" font-family="sans-serif">'
                f'<defs><clipPath id="{clip}"><rect x="{self.left}" y="{self.top}" '
                f'width="{self.width - self.left - self.right}" height="{self.height - self.top - self.bottom}"/>'
                f'</clipPath></defs>{inner.replace("CLIP", f"url(#{clip})")}</svg>')


def _polyline(frame: _Frame, xs: Sequence[float], ys: Sequence[float], colour: str) -> str:
    points = " ".join(f"{frame.px(x):.1f},{frame.py(y):.1f}" for x, y in zip(xs, ys)
                      if math.isfinite(x) and math.isfinite(y))
    return f'<polyline clip-path="CLIP" fill="none" stroke="{colour}" stroke-width="1.2" points="{points}"/>'


def line_plot(series: Sequence[tuple[str, Sequence[float], Sequence[float]]], x_label: str, y_label: str,
              css_class: str, markers: bool = False) -> str:
    """An SVG plot of lines (label, xs, ys)."""
    drawn = [(label, *_decimate(xs, ys)) for label, xs, ys in series]
    frame = _Frame(_span([x for _, xs, _ in drawn for x in xs]), _span([y for _, _, ys in drawn for y in ys]))
    parts = frame.axes(x_label, y_label)
    for i, (label, xs, ys) in enumerate(drawn):
        colour = COLOURS[i % len(COLOURS)]
        parts.append(_polyline(frame, xs, ys, colour))
        if markers:
            parts += [f'<circle cx="{frame.px(x):.1f}" cy="{frame.py(y):.1f}" r="2.5" fill="{colour}"/>'
                      for x, y in zip(xs, ys) if math.isfinite(x) and math.isfinite(y)]
        if len(drawn) > 1:
            parts.append(f'<text x="{frame.width - frame.right - 4}" y="{frame.top + 14 + 13 * i}" '
                         f'text-anchor="end" fill="{colour}">{_e(label)}</text>')
    return frame.svg(parts, f"{y_label} against {x_label}", css_class)


def chromaticity_diagram(points: Sequence[tuple[str, float, float]], targets: Sequence[Target],
                         around: Target | None = None) -> str:
    """The CIE 1976 u′v′ diagram: the spectral locus, the measured points, each target with its
    tolerance circle; `around` frames one target and its step's points."""
    locus = [uv_prime(x, y) for _, x, y in SPECTRAL_LOCUS_XY]
    if around is not None:
        near = [(u, v) for step, u, v in points if not around.step or step == around.step]
        half = max([2.0 * around.radius] + [1.25 * max(abs(u - around.u), abs(v - around.v)) for u, v in near])
        frame = _Frame((around.u - half, around.u + half), (around.v - half, around.v + half), 320, 320, 64, 40)
    else:
        frame = _Frame((0.0, 0.65), (0.0, 0.65), 320, 320, 48, 40)
    parts = frame.axes("u′", "v′")
    outline = [*locus, locus[0]]
    parts.append(_polyline(frame, [u for u, _ in outline], [v for _, v in outline], "#555"))
    for target in targets:
        r = target.radius * frame.scale()
        parts.append(f'<circle class="tolerance" clip-path="CLIP" cx="{frame.px(target.u):.1f}" '
                     f'cy="{frame.py(target.v):.1f}" r="{max(r, 1.5):.1f}" fill="rgba(44,160,44,0.12)" '
                     f'stroke="#2ca02c" stroke-width="1.5"><title>{_e(target.label)}</title></circle>')
        parts.append(f'<path clip-path="CLIP" d="M{frame.px(target.u) - 4:.1f},{frame.py(target.v):.1f}h8'
                     f'M{frame.px(target.u):.1f},{frame.py(target.v) - 4:.1f}v8" stroke="#2ca02c"/>')
    for step, u, v in points:
        parts.append(f'<circle class="point" clip-path="CLIP" cx="{frame.px(u):.1f}" cy="{frame.py(v):.1f}" '
                     f'r="3" fill="#1f77b4"><title>{_e(step)}: u′ {u:.5f}, v′ {v:.5f}</title></circle>')
    which = "target" if around is not None else "whole"
    label = f"chromaticity around {around.label}" if around is not None else "chromaticity diagram"
    return frame.svg(parts, label, f"chromaticity {which}")


STYLE = """
body{font-family:system-ui,sans-serif;margin:2rem;color:#222;max-width:1100px}
h1{margin-bottom:.2rem} .status{font-weight:bold;padding:.1rem .5rem;border-radius:4px;color:white}
.passed{background:#2a8a2a} .skipped{color:#777;font-weight:bold} .failed{background:#c0392b} .other{background:#777}
table{border-collapse:collapse;margin:.5rem 0 1.5rem} td,th{border:1px solid #ccc;padding:.25rem .6rem;
text-align:left;vertical-align:top} .pass{color:#2a8a2a;font-weight:bold} .fail{color:#c0392b;font-weight:bold}
figure{display:inline-block;margin:0 1rem 1rem 0;vertical-align:top} figcaption{max-width:340px;font-size:.9rem}
svg{display:block} .note{color:#555}
"""


def render(data: ReportData) -> str:
    """The report as one HTML document."""
    status_class = data.status if data.status in ("passed", "failed") else "other"
    body = [f'<h1>{_e(data.title)}</h1><p>Status: <span id="status" class="status {status_class}">'
            f'{_e(data.status)}</span></p>', '<h2>Context</h2><table id="context">']
    body += [f"<tr><th>{_e(key)}</th><td>{_e(value)}</td></tr>" for key, value in data.context]
    body.append('</table><h2>Steps</h2><table id="steps"><tr><th>Step</th><th>Result</th><th>Limits</th></tr>')
    for step in data.steps:
        verdict = '<span class="pass">pass</span>' if step.passed else '<span class="fail">FAIL</span>'
        lines = [f'<span class="skipped">–</span> {_e(c.text)}: <span class="note">skipped, {_e(c.skipped)}</span>'
                 if c.skipped else
                 f'<span class="{"pass" if c.passed else "fail"}">{"✓" if c.passed else "✗"}</span> '
                 f'{_e(c.text)}: {_e(_fmt(c.value))}' for c in step.checks]
        lines += [f'<span class="note">{_e(note)}</span>' for note in step.notes]
        body.append(f'<tr class="step"><td>{_e(step.name)}</td><td>{verdict}</td><td>{"<br>".join(lines)}</td></tr>')
    body.append("</table>")
    if data.points or data.targets:
        body.append('<h2>Chromaticity</h2><div id="chromaticity">')
        body.append(f"<figure>{chromaticity_diagram(data.points, data.targets)}"
                    f"<figcaption>CIE 1976 u′v′</figcaption></figure>")
        for target in data.targets:
            whose = f"{target.step}: " if target.step else ""
            caption = f"{whose}Δu′v′ ≤ {target.radius:.4g} around {target.label}"
            body.append(f"<figure>{chromaticity_diagram(data.points, data.targets, target)}"
                        f"<figcaption>{_e(caption)}</figcaption></figure>")
        body.append("</div>")
    if data.luminance:
        body.append('<h2>Luminance over time</h2><div id="luminance">')
        by_step: dict[str, tuple[list[float], list[float]]] = {}
        for t, lv, step_name in data.luminance:
            xs, ys = by_step.setdefault(step_name, ([], []))
            xs.append(t)
            ys.append(lv)
        series = [(name, xs, ys) for name, (xs, ys) in by_step.items()]
        body.append(line_plot(series, "time from the start, s", "Lv, cd/m²", "luminance", markers=True))
        body.append("</div>")
    if data.waveforms:
        body.append('<h2>Waveforms</h2><div id="waveforms">')
        for wave in data.waveforms:
            figures = "".join(f"<tr><th>{_e(k)}</th><td>{_e(v if isinstance(v, str) else _fmt(v))}</td></tr>"
                              for k, v in wave.figures.items())
            body.append(f'<section class="waveform"><h3>{_e(wave.step)}</h3>'
                        f'<figure>{line_plot([("Lv", wave.t, wave.Lv)], "t, s", "Lv, cd/m²", "samples")}</figure>'
                        f'<figure>{line_plot([("level", wave.freq, wave.level)], "frequency, Hz", "level, dB",
                                             "spectrum")}'
                        f'</figure><table class="figures">{figures}</table></section>')
        body.append("</div>")
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{_e(data.title)}</title><style>{STYLE}</style></head><body>{''.join(body)}</body></html>\n")


_TARGET_TEXT = re.compile(r"Δu′v′ to (x, y|u′v′) \(([-+0-9.eE]+), ([-+0-9.eE]+)\) ≤ ([-+0-9.eE]+)")


def _target_of(text: str, step: str) -> Target | None:
    """The target of a chromaticity check, read back from its text as `ChromaticityLimit` writes it."""
    found = _TARGET_TEXT.search(text)
    if found is None:
        return None
    kind, a, b, radius = found.groups()
    first, second = float(a), float(b)
    u, v = uv_prime(first, second) if kind == "x, y" else (first, second)
    return Target(u, v, float(radius), f"{kind} ({first:.6g}, {second:.6g})", step)


def _when(value: Any) -> str:
    if isinstance(value, datetime):
        return value.isoformat(timespec="seconds")
    return "—" if value is None else str(value)


def flicker_figures(figures: Mapping[str, Any]) -> list[tuple[str, str]]:
    """A waveform's flicker figures as a person reads them: (name, value with its unit), from
    the figures by the names of `vorel2.flicker.Flicker` (a `StoredResult.flicker`)."""

    def number(value: Any, unit: str = "", digits: int = 4) -> str:
        if value is None or not isinstance(value, (int, float)) or not math.isfinite(value):
            return "—"
        return f"{value:.{digits}g}" + (f" {unit}" if unit else "")

    index = number(figures.get("flicker_index"))
    if index != "—":
        periods = figures.get("periods")
        index += (f" (over {periods} whole periods)" if figures.get("whole_periods") and periods
                  else " (over the whole capture)")
    fundamental = "none found"
    if figures.get("fundamental_freq") is not None:
        fundamental = (f"{number(figures.get('fundamental_freq'), 'Hz')}, "
                       f"{number(figures.get('fundamental_level'), 'dB')}")
    svm = number(figures.get("svm"))
    if svm != "—" and figures.get("svm_max_freq") is not None:
        svm += f" (up to {number(figures.get('svm_max_freq'), 'Hz')})"
    jeita = number(figures.get("jeita"), "dB")
    if jeita != "—" and figures.get("jeita_freq") is not None:
        jeita += f" at {number(figures.get('jeita_freq'), 'Hz')}"
    shown = [("percent flicker", number(figures.get("percent_flicker"), "%")), ("flicker index", index),
             ("fundamental", fundamental), ("IEEE 1789", str(figures.get("ieee1789") or "—")), ("SVM", svm),
             ("PstLM", number(figures.get("pst_lm"))), ("JEITA of the waveform", jeita)]
    if figures.get("note"):
        shown.append(("flicker note", str(figures["note"])))
    return shown


FIGURE_NAMES = {"peak_freq": "peak, Hz", "peak_level": "peak, dB", "Lv_ave": "Lv mean, cd/m²",
                "Lv_min": "Lv min, cd/m²", "Lv_max": "Lv max, cd/m²"}


def from_store(store: Any, run_id: str) -> ReportData:
    """The report's data for a run kept in `store` (a `vorel2.Store`)."""
    info = store.run_info(run_id)
    results = store.results(run_id)
    title = " — ".join(part for part in (info.plan or "Run", info.unit) if part)
    context = [("Run", info.id), ("Unit", info.unit or "—"), ("Station", info.station or "—"),
               ("Operator", info.operator or "—"), ("Plan", info.plan or "—"), ("Meter", info.meter or "—"),
               ("Started (UTC)", _when(info.started)), ("Ended (UTC)", _when(info.ended)),
               ("Software", info.software), ("Results", str(info.results))]
    if info.reason:
        context.append(("Why", info.reason))
    data = ReportData(title=title, status=info.status, context=context)
    steps: dict[str, StepRow] = {}
    targets: dict[tuple[str, str], Target] = {}
    started = info.started
    for result in results:
        name = result.step or "—"
        row = steps.setdefault(name, StepRow(name, True))
        for check in result.checks:  # a step measuring both sensors names each in its checks
            row.checks.append(CheckRow(check.text, check.value, check.passed, check.skipped))
            row.passed = row.passed and not check.failed
            target = _target_of(check.text, name)
            if target is not None:
                targets.setdefault((name, check.text), target)
        q = result.quantities
        uv = None
        if "x" in q and "y" in q and -2 * q["x"] + 12 * q["y"] + 3 > 0:
            uv = uv_prime(q["x"], q["y"])
        elif "ud" in q and "vd" in q:
            uv = (q["ud"], q["vd"])
        if uv is not None:
            data.points.append((name, *uv))
        if "Lv" in q and isinstance(result.time, datetime) and isinstance(started, datetime):
            data.luminance.append(((result.time - started).total_seconds(), q["Lv"], name))
        if result.kind in ("waveform", "colour_waveform"):
            arrays = result.arrays
            # Every figure the store keeps of the waveform, the familiar ones by name first.
            figures: dict[str, float | str] = {label: q[key] for key, label in FIGURE_NAMES.items() if key in q}
            figures.update({key: value for key, value in q.items() if key not in FIGURE_NAMES})
            if result.flicker is not None:
                figures.update(flicker_figures(result.flicker))
            data.waveforms.append(WaveformFigure(
                name if not result.sensor else f"{name} ({result.sensor})", arrays.get("t", ()), arrays.get("Lv", ()),
                arrays.get("spectrum_freq", ()), arrays.get("spectrum_level", ()), figures))
        if result.note:
            row.notes.append(result.note)
    # A step that could not be done failed the run with its reason ("step 'name': ..."), and may
    # have left no result.
    failed_step = re.match(r"step '(.+?)': ", info.reason or "")
    if failed_step is not None:
        row = steps.setdefault(failed_step.group(1), StepRow(failed_step.group(1), False))
        row.passed = False
        row.notes.append(str(info.reason))
    data.steps = list(steps.values())
    data.targets = list(targets.values())
    return data


def write(store: Any, run_id: str, path: str) -> None:
    """Write the report of a stored run to `path`."""
    page = render(from_store(store, run_id))
    with open(path, "w", encoding="utf-8") as file:
        file.write(page)
