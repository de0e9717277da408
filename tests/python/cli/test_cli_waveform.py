"""vorel2 waveform and vorel2 jeita against the simulated display (120 cd/m2, flickering at
30 Hz with an amplitude of 12 cd/m2 and two harmonics)."""

from __future__ import annotations

import csv
import json
import math
import re
import sys
from collections.abc import Callable
from pathlib import Path

import numpy as np
import pytest

from conftest import ToolRun
from vorel2.cli import measure
from vorel2.cli.errors import EXIT_FAILED, EXIT_OK, EXIT_USAGE
from support import png_size
from vorel2.readings import Jeita, Spectrum
from vorel2.sim import DEFAULT_IDENTIFIER, Rule, SimulatedInstrument

Tool = Callable[..., ToolRun]

FUNDAMENTAL_DB = 20 * math.log10(12 / 120) - 10 * math.log10(2)
"""Flicker level of the display's 30 Hz fundamental: -23.01 dB."""
JEITA_WEIGHT_30HZ = -3.0011759


def read_csv(path: Path) -> list[dict[str, str]]:
    """The rows of a table the tool wrote, after its "# name: value" lines."""
    with open(path, newline="") as file:
        return list(csv.DictReader(line for line in file if not line.startswith("#")))


def header(path: Path) -> dict[str, str]:
    """The "# name: value" lines before a table."""
    with open(path, encoding="utf-8") as file:
        pairs = [line[1:].strip().partition(":") for line in file if line.startswith("#")]
    return {name.strip(): value.strip() for name, _, value in pairs}


def spectrum_of(path: Path) -> Path:
    return path.with_name(path.stem + ".spectrum.csv")


PEAK_LINE = re.compile(r"(-?[\d.]+) dB at ([\d.]+) Hz \(interpolated; strongest bin ([\d.]+) Hz\)")
"""The table's flicker peak: the level, the refined frequency, the strongest bin's frequency."""


def bins(path: Path) -> list[tuple[float, float]]:
    """The spectrum's bins written beside the CSV of a waveform: frequency and level."""
    return [(float(r["freq_Hz"]), float(r["level_dB"])) for r in read_csv(spectrum_of(path))]


