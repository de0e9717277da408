"""The flicker figures in the tool: `vorel2 waveform` prints them (table, CSV, JSON) and draws
them (the waveform picture, the IEEE 1789 chart); `vorel2 flicker FILE` computes them from a
saved waveform."""

from __future__ import annotations

import csv
import io
import json
import math
from collections.abc import Callable
from pathlib import Path

import numpy as np
import pytest

from conftest import ToolRun
from vorel2.cli.errors import EXIT_OK, EXIT_USAGE
from support import png_size
from vorel2.sim import SimulatedInstrument

Tool = Callable[..., ToolRun]

DISPLAY_240 = {"flicker_freq": 240.0, "flicker_depth": (0.1,)}
"""A panel dimmed by PWM at 240 Hz: 10 % ripple on 120 cd/m2."""


def fields(run: ToolRun) -> dict[str, str]:
    pairs = (line.split("  ", 1) for line in run.out.splitlines())
    return {name.strip(): value.strip() for name, value in pairs}


def warnings(run: ToolRun) -> list[str]:
    return [line.removeprefix("vorel2: warning: ") for line in run.err.splitlines()
            if line.startswith("vorel2: warning: ")]


def test_waveform_prints_the_figures_of_a_240_hz_display_without_a_warning(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.configure(**DISPLAY_240)
    run = tool("--port", str(sim.path), "waveform")
    assert run.status == EXIT_OK, run.err
    table = fields(run)
    assert table["fundamental"].startswith("240.0")
    assert table["IEEE 1789"] == "low risk"
    assert float(table["percent flicker"].split()[0]) == pytest.approx(10.0, abs=0.5)
    assert "whole periods" in table["flicker index"]
    assert table["PstLM"] == "none"  # 1.3 s of waveform
    assert warnings(run) == []

    run = tool("--port", str(sim.path), "waveform", "--format", "json")
    figures = json.loads(run.out)["flicker"]
    assert figures["fundamental_Hz"] == pytest.approx(240.0, abs=0.1)
    assert figures["flicker_index"] == pytest.approx(0.1 / math.pi, rel=0.05)
    assert figures["pst_lm"] is None and "30.0 s" in figures["note"]

    run = tool("--port", str(sim.path), "waveform", "--format", "csv")
    header, row = list(csv.reader(io.StringIO(run.out)))
    values = dict(zip(header, row))
    assert values["ieee1789"] == "low risk" and values["pst_lm"] == ""
    assert float(values["svm"]) == pytest.approx(figures["svm"], rel=1e-2)  # another capture


def test_a_1400_hz_display_on_a_3072_hz_capture_warns_of_folding(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.configure(flicker_freq=1400.0, flicker_depth=(0.1,))
    run = tool("--port", str(sim.path), "waveform", "--xylv", "--format", "json")
    assert run.status == EXIT_OK, run.err
    assert json.loads(run.out)["flicker_freq_Hz"] == pytest.approx(1400.0, abs=1.0)
    [warning] = warnings(run)
    assert "a strong component at 1400.0 Hz" in warning and "top fifth below the Nyquist frequency 1536.0 Hz" in warning
    assert "a smaller --step" in warning


def test_flicker_reads_the_tools_own_csv(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    sim.configure(**DISPLAY_240)
    saved = tmp_path / "wave.csv"
    run = tool("--port", str(sim.path), "waveform", "--csv", str(saved), "--format", "json")
    captured = json.loads(run.out)["flicker"]
    run = tool("flicker", str(saved), "--format", "json")
    assert run.status == EXIT_OK, run.err
    figures = json.loads(run.out)["flicker"]
    for name in ("percent_flicker_pct", "flicker_index", "fundamental_Hz", "svm", "jeita_dB"):
        assert figures[name] == pytest.approx(captured[name], rel=1e-4), name
    assert figures["ieee1789"] == captured["ieee1789"]


@pytest.mark.parametrize("header", ["", "t,L\n", "time_s,Lv\n"], ids=["bare", "own-names", "tool-names"])
def test_flicker_reads_two_columns(tool: Tool, tmp_path: Path, header: str) -> None:
    rate = 2000.0
    t = np.arange(4000) / rate
    lv = 50 + 5 * np.sin(2 * np.pi * 100 * t)
    path = tmp_path / "two.csv"
    path.write_text(header + "".join(f"{a!r},{b!r}\n" for a, b in zip(t.tolist(), lv.tolist())))
    run = tool("flicker", str(path))
    assert run.status == EXIT_OK, run.err
    table = fields(run)
    assert table["fundamental"].startswith("100.0")
    assert table["IEEE 1789"] == "beyond low risk"  # 10 % at 100 Hz: over 0.08 f = 8 %


@pytest.mark.parametrize(("text", "message"), [
    ("t,L\n0,1\n0.001,x\n", "line 3: 'x' is not a number"),
    ("0,1\n0.001,2\n0.005,3\n", "not evenly spaced"),
    ("0,1\n", "two at least"),
    ("0,1\n0.001\n", "a time without a luminance"),
    ("0,-1\n0.001,2\n0.002,3\n0.003,4\n", "negative"),
], ids=["not-a-number", "uneven", "one-sample", "missing-cell", "negative"])
def test_flicker_refuses_files_it_cannot_judge(tool: Tool, tmp_path: Path, text: str, message: str) -> None:
    path = tmp_path / "bad.csv"
    path.write_text(text)
    run = tool("flicker", str(path))
    assert run.status == EXIT_USAGE
    assert message in run.err


def test_pictures_are_drawn(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    sim.configure(**DISPLAY_240)
    plot, chart = tmp_path / "wave.png", tmp_path / "chart.png"
    run = tool("--port", str(sim.path), "waveform", "--plot", str(plot), "--chart", str(chart))
    assert run.status == EXIT_OK, run.err
    assert png_size(plot) == (1000, 700)
    assert png_size(chart) == (1000, 700)

    saved, again = tmp_path / "two.csv", tmp_path / "again.png"
    saved.write_text("".join(f"{i / 1000!r},{100 + (i % 10 < 3)!r}\n" for i in range(3000)))
    run = tool("flicker", str(saved), "--chart", str(again))
    assert run.status == EXIT_OK, run.err
    assert png_size(again) == (1000, 700)
