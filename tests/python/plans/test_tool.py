"""The tool's commands for runs: log, check (with JUnit and several meters) and report."""

from __future__ import annotations

import csv
import io
import json
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

import junitparser
import pytest

from vorel2 import Store
from vorel2.cli.runs import duration
from vorel2.sim import Rule, SimulatedInstrument

PLAN = """
name = "white point"

[[steps]]
name = "white"
mode = 0
limits = [{ quantity = "Lv", min = LOW, max = 130 }, { target = { x = 0.3127, y = 0.3290 }, radius = 0.01 }]

[[steps]]
name = "flicker"
measure = "waveform"
samples = 256
limits = [{ quantity = "Lv_ave", min = 100, max = 140 }]
"""


def write_plan(tmp_path: Path, low: float = 110.0, text: str = PLAN) -> Path:
    path = tmp_path / "plan.toml"
    path.write_text(text.replace("LOW", str(low)), encoding="utf-8")
    return path


@pytest.mark.parametrize(("text", "seconds"), [("2s", 2.0), ("500ms", 0.5), ("1.5", 1.5), ("10m", 600.0),
                                               ("2min", 120.0), ("1h", 3600.0)])
def test_durations(text: str, seconds: float) -> None:
    assert duration(text) == seconds


@pytest.mark.parametrize("text", ["", "2 days", "-1s", "s", "1e999s"])
def test_a_duration_that_is_none_is_refused(text: str) -> None:
    import argparse

    with pytest.raises(argparse.ArgumentTypeError):
        duration(text)


def test_check_passes_stores_and_writes_junit(sim: SimulatedInstrument, tool: Callable[..., Any],
                                              tmp_path: Path) -> None:
    db, xml = tmp_path / "runs.sqlite", tmp_path / "out.xml"
    done = tool("check", str(write_plan(tmp_path)), "--port", sim.path, "--unit", "SN123", "--db", str(db),
                "--junit", str(xml), "--station", "line1")
    assert done.status == 0, done.err
    lines = done.out.splitlines()
    assert [line.split()[:2] for line in lines] == [["PASS", "white"], ["PASS", "flicker"]]
    with Store(str(db)) as store:
        [run] = store.runs(unit="SN123")
        assert (run.status, run.station, run.plan) == ("passed", "line1", "white point")
        results = store.results(run.id)
        assert [(r.step, r.kind) for r in results] == [("white", "measurement"), ("flicker", "waveform")]
        assert [c.passed for c in results[0].checks] == [True, True]
    [suite] = list(junitparser.JUnitXml.fromfile(str(xml)))
    assert (suite.tests, suite.failures, suite.errors) == (2, 0, 0)


def test_check_fails_with_status_1_naming_the_limit(sim: SimulatedInstrument, tool: Callable[..., Any],
                                                    tmp_path: Path) -> None:
    db = tmp_path / "runs.sqlite"
    done = tool("check", str(write_plan(tmp_path, low=125.0)), "--port", sim.path, "--unit", "SN1", "--db", str(db))
    assert done.status == 1
    assert done.out.splitlines()[0].startswith("FAIL  white  (✗ Lv in [125, 130] cd/m²: 120")
    with Store(str(db)) as store:
        [run] = store.runs()
        assert run.status == "failed"


def test_several_meters_at_once(instruments: list[SimulatedInstrument], tool: Callable[..., Any],
                                tmp_path: Path) -> None:
    first, second, _ = instruments
    second.configure(shown_colour=(0.3127, 0.3290, 105.0))  # below the white step's 110, not the flicker's 100
    db, xml = tmp_path / "runs.sqlite", tmp_path / "out.xml"
    done = tool("check", str(write_plan(tmp_path)), "--port", first.path, "--unit", "A1", "--port", second.path,
                "--unit", "B2", "--db", str(db), "--junit", str(xml))
    assert done.status == 1
    lines = sorted(done.out.splitlines())
    assert [line.split()[:3] for line in lines if "white" in line] == [["[A1]", "PASS", "white"],
                                                                      ["[B2]", "FAIL", "white"]]
    with Store(str(db)) as store:
        assert sorted((r.unit, r.status) for r in store.runs()) == [("A1", "passed"), ("B2", "failed")]
    suites = {s.name: s for s in junitparser.JUnitXml.fromfile(str(xml))}
    assert (suites["white point [A1]"].failures, suites["white point [B2]"].failures) == (0, 1)


def test_a_step_the_instrument_refuses_is_an_error(sim: SimulatedInstrument, tool: Callable[..., Any],
                                                   tmp_path: Path) -> None:
    sim.script([Rule("MES,1", "ER10")])
    done = tool("check", str(write_plan(tmp_path)), "--port", sim.path, "--db", str(tmp_path / "r.sqlite"))
    assert done.status == 1
    assert done.out.splitlines()[0].startswith("ERROR white: ")


