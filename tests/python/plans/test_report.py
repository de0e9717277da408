"""The run's report: one self-contained page that a real browser shows without a complaint."""

from __future__ import annotations

import io
import math
import re
from html.parser import HTMLParser
from pathlib import Path
from typing import Any

import numpy as np
import pytest

from vorel2 import Meter, Store
from vorel2.runs.execute import Unheard, run_plan
from vorel2.runs.limits import uv_prime
from vorel2.runs.plan import parse
from vorel2.runs.report import (
    MAX_PLOT_POINTS,
    CheckRow,
    ReportData,
    StepRow,
    Target,
    WaveformFigure,
    render,
)
from vorel2.runs.report import from_store
from vorel2.runs.report import write as write_report
from vorel2.sim import Rule, SimulatedInstrument


def sample_data(samples: int = 4096) -> ReportData:
    u, v = uv_prime(0.3127, 0.3290)
    t = np.arange(samples) / 2048.0
    lv = 120 + 12 * np.sin(2 * math.pi * 30 * t)
    freq = np.linspace(0.5, 200, 400)
    level = -80 + 57 * np.exp(-((freq - 30) ** 2) / 2)
    return ReportData(
        title="Panel white point — SN123",
        status="failed",
        context=[("Run", "0b7c…"), ("Unit", "SN123"), ("Station", "line1 <st3>"), ("Plan", "white.toml")],
        steps=[StepRow("white", True, [CheckRow("Lv in [95, 105] cd/m²", 100.2, True)]),
               StepRow("red", False, [CheckRow("Δu′v′ to x, y (0.64, 0.33) ≤ 0.005", 0.0071, False)]),
               StepRow("flicker", True, [], ["flicker.percent ≤ 5%: not evaluated"])],
        points=[("white", u + 0.001, v - 0.002), ("red", 0.45, 0.52)],
        targets=[Target(u, v, 0.005, "x, y (0.3127, 0.329)", "white"), Target(0.4507, 0.5229, 0.005, "u′v′ (0.4507, 0.5229)", "red")],
        luminance=[(0.0, 100.2, "white"), (1.5, 100.4, "white"), (3.0, 21.0, "red")],
        waveforms=[WaveformFigure("flicker", t, lv, freq, level, {"peak, Hz": 30.0, "peak, dB": -23.0})],
    )


class _Tags(HTMLParser):
    def __init__(self) -> None:
        super().__init__()
        self.links: list[str] = []
        self.tags: list[str] = []

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        self.tags.append(tag)
        self.links += [value or "" for name, value in attrs if name in ("src", "href")]


def test_the_page_needs_nothing_from_outside_and_escapes_what_it_shows() -> None:
    page = render(sample_data())
    tags = _Tags()
    tags.feed(page)
    assert tags.links == []  # no script, style sheet or picture fetched from anywhere
    assert "script" not in tags.tags
    assert "line1 &lt;st3&gt;" in page
    assert tags.tags.count("svg") == 6  # the diagram, one around each target, Lv over time, a waveform, its spectrum


def test_a_long_waveform_is_drawn_from_its_extremes() -> None:
    data = sample_data(samples=131072)
    page = render(data)
    polylines = re.findall(r'<polyline[^>]*points="([^"]*)"', page)
    assert max(len(points.split()) for points in polylines) <= MAX_PLOT_POINTS + 2
    assert len(page) < 400_000


def _non_blank(png: bytes) -> tuple[float, Any]:
    from matplotlib import image

    pixels = image.imread(io.BytesIO(png), format="png")[..., :3]
    return float(pixels.std()), pixels


def open_page(browser: Any, path: Path) -> Any:
    """The page at `path` in the browser, checked to have loaded without a complaint and without
    asking for anything but itself."""
    page = browser.new_page(viewport={"width": 1200, "height": 900})
    complaints: list[str] = []
    requests: list[str] = []
    page.on("console", lambda message: complaints.append(message.text) if message.type in ("error", "warning") else None)
    page.on("pageerror", lambda error: complaints.append(str(error)))
    page.on("request", lambda request: requests.append(request.url))
    page.goto(path.as_uri())
    page.wait_for_load_state("load")
    assert complaints == []
    assert requests == [path.as_uri()]
    return page


def test_the_report_shows_in_a_browser(browser: Any, tmp_path: Path) -> None:
    path = tmp_path / "report.html"
    path.write_text(render(sample_data()), encoding="utf-8")
    page = open_page(browser, path)
    assert page.title() == "Panel white point — SN123"
    assert page.locator("#status").inner_text() == "failed"
    assert page.locator("tr.step").count() == 3
    assert page.locator("tr.step .fail").count() >= 1
    assert page.locator("svg.chromaticity circle.tolerance").count() == 6  # two targets in three diagrams
    assert page.locator("svg.chromaticity circle.point").count() == 6
    assert page.locator("section.waveform svg.spectrum").count() == 1
    for selector in ("svg.chromaticity.whole", "svg.luminance", "svg.samples", "svg.spectrum"):
        box = page.locator(selector).bounding_box()
        assert box is not None and box["width"] > 200 and box["height"] > 200, selector
        spread, pixels = _non_blank(page.locator(selector).screenshot())
        assert spread > 0.05, f"{selector} looks blank"
    # Each diagram around a target shows its tolerance circle in green, large enough to see.
    assert page.locator("svg.chromaticity.target").count() == 2
    for diagram in page.locator("svg.chromaticity.target").all():
        _, pixels = _non_blank(diagram.screenshot())
        green = (pixels[..., 1] > 0.5) & (pixels[..., 0] < 0.4) & (pixels[..., 2] < 0.4)
        assert green.sum() > 200
    page.screenshot(path=str(tmp_path / "report.png"), full_page=True)
    page.close()