def test_luminance_waveform(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    csv_path, png_path = tmp_path / "wave.csv", tmp_path / "wave.png"
    run = tool("--port", str(sim.path), "waveform", "--csv", str(csv_path), "--plot", str(png_path))
    assert run.status == EXIT_OK, run.err
    assert re.search(r"Capturing a luminance waveform of 4096 samples, step 1: about \d+ s, at most \d+ min", run.err)
    fields = dict(re.split(r"\s{2,}", line, maxsplit=1) for line in run.out.splitlines())
    assert fields["samples"] == "4096 at 3072.0 Hz (1.333 s)"
    assert float(fields["Lv mean"].split()[0]) == pytest.approx(120.0, abs=0.05)
    peak = PEAK_LINE.fullmatch(fields["flicker peak"])
    assert peak is not None, fields["flicker peak"]
    level, freq = float(peak[1]), float(peak[2])
    assert level == pytest.approx(FUNDAMENTAL_DB, abs=0.1) and freq == pytest.approx(30.0, abs=0.4)

    rows = read_csv(csv_path)
    assert list(rows[0]) == ["t_s", "Lv", "weighted_Lv"]  # the library's own table
    assert len(rows) == 4096
    assert [r["t_s"] for r in rows[:3]] == ["0.0", "0.00032552084", "0.0006510417"]  # single precision, no noise
    assert header(csv_path)["identifier"] == DEFAULT_IDENTIFIER
    lv = [float(r["Lv"]) for r in rows]
    assert sum(lv) / len(lv) == pytest.approx(120.0, abs=0.05)
    assert max(lv) == pytest.approx(float(fields["Lv max"].split()[0]), abs=1e-3)
    weighted = [float(r["weighted_Lv"]) for r in rows]
    assert max(weighted) - min(weighted) < max(lv) - min(lv)  # the filter takes the ripple down
    spectrum = bins(csv_path)
    # the whole band, up to the Nyquist frequency 1536 Hz
    assert 1500.0 < spectrum[-1][0] < 1536.0 and len(spectrum) == int(fields["spectrum"].split()[0])
    assert max(spectrum, key=lambda point: point[1])[1] == pytest.approx(level, abs=0.01)

    assert png_size(png_path) == (1000, 700)
    assert png_path.stat().st_size > 30_000  # curves and text, not an empty canvas


def test_colour_waveform_as_json(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    csv_path = tmp_path / "colour.csv"
    run = tool("--port", str(sim.path), "waveform", "--xylv", "--samples", "1024", "--format", "json",
               "--csv", str(csv_path))
    assert run.status == EXIT_OK, run.err
    document = json.loads(run.out)
    assert document["kind"] == "xyLv" and document["samples"] == 1024
    assert document["sample_rate_Hz"] == pytest.approx(3072.0)
    assert document["Lv_ave"] == pytest.approx(120.0, abs=0.1)
    assert document["flicker_freq_Hz"] == pytest.approx(30.0, abs=1.6)  # bins 3 Hz apart
    rows = read_csv(csv_path)
    assert list(rows[0]) == ["t_s", "X", "Y", "Z", "x", "y", "Lv"]
    assert float(rows[10]["x"]) == pytest.approx(0.3127, abs=1e-4)
    assert float(rows[10]["Y"]) == pytest.approx(float(rows[10]["Lv"]))
    assert "JWA,1024,1" in sim.transcript()


@pytest.mark.parametrize("xylv", [False, True], ids=["Lv", "xyLv"])
def test_the_peak_is_the_same_in_table_csv_and_json(tool: Tool, sim: SimulatedInstrument, tmp_path: Path,
                                                    xylv: bool) -> None:
    # Each run is a capture of its own, so each format is held against the CSV of its run. The
    # display lies at 30.0 Hz, on a bin; noise and harmonics move the refined peak off it.
    kind = ["--xylv"] if xylv else []
    table_csv, json_csv = tmp_path / "table.csv", tmp_path / "json.csv"
    table = tool("--port", str(sim.path), "waveform", *kind, "--csv", str(table_csv))
    document = tool("--port", str(sim.path), "waveform", *kind, "--csv", str(json_csv), "--format", "json")
    assert table.status == document.status == EXIT_OK, table.err + document.err

    fields = dict(re.split(r"\s{2,}", line, maxsplit=1) for line in table.out.splitlines())
    peak = PEAK_LINE.fullmatch(fields["flicker peak"])
    assert peak is not None, fields["flicker peak"]
    written = header(table_csv)
    strongest = max(bins(table_csv), key=lambda point: point[1])
    assert peak[1] == f"{float(written['peak_level_dB']):.2f}" == f"{strongest[1]:.2f}"
    assert peak[2] == f"{float(written['peak_freq_Hz']):.2f}"  # the refined frequency, rounded
    assert peak[3] == f"{strongest[0]:.2f}" == "30.00"  # the bin, said to be one
    assert float(written["peak_freq_Hz"]) != strongest[0]

    written = header(json_csv)
    result = json.loads(document.out)
    # The same numbers; the document gives a value derived from single-precision samples to
    # seven digits, the file's header as it is.
    assert result["flicker_freq_Hz"] == float(format(float(written["peak_freq_Hz"]), ".7g"))
    assert result["flicker_max_dB"] == float(format(float(written["peak_level_dB"]), ".7g"))
    assert result["strongest_bin_freq_Hz"] == max(bins(json_csv), key=lambda point: point[1])[0] == 30.0


@pytest.mark.parametrize(("step", "rate"), [(1, 3000.0), (2, 1500.0)])
def test_chunked_capture_of_an_instrument_that_asks_for_it(tool: Tool, sim: SimulatedInstrument,
                                                          step: int, rate: float) -> None:
    sim.configure(waveform_probe="ER76")
    run = tool("--port", str(sim.path), "waveform", "--samples", "2048", "--step", str(step), "--format", "json")
    assert run.status == EXIT_OK, run.err
    document = json.loads(run.out)
    assert document["samples"] == 2048 and document["sample_rate_Hz"] == pytest.approx(rate)
    assert f"WCS,0,0,11,{step},1" in sim.transcript()


def test_waveform_refused(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    sim.script([Rule("MDS,8", "ER10")])
    run = tool("--port", str(sim.path), "waveform", "--csv", str(tmp_path / "w.csv"), "--plot", str(tmp_path / "w.png"))
    assert run.status == EXIT_FAILED
    assert run.err.strip().splitlines()[-1] == ("vorel2: error: the waveform capture failed: the instrument answered "
                                                "'ER10' to 'MDS,8' (the instrument does not accept this value or "
                                                "command now)")
    assert run.out == "" and list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("command", [["waveform"], ["jeita"]])
def test_plots_without_matplotlib_are_refused_before_measuring(
        tool: Tool, sim: SimulatedInstrument, tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
        command: list[str]) -> None:
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    run = tool("--port", str(sim.path), *command, "--plot", str(tmp_path / "p.png"))
    assert run.status == EXIT_USAGE
    assert "pip install 'pyVOREL2_cpp[plot]'" in run.err
    assert sim.transcript() == []


# --- JEITA ------------------------------------------------------------------------------------------


def test_jeita(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    csv_path, png_path = tmp_path / "jeita.csv", tmp_path / "jeita.png"
    run = tool("--port", str(sim.path), "jeita", "--csv", str(csv_path), "--plot", str(png_path))
    assert run.status == EXIT_OK, run.err
    assert re.search(r"resolution of 1 Hz \(16 sample blocks\): about \d+ s, at most 3 min", run.err)
    match = re.match(r"JEITA\s+(-?[\d.]+) dB at ([\d.]+) Hz\n", run.out)
    assert match is not None, run.out
    assert float(match[1]) == pytest.approx(FUNDAMENTAL_DB + JEITA_WEIGHT_30HZ, abs=0.1)
    assert float(match[2]) == 30.0
    rows = read_csv(csv_path)
    freqs = [float(r["freq_Hz"]) for r in rows]
    assert freqs[0] > 0 and freqs[-1] <= 65.005
    assert all(b - a == pytest.approx(1.0) for a, b in zip(freqs, freqs[1:]))
    assert max(float(r["level_dB"]) for r in rows) == pytest.approx(float(match[1]), abs=0.01)
    assert png_size(png_path) == (1000, 700)
    assert [c for c in sim.transcript() if c.startswith("ACS")] == ["ACS,1.00,10"]


def test_jeita_at_a_finer_resolution_as_json(tool: Tool, sim: SimulatedInstrument) -> None:
    run = tool("--port", str(sim.path), "jeita", "--resolution", "0.5", "--format", "json")
    assert run.status == EXIT_OK, run.err
    document = json.loads(run.out)
    assert document["freq_interval_Hz"] == pytest.approx(0.5)
    assert document["peak_freq_Hz"] == pytest.approx(30.0)
    assert document["levels"] == round((document["freq_stop_Hz"] - document["freq_start_Hz"]) / 0.5) + 1
    assert document["freq_stop_Hz"] <= 65.005


def test_jeita_refused(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule(pattern=r"ACS,.*", reply="ER10")])
    run = tool("--port", str(sim.path), "jeita")
    assert run.status == EXIT_FAILED
    assert run.err.strip().splitlines()[-1] == ("vorel2: error: the JEITA measurement failed: the instrument "
                                                "answered 'ER10' to 'ACS,1.00,10' (the instrument does not accept "
                                                "this value or command now)")
    assert run.out == ""


# --- warnings where a result misleads ------------------------------------------------------------


def warnings(run: ToolRun) -> list[str]:
    return [line.removeprefix("vorel2: warning: ") for line in run.err.splitlines()
            if line.startswith("vorel2: warning: ")]


@pytest.mark.parametrize(("settings", "argv", "expected"), [
    ({}, ["--step", "7"], []),  # 219 Hz: the flicker band is covered, the 30 Hz peak far below
    ({}, ["--step", "8"],
     ["at 384.0 Hz the spectrum stops at the Nyquist frequency 192.0 Hz (sample rate / 2), short of the 200 Hz "
      "flicker band, and flicker above 192.0 Hz shows folded back at a false, lower frequency; --step 7 or less "
      "covers the band"]),
    ({"waveform_probe": "ER76"}, ["--step", "8"], ["the Nyquist frequency 187.5 Hz"]),
    # at 102.4 Hz the 60 Hz harmonic lands at 42.4 Hz, in the top fifth below the Nyquist frequency
    ({}, ["--step", "30", "--xylv"], ["the Nyquist frequency 51.2 Hz", "a strong component at 42.4 Hz"]),
    # 250 Hz flicker sampled at 438.9 Hz shows at 188.9 Hz, just under the Nyquist frequency
    ({"flicker_freq": 250.0, "flicker_depth": (0.1,)}, ["--step", "7"],
     ["a strong component at 188.9 Hz lies within the top fifth below the Nyquist frequency 219.4 Hz (sample "
      "rate 438.9 Hz / 2): it may be faster flicker folded back to a false, lower frequency; a higher sample "
      "rate tells (step 7: a smaller --step)"]),
    ({"waveform_probe": "ER76"}, ["--samples", "1000"],
     ["960 of the 1000 samples asked for came: the chunked capture reads whole chunks of 64 samples"]),
], ids=["step-7", "step-8", "step-8-chunked", "colour-step-30", "peak-near-nyquist", "chunks"])
def test_waveform_warnings(tool: Tool, sim: SimulatedInstrument, settings: dict[str, object], argv: list[str],
                           expected: list[str]) -> None:
    sim.configure(**settings)
    arguments = argv if "--samples" in argv else ["--samples", "1024", *argv]
    run = tool("--port", str(sim.path), "waveform", *arguments, "--format", "json")
    assert run.status == EXIT_OK, run.err
    assert json.loads(run.out)["samples"] > 0  # the result is there, with the warning beside it
    shown = warnings(run)
    assert len(shown) == len(expected)
    for line, piece in zip(shown, expected):
        assert piece in line


@pytest.mark.parametrize(("resolution", "expected"), [
    ("1", []),
    ("3.3", []),  # the spectrum starts at 19.8 Hz
    ("4", ["at a resolution of 4 Hz the weighted spectrum starts at 24.00 Hz: flicker below it, where the "
           "weighting is full (up to 20 Hz) and the eye most sensitive, is not measured, and the JEITA value may "
           "understate the flicker; a resolution of 3.3 Hz or finer starts it at 20 Hz or below"]),
    ("10", ["starts at 60.00 Hz"]),  # the display's 30 Hz flicker is not seen at all
])
def test_jeita_warnings(tool: Tool, sim: SimulatedInstrument, resolution: str, expected: list[str]) -> None:
    run = tool("--port", str(sim.path), "jeita", "--resolution", resolution)
    assert run.status == EXIT_OK, run.err
    assert run.out.startswith("JEITA")
    shown = warnings(run)
    assert len(shown) == len(expected)
    for line, piece in zip(shown, expected):
        assert piece in line


def test_a_jeita_spectrum_that_stops_short_of_65_hz() -> None:
    freq = 6.0 + np.arange(35.0)  # 6 to 40 Hz, as from an instrument that reports 40 Hz as its last
    result = Jeita(value=-30.0, freq=30.0, spectrum=Spectrum(freq, np.full(35, -40.0)), resolution=1.0)
    assert measure._jeita_warnings(result) == [
        "the weighted spectrum ends at 40.00 Hz, short of the weighting's band up to 65 Hz: flicker above "
        "40.00 Hz is not measured"]