def test_the_operator_is_asked_and_a_closed_input_fails_the_step(sim: SimulatedInstrument, tool: Callable[..., Any],
                                                                  tmp_path: Path,
                                                                  monkeypatch: pytest.MonkeyPatch) -> None:
    text = '[[steps]]\nname = "shown"\nprompt = "Show white"\nlimits = [{ quantity = "Lv", max = 1000 }]\n'
    plan = write_plan(tmp_path, text=text)
    monkeypatch.setattr(sys, "stdin", io.StringIO("\n"))
    done = tool("check", str(plan), "--port", sim.path, "--db", str(tmp_path / "r.sqlite"))
    assert done.status == 0 and "Show white — press Enter" in done.err
    monkeypatch.setattr(sys, "stdin", io.StringIO(""))
    done = tool("check", str(plan), "--port", sim.path, "--db", str(tmp_path / "r.sqlite"))
    assert done.status == 1 and "standard input is closed" in done.out


@pytest.mark.parametrize(("argv", "message"), [
    (["check", "missing.toml", "--port", "sim"], "cannot read the plan"),
    (["check", "PLAN", "--port", "/dev/ttyUSB7", "--port", "/dev/ttyUSB7"], "a port is given twice"),
    (["check", "PLAN", "--port", "a", "--port", "b", "--unit", "A"], "one --unit per --port"),
    (["check", "PLAN"], "no port given"),
    (["log", "--port", "sim", "--count", "0"], "must be at least 1"),
    (["log", "--port", "sim", "--for", "0s"], "must be longer than 0"),
    (["log", "--port", "sim", "--every", "soon"], "not a duration"),
])
def test_a_command_refuses_before_measuring(tool: Callable[..., Any], tmp_path: Path, argv: list[str],
                                        message: str) -> None:
    plan = str(write_plan(tmp_path))
    done = tool(*[plan if a == "PLAN" else a for a in argv])
    assert done.status == 2 and message in done.err


def test_log_records_a_series_in_plain_lines(sim: SimulatedInstrument, tool: Callable[..., Any],
                                             tmp_path: Path) -> None:
    db = tmp_path / "runs.sqlite"
    done = tool("log", "--port", sim.path, "--every", "50ms", "--count", "3", "--db", str(db), "--unit", "P1")
    assert done.status == 0, done.err
    header, *rows = done.out.splitlines()
    assert header == "time_utc,elapsed_s,x,y,Lv,X,Y,Z"
    assert len(rows) == 3
    with Store(str(db)) as store:
        [run] = store.runs(unit="P1")
        assert run.results == 3 and run.status == "passed"
        assert [r.step for r in store.results(run.id)] == ["log"] * 3


def test_report_of_the_last_run(sim: SimulatedInstrument, tool: Callable[..., Any], tmp_path: Path) -> None:
    db = tmp_path / "runs.sqlite"
    assert tool("check", str(write_plan(tmp_path)), "--port", sim.path, "--unit", "R1", "--db", str(db)).status == 0
    page = tmp_path / "report.html"
    done = tool("report", "last", "--db", str(db), "-o", str(page))
    assert done.status == 0, done.err
    text = page.read_text(encoding="utf-8")
    assert "white point — R1" in text and 'class="chromaticity target"' in text and 'class="spectrum"' in text
    assert tool("report", "nosuchrun", "--db", str(db)).status == 2


def test_the_live_view_shows_latest_min_max_and_trend() -> None:
    from vorel2 import Measurement
    from vorel2.cli.runs import _LogView

    out = io.StringIO()
    with _LogView(out, live=True, every=2.0, run_id="0123456789") as view:
        for lv in (100.0, 104.0, 98.0):
            view.add(Measurement(mode=0, x=0.31, y=0.33, Lv=lv))
    shown = out.getvalue()
    assert "3 measurements every 2 s" in shown and "run 01234567: Ctrl-C ends it" in shown
    row = next(line for line in shown.splitlines() if "Lv (cd/m²)" in line)
    assert [cell.strip() for cell in row.split("│")[1:5]] == ["Lv (cd/m²)", "98", "98", "104"]
    assert "▃█▁" in row  # 100, 104, 98 between 98 and 104


@pytest.fixture
def two_runs(sim: SimulatedInstrument, tool: Callable[..., Any], tmp_path: Path) -> Path:
    """A store with a passed run of unit P1 and a failed one of unit F1."""
    db = tmp_path / "runs.sqlite"
    assert tool("check", str(write_plan(tmp_path)), "--port", sim.path, "--unit", "P1", "--db", str(db)).status == 0
    assert tool("check", str(write_plan(tmp_path, low=125.0)), "--port", sim.path, "--unit", "F1",
                "--db", str(db)).status == 1
    return db