PLAN = """
name = "stored plan"

[[steps]]
name = "white"
mode = 0
limits = [{ quantity = "Lv", min = 100, max = 140 }, { target = { x = 0.3127, y = 0.3290 }, radius = 0.004 }]

[[steps]]
name = "red"
mode = 0
prompt = "Show red"
limits = [{ target = { x = 0.64, y = 0.33 }, radius = 0.004 }]

[[steps]]
name = "flicker"
measure = "waveform"
samples = 1024
limits = [{ quantity = "peak_level", max = -20 }]
"""


def test_a_stored_runs_report_shows_in_a_browser(browser: Any, sim: SimulatedInstrument, tmp_path: Path) -> None:
    plan = parse(PLAN)

    def show_red(prompt: str) -> None:  # the operator puts up a red that misses its target
        sim.configure(shown_colour=(0.66, 0.32, 25.0))

    with Store(str(tmp_path / "runs.sqlite")) as store:
        with Meter(sim.path) as meter, store.run(Unheard(meter), unit="SN9", plan=plan.name) as run:
            outcomes = run_plan(meter, plan, run, show_red)
        assert [o.passed for o in outcomes] == [True, False, True]
        path = tmp_path / "report.html"
        write_report(store, run.id, str(path))
    page = open_page(browser, path)
    assert page.title() == "stored plan — SN9"
    assert page.locator("#status").inner_text() == "failed"
    assert [row.locator("td").first.inner_text() for row in page.locator("tr.step").all()] == ["white", "red", "flicker"]
    assert page.locator("tr.step .fail").count() >= 1
    assert page.locator("svg.chromaticity.target").count() == 2
    assert page.locator("svg.luminance circle").count() == 2
    assert page.locator("section.waveform svg.samples").count() == 1
    # The capture's flicker figures as the store keeps them.
    figures = dict(zip(page.locator("section.waveform table.figures th").all_inner_texts(),
                       page.locator("section.waveform table.figures td").all_inner_texts()))
    assert figures["percent flicker"].endswith(" %") and float(figures["percent flicker"][:-2]) > 0
    assert figures["IEEE 1789"] in ("no observable effect", "low risk", "beyond low risk", "exempt")
    assert figures["fundamental"].split()[1] == "Hz,"
    spread, _ = _non_blank(page.locator("section.waveform svg.spectrum").screenshot())
    assert spread > 0.05
    page.close()


def test_a_step_that_could_not_be_done_shows_as_failed(sim: SimulatedInstrument, tmp_path: Path) -> None:
    plan = parse('[[steps]]\nname = "white"\n\n[[steps]]\nname = "jeita"\nmeasure = "jeita"\n')
    sim.script([Rule(pattern=r"ACS,.*", reply="ER10")])
    with Store(str(tmp_path / "runs.sqlite")) as store:
        with Meter(sim.path) as meter, store.run(Unheard(meter), unit="SN1", plan=plan.name) as run:
            run_plan(meter, plan, run, lambda prompt: None)
        data = from_store(store, run.id)
    assert data.status == "failed"
    assert [(step.name, step.passed) for step in data.steps] == [("white", True), ("jeita", False)]
    assert "ER10" in data.steps[1].notes[0]


def test_a_skipped_limit_is_stored_and_shown_with_its_reason(tmp_path: Path) -> None:
    from vorel2 import Measurement
    from vorel2.runs.limits import RangeLimit, evaluate

    cct = Measurement(mode=1, tcp=6500.0, duv=0.001, Lv=120.0)
    limits = (RangeLimit("Lv", 100.0, 140.0), RangeLimit("x", 0.30, 0.32))
    with Store(str(tmp_path / "runs.sqlite")) as store:
        with store.run(unit="SN2", plan="p") as run:
            run.record(cct, step="cct", checks=evaluate(limits, cct))
        [kept] = store.results(run.id)
        info = store.run_info(run.id)
        data = from_store(store, run.id)
    assert [(c.text, c.passed, c.skipped) for c in kept.checks] == [
        ("Lv in [100, 140] cd/m²", True, ""), ("x in [0.3, 0.32]", False, "mode 1 did not report x")]
    assert kept.passed is True and info.status == "passed"
    [step] = data.steps
    assert step.passed and step.checks[1].skipped == "mode 1 did not report x"
    assert "x in [0.3, 0.32]: <span class=\"note\">skipped, mode 1 did not report x</span>" in render(data)
