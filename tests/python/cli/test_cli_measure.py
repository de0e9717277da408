"""vorel2 measure against the simulated instrument: tables, CSV and JSON parsed back, series,
both sensors, and the failures."""

from __future__ import annotations

import csv
import io
import json
import re
from collections.abc import Callable

import pytest

from conftest import ToolRun
from vorel2.cli.errors import EXIT_FAILED, EXIT_OK, EXIT_USAGE
from vorel2.cli.output import MEASUREMENT_COLUMNS
from vorel2.sim import InstrumentModel, Rule, SimulatedInstrument

Tool = Callable[..., ToolRun]


def expected(sim: SimulatedInstrument, sensor: int = 0, **settings: object) -> dict[str, float]:
    """What the simulated instrument reports for a sensor, as it sends it."""
    model = InstrumentModel(**{**sim.settings(), **settings})
    reading = model.reading(sensor)
    assert reading is not None
    return reading


def vertical_table(text: str) -> dict[str, list[str]]:
    """quantity -> [value, ...] of a table listed down the page (header and rule skipped)."""
    return {line.split()[0]: line.split()[1:] for line in text.splitlines()[2:]}


def test_a_measurement_in_the_mode_the_instrument_is_in(tool: Tool, sim: SimulatedInstrument) -> None:
    run = tool("--port", str(sim.path), "measure")
    assert run.status == EXIT_OK, run.err
    table = vertical_table(run.out)
    assert list(table) == ["x", "y", "Lv", "X", "Y", "Z"]  # what mode 0 reports
    reading = expected(sim)
    assert float(table["x"][0]) == pytest.approx(reading["x"], abs=5e-5)
    assert float(table["y"][0]) == pytest.approx(reading["y"], abs=5e-5)
    assert table["Lv"] == [f"{reading['Lv']:.3f}", "cd/m²"]
    # The mode is read, not set: the first measurement does not switch the instrument to mode 0.
    # The sensor selection is read too: the reply's sensor letter must fit it.
    # Then the context of the result: identifier, channel, sync and speed (the speed answers as
    # the sync did: the identifier's answer confirms the repeated answer).
    assert sim.transcript() == ["TYP", "STR,0", "RPR", "STR,3", "CMR,11", "STR,1", "STR,7", "RPR", "STR,41", "MES,1"]


def test_mode_1_as_json(tool: Tool, sim: SimulatedInstrument) -> None:
    run = tool("--port", str(sim.path), "measure", "--mode", "1", "--format", "json")
    assert run.status == EXIT_OK, run.err
    [document] = json.loads(run.out)
    assert set(document) == set(MEASUREMENT_COLUMNS)
    assert document["ok"] is True and document["mode"] == 1 and document["n"] == 1
    reading = expected(sim, measure_mode=1)
    for name in ("X", "Y", "Z", "Lv", "tcp", "duv", "ud", "vd"):
        assert document[name] == pytest.approx(reading[name], rel=1e-6, abs=1e-6), name
    # R, G and B: CIE 1931 RGB from X, Y and Z, computed on the host.
    X, Y, Z = reading["X"], reading["Y"], reading["Z"]
    assert document["R"] == pytest.approx(0.4185 * X - 0.1587 * Y - 0.0828 * Z, rel=1e-5)
    assert document["G"] == pytest.approx(-0.0912 * X + 0.2524 * Y + 0.0157 * Z, rel=1e-5)
    assert document["B"] == pytest.approx(0.0009 * X - 0.0025 * Y + 0.1786 * Z, rel=1e-5)
    assert document["dt_ms"] >= 0 and document["error"] == ""
    assert sim.transcript() == ["TYP", "MDS,1", "RPR", "STR,3", "CMR,11", "STR,1", "STR,7", "RPR", "STR,41", "MES,1"]


@pytest.mark.parametrize(("mode", "shown"), [(6, ["flicker"]), (8, ["JEITA"])])
def test_tables_show_what_the_mode_reports(tool: Tool, sim: SimulatedInstrument, mode: int, shown: list[str]) -> None:
    sim.configure(measure_mode=mode)
    run = tool("--port", str(sim.path), "measure")
    assert run.status == EXIT_OK, run.err
    assert list(vertical_table(run.out)) == shown


def test_both_sensors_as_csv(tool: Tool, sim: SimulatedInstrument) -> None:
    both = InstrumentModel(**{**sim.settings(), "sensor": 2}).measure()
    sim.script([Rule("MES,1", both, delay=0.05)])  # what the instrument says, a little late
    run = tool("--port", str(sim.path), "measure", "--both", "--format", "csv")
    assert run.status == EXIT_OK, run.err
    rows = list(csv.DictReader(io.StringIO(run.out)))
    assert [r["sensor"] for r in rows] == ["inner", "outer"]
    assert [r["ok"] for r in rows] == ["1", "1"]
    assert float(rows[0]["Lv"]) == pytest.approx(expected(sim, 0)["Lv"])
    assert float(rows[1]["Lv"]) == pytest.approx(expected(sim, 1)["Lv"])
    assert rows[0]["dt_ms"] == rows[1]["dt_ms"]  # one exchange measured both
    assert int(rows[0]["dt_ms"]) >= 50
    assert "MAB,2" in sim.transcript()
    assert sim.settings()["sensor"] == 0  # the selection is put back