def test_runs_list_and_show(two_runs: Path, tool: Callable[..., Any]) -> None:
    listed = tool("runs", "list", "--db", str(two_runs))
    assert listed.status == 0
    header, rule, *rows = listed.out.splitlines()
    assert header.split() == ["run", "started", "(UTC)", "unit", "station", "plan", "status", "results"]
    assert [row.split()[2:] for row in rows] == [["P1", "white", "point", "passed", "2"],
                                                 ["F1", "white", "point", "failed", "2"]]
    as_json = json.loads(tool("runs", "list", "--db", str(two_runs), "--unit", "F1", "--format", "json").out)
    assert [(r["unit"], r["status"], r["results"]) for r in as_json] == [("F1", "failed", 2)]
    shown = tool("runs", "show", as_json[0]["id"][:8], "--db", str(two_runs))
    assert shown.status == 0
    assert "status:    failed" in shown.out
    assert "FAIL Lv in [125, 130] cd/m²" in shown.out
    assert "percent flicker " in shown.out and "IEEE 1789 " in shown.out  # the capture's figures
    detail = json.loads(tool("runs", "show", "last", "--db", str(two_runs), "--format", "json").out)
    assert [r["step"] for r in detail["results"]] == ["white", "flicker"]
    assert detail["results"][0]["checks"][0]["passed"] is False
    assert detail["results"][0]["flicker"] is None and detail["results"][1]["flicker"]["percent_flicker"] > 0


@pytest.mark.parametrize("suffix", ["csv", "json"])
def test_runs_export(two_runs: Path, tool: Callable[..., Any], tmp_path: Path, suffix: str) -> None:
    path = tmp_path / f"all.{suffix}"
    done = tool("runs", "export", "--db", str(two_runs), "-o", str(path))
    assert done.status == 0, done.err
    if suffix == "json":
        records = json.loads(path.read_text(encoding="utf-8"))
        assert [(r["unit"], r["step"]) for r in records] == [("P1", "white"), ("P1", "flicker"),
                                                            ("F1", "white"), ("F1", "flicker")]
        assert records[0]["flicker"] is None and records[1]["flicker"]["ieee1789"]
        return
    with path.open(encoding="utf-8", newline="") as file:
        rows = list(csv.DictReader(file))
    assert [(r["unit"], r["step"], r["kind"]) for r in rows] == [
        ("P1", "white", "measurement"), ("P1", "flicker", "waveform"), ("F1", "white", "measurement"),
        ("F1", "flicker", "waveform")]
    assert float(rows[0]["Lv"]) == pytest.approx(120.0, abs=0.5) and rows[1]["Lv"] == ""
    assert rows[0]["failed_limits"] == "" and rows[2]["failed_limits"] == "Lv in [125, 130] cd/m²"
    assert rows[0]["flicker_percent"] == "" and float(rows[1]["flicker_percent"]) > 0 and rows[1]["flicker_ieee1789"]


@pytest.mark.parametrize(("argv", "message"), [
    (["runs", "show", "nosuch"], "no run 'nosuch'"),
    (["runs", "export", "-o", "OUT/x.txt"], "cannot tell the format"),
    (["runs", "list", "--since", "yesterday"], "not a time"),
])
def test_runs_refusals(two_runs: Path, tool: Callable[..., Any], tmp_path: Path, argv: list[str],
                       message: str) -> None:
    done = tool(*[a.replace("OUT", str(tmp_path)) for a in argv], "--db", str(two_runs))
    assert done.status == 2 and message in done.err


def test_a_store_that_cannot_be_opened_is_said_in_a_line(tool: Callable[..., Any], tmp_path: Path) -> None:
    not_a_store = tmp_path / "notes.sqlite"
    not_a_store.write_text("these are notes, not a database\n" * 100, encoding="utf-8")
    done = tool("runs", "list", "--db", str(not_a_store))
    assert done.status == 1
    assert done.err.startswith("vorel2: error: ") and len(done.err.splitlines()) == 1


def test_the_example_plan_passes_on_the_simulated_display(sim: SimulatedInstrument, tool: Callable[..., Any],
                                                         tmp_path: Path) -> None:
    example = Path(__file__).resolve().parents[3] / "examples" / "white_point.toml"
    done = tool("check", str(example), "--port", sim.path, "--unit", "SN123", "--db", str(tmp_path / "r.sqlite"))
    assert done.status == 0, done.out + done.err
    assert [line.split()[0] for line in done.out.splitlines()] == ["PASS"] * 4
