"""vorel2 demo: the tour against the simulated instrument, as tools/demo runs it."""

from __future__ import annotations

import csv
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

from conftest import ToolRun
from vorel2.cli.errors import EXIT_FAILED, EXIT_OK
from support import png_size
from vorel2.sim import Rule, SimulatedInstrument

Tool = Callable[..., ToolRun]


def test_the_tour(tool: Tool, tmp_path: Path) -> None:
    out = tmp_path / "out"
    run = tool("demo", "--out", str(out))
    assert run.status == EXIT_OK, run.out + run.err
    for heading in ("== The instrument and its settings", "== Spot measurements", "== Waveforms and flicker",
                    "== JEITA flicker", "== A test plan into a results store, and its report",
                    "== Calibration of a channel"):
        assert heading in run.out
    assert "FAILED" not in run.out
    assert f"Done. The pictures and CSV files are in {out}." in run.out
    # It says what it does before the long parts.
    assert run.out.index("Capturing 4096 luminance samples") < run.out.index("flicker peak")
    assert sorted(p.name for p in out.iterdir()) == [
        "colour-waveform.png", "ieee1789.png", "jeita.csv", "jeita.png", "report.html", "runs.sqlite", "waveform.csv",
        "waveform.png", "waveform.spectrum.csv"]
    # The plan passes on the simulated display, and its report says so.
    assert [line.split()[0] for line in run.out.splitlines() if line.startswith("   PASS") or
            line.startswith("   FAIL") or line.startswith("   ERROR")] == ["PASS"] * 3
    assert 'class="status passed"' in (out / "report.html").read_text(encoding="utf-8")
    for picture in ("waveform.png", "colour-waveform.png", "jeita.png", "ieee1789.png"):
        assert png_size(out / picture) == (1000, 700)
    with open(out / "waveform.csv", newline="") as file:
        assert len(list(csv.DictReader(line for line in file if not line.startswith("#")))) == 4096
    # After the calibration the four colours read true: the last table's "off by" column.
    after = run.out.split("measured again")[1].split("the channel is now named")[0]
    offsets = [float(line.split()[-2]) for line in after.splitlines()[3:7]]
    assert len(offsets) == 4 and all(abs(value) < 0.2 for value in offsets)


def test_the_tour_without_matplotlib(tool: Tool, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    run = tool("demo", "--out", str(tmp_path))
    assert run.status == EXIT_OK, run.out
    assert run.out.count("no pictures: plots need matplotlib") == 1
    assert "pip install 'pyVOREL2_cpp[plot]'" in run.out
    assert not list(tmp_path.glob("*.png"))
    assert "drew" not in run.out and "pictures and CSV files are in" not in run.out
    assert run.out.rstrip().endswith(f"Done. The CSV files are in {tmp_path}; no pictures were drawn "
                                     "(matplotlib is missing).")


def test_a_tour_that_fails_in_part_goes_on_and_says_so(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    sim.script([Rule(pattern=r"ACS,.*", reply="ER10")])
    run = tool("--port", str(sim.path), "demo", "--out", str(tmp_path))
    assert run.status == EXIT_FAILED
    assert "   FAILED: the JEITA measurement failed" in run.out
    assert "The tour ended with 1 failed part(s):" in run.out
    assert run.out.index("FAILED") < run.out.index("== Calibration of a channel")  # it went on
    assert "Left out on an instrument the tour did not start" in run.out  # a port given: no calibration