def test_a_series(tool: Tool, sim: SimulatedInstrument) -> None:
    run = tool("--port", str(sim.path), "measure", "--repeat", "3", "--interval", "0.2", "--format", "csv")
    assert run.status == EXIT_OK, run.err
    assert "Measuring 3 times, every 0.2 s" in run.err
    rows = list(csv.DictReader(io.StringIO(run.out)))
    assert [r["n"] for r in rows] == ["1", "2", "3"]
    starts = [float(r["elapsed_s"]) for r in rows]
    assert starts[0] < 0.2 and starts[1] >= 0.2 and starts[2] >= 0.4
    assert sim.transcript().count("MES,1") == 3


def test_a_series_table_has_a_row_per_measurement(tool: Tool, sim: SimulatedInstrument) -> None:
    run = tool("--port", str(sim.path), "measure", "--repeat", "2", "--interval", "0", "--both")
    assert run.status == EXIT_OK, run.err
    lines = run.out.splitlines()
    assert lines[0].split()[:5] == ["n", "t", "(s)", "sensor", "x"]
    assert [line.split()[0] for line in lines[2:]] == ["1", "1", "2", "2"]
    assert [line.split()[2] for line in lines[2:]] == ["inner", "outer", "inner", "outer"]
    assert all(line.endswith("ok") for line in lines[2:])


def test_refused_measurements(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.configure(refuse_measurement=True)
    run = tool("--port", str(sim.path), "measure")
    assert run.status == EXIT_FAILED
    assert run.err.strip().splitlines()[-1] == \
        "vorel2: error: the measurement failed: the instrument answered 'ER97' to 'MES,1' (measurement refused)"
    series = tool("--port", str(sim.path), "measure", "--repeat", "2", "--interval", "0", "--format", "json")
    assert series.status == EXIT_FAILED
    rows = json.loads(series.out)
    assert [d["ok"] for d in rows] == [False, False]  # the output stays whole
    assert [d["error"] for d in rows] == ["ER97: measurement refused"] * 2
    assert "(2 of 2 measurements failed)" in series.err


def test_a_measurement_without_a_reply(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule("MES,1", None)])
    run = tool("--port", str(sim.path), "measure", "--format", "json")
    assert run.status == EXIT_FAILED
    assert "no valid reply" in run.err
    assert json.loads(run.out)[0]["ok"] is False


def test_a_measurement_that_cannot_be_read(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule("MES,1", b"OK00,00,I,0.3127,0.3290,12\x7f0.0000,0.1978,0.4683")])
    run = tool("--port", str(sim.path), "measure", "--format", "json")
    assert run.status == EXIT_FAILED
    assert run.err.strip().splitlines()[-1] == (
        "vorel2: error: the measurement failed: no valid reply (Lv is not a number: '12\\x7f0.0000'; "
        "'MES,1' was answered 'OK00,00,I,0.3127,0.3290,12\\x7f0.0000,0.1978,0.4683')")
    row = json.loads(run.out)[0]
    assert row["ok"] is False and row["Lv"] is None  # not 12, nor a made-up 0: a failed row holds no values
    assert row["dt_ms"] is None
    assert row["error"] == "Lv is not a number: '12\\x7f0.0000'"


def test_outside_the_measurement_range_is_noted(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.configure(measure_mode=8, shown_colour=(0.3127, 0.3290, 9000.0))
    run = tool("--port", str(sim.path), "measure")
    assert run.status == EXIT_OK, run.err
    assert "vorel2: note: measurement 1: Outside of measurement range" in run.err


def test_a_mode_the_instrument_refuses(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule("MDS,7", "ER10")])
    run = tool("--port", str(sim.path), "measure", "--mode", "7")
    assert run.status == EXIT_FAILED
    assert run.err.strip().endswith("vorel2: error: the instrument refused measurement mode 7 (it answered ER10: "
                                    "the instrument does not accept this value or command now)")
    assert "MES,1" not in sim.transcript()


@pytest.mark.parametrize(("mode", "argv", "message"), [
    (6, ["--both"], r"both sensors works in measurement modes 0, 1, 7; the instrument is in mode 6 \(flicker\) "
                    r"\('vorel2 set mode 0' or --mode 0 selects x, y, Lv\)$"),
    (3, [], r"the instrument is in measurement mode 3, which reports no spot values: measure works in modes "
            r"0 \(x, y, Lv\), 1 \(X, Y, Z, Tcp, Duv, u'v'\), 6 \(flicker\), 7 \(X, Y, Z\), 8 \(JEITA\)"),
    (11, ["--format", "json"], r"mode 11 \(waveform\), which reports no spot values: .*'vorel2 waveform'$"),
], ids=["both-in-6", "mode-3", "mode-11"])
def test_refused_in_the_mode_the_instrument_is_in(tool: Tool, sim: SimulatedInstrument, mode: int, argv: list[str],
                                                  message: str) -> None:
    sim.configure(measure_mode=mode)
    run = tool("--port", str(sim.path), "measure", *argv)
    assert run.status == EXIT_USAGE
    assert run.out == ""
    [line] = run.err.strip().splitlines()[-1:]
    assert re.search(message, line), line
    assert sim.transcript() == ["TYP", "STR,0"]  # the mode read; nothing selected, nothing measured
