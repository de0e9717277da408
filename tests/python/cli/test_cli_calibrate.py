"""vorel2 calibrate: a channel calibrated from CSV files, and each way it can fail."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

from conftest import ToolRun
from vorel2.cli.errors import EXIT_FAILED, EXIT_OK
from vorel2.sim import InstrumentModel, Rule, SimulatedInstrument

Tool = Callable[..., ToolRun]

REFERENCES = [(0.6400, 0.3300, 21.26), (0.3000, 0.6000, 71.52), (0.1500, 0.0600, 7.22), (0.3127, 0.3290, 100.0)]
"""Red, green, blue and white of a display, as a reference meter reports them."""
OFF = [[1.03, 0.02, 0.0], [0.0, 0.96, 0.01], [0.0, 0.02, 1.05]]
"""A channel matrix that makes the instrument read a little off."""
CHANNEL = 3


def off_channel(sim: SimulatedInstrument) -> None:
    sim.configure(calibration_memory={CHANNEL: {3 * r + c: f"{OFF[r][c]:.6e}" for r in range(3) for c in range(3)}})


def readings(sim: SimulatedInstrument) -> list[tuple[float, float, float]]:
    """What the simulated instrument reads on the channel for each reference colour."""
    model = InstrumentModel(**sim.settings())
    model.channel = CHANNEL
    values = []
    for colour in REFERENCES:
        model.shown_colour = colour
        X, Y, Z = model.measured_xyz()
        values.append((X / (X + Y + Z), Y / (X + Y + Z), Y))
    return values


def write_colours(path: Path, colours: list[tuple[float, float, float]]) -> str:
    path.write_text("x,y,Lv\n" + "".join(f"{x:.6f},{y:.6f},{lv:.6f}\n" for x, y, lv in colours))
    return str(path)


def test_calibrate_a_channel_that_reads_off(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    off_channel(sim)
    before = readings(sim)
    assert abs(before[3][2] - 100.0) > 1.0  # the white reads more than 1 % off
    target = write_colours(tmp_path / "references.csv", REFERENCES)
    measured = write_colours(tmp_path / "measured.csv", before)

    run = tool("--port", str(sim.path), "calibrate", "--channel", str(CHANNEL), "--name", "Panel A",
               "--target", target, "--measured", measured)
    assert run.status == EXIT_OK, run.err
    lines = run.out.splitlines()
    assert lines[:2] == [f"channel {CHANNEL} calibrated from 4 colours, named 'Panel A'", "its new matrix, row by row:"]
    assert len(lines) == 5 and all(len(line.split()) == 3 for line in lines[2:])  # the matrix; channel 0 back
    assert sim.settings()["channel"] == 0, "the channel in use before is selected again"
    assert "at most 4 min" in run.err  # said before it started

    after = readings(sim)
    for (x, y, lv), (rx, ry, rlv) in zip(after, REFERENCES):
        assert x == pytest.approx(rx, abs=2e-4) and y == pytest.approx(ry, abs=2e-4)
        assert lv == pytest.approx(rlv, rel=2e-3)
    model = InstrumentModel(**sim.settings())
    assert model.calibration_item(CHANNEL, 11) == "Panel A "
    commands = sim.transcript()
    # The channel in use is read first, and selected again at the end.
    assert commands[:6] == ["TYP", "STR,3", "CMR,11", "RPR", f"MCH,{CHANNEL}", "MDS,0"]  # the identifier keys the journal
    assert commands[-1] == "MCH,0"
    # The probe, the channel, the identifier, a full calibration, the channel; and the identifier
    # asked for again after an item read that repeats the one before it (taken once confirmed).
    assert len([c for c in commands if c != "RPR"]) == 3 + 25 + 1


def test_calibrate_without_a_name_keeps_it(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    target = write_colours(tmp_path / "references.csv", REFERENCES)
    run = tool("--port", str(sim.path), "calibrate", "--channel", "4", "--target", target, "--measured", target)
    assert run.status == EXIT_OK, run.err
    assert run.out.splitlines()[0] == "channel 4 calibrated from 4 colours"
    assert not any(command.startswith("CMW,11,") for command in sim.transcript())


def test_colours_after_the_fourth_are_said_to_be_unused(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    target = write_colours(tmp_path / "references.csv", REFERENCES + [(0.4, 0.4, 50.0)])
    run = tool("--port", str(sim.path), "calibrate", "--channel", "4", "--target", target, "--measured", target)
    assert run.status == EXIT_OK, run.err
    assert run.out.splitlines()[0] == "channel 4 calibrated from the first 4 of 5 colours"
    assert "uses the first 4 colours of each file; the rows after them are read and checked, not used" in run.err


@pytest.mark.parametrize(("rules", "result", "reason"), [
    ([Rule("MCH,3", "ER10")], 1, "refused to select channel 3"),
    ([Rule("MDS,0", "ER10")], 2, "refused measurement mode 0"),
    ([Rule("CMR,4", "ER10")], 5, "the channel's matrix could not be read"),
    ([Rule("CMR,4", b"OK00,5.000000\x1ae-01")], 5,
     "the channel's matrix could not be read (matrix item 4 is not a number: '5.000000\\x1ae-01'); nothing written"),
    ([Rule("CMW,15,0.329000", "ER99")], 6, "refused the reference values"),
    ([Rule(pattern=r"CMW,5,.*", reply="ER10")], 7, "refused the new matrix"),
])
def test_calibration_refused(tool: Tool, sim: SimulatedInstrument, tmp_path: Path,
                             rules: list[Rule], result: int, reason: str) -> None:
    sim.script(rules)
    target = write_colours(tmp_path / "references.csv", REFERENCES)
    run = tool("--port", str(sim.path), "calibrate", "--channel", "3", "--target", target, "--measured", target)
    assert run.status == EXIT_FAILED
    line = run.err.strip().splitlines()[-1]
    assert line.startswith(f"vorel2: error: calibration of channel 3 failed (result {result}): ")
    assert reason in line
    assert run.out == ""


def test_what_the_colour_files_leave_open_is_said_on_stderr(tool: Tool, sim: SimulatedInstrument,
                                                            tmp_path: Path) -> None:
    # The order taken for a file without a header is a note (gone with -q); a colour the
    # calibration cannot use well is a warning (kept with -q). Both before anything is sent.
    target = tmp_path / "references.csv"
    target.write_text("".join(f"{x},{y},{lv}\n" for x, y, lv in REFERENCES))
    measured = tmp_path / "measured.csv"
    measured.write_text("x,y,Lv\n" + "".join(f"{x},{y},{lv}\n" for x, y, lv in REFERENCES[:3])
                        + "0.64,0.33,100\n")
    argv = ["--port", str(sim.path), "calibrate", "--channel", "4", "--target", str(target), "--measured",
            str(measured)]
    warning = (f"vorel2: warning: {measured}: rows 2 and 5 hold the same colour (x 0.6400, y 0.3300): the "
               "calibration fits its matrix to the first three colours and scales it to the fourth, so they "
               "should be four different colours\n")
    run = tool(*argv)
    assert run.status == EXIT_OK, run.err
    assert run.err.startswith(f"{target} has no header row: its columns are taken as x, y, Lv\n" + warning)
    quiet = tool("-q", *argv)
    assert (quiet.status, quiet.err) == (EXIT_OK, warning)


def test_calibration_as_json_and_on_the_channel_in_use(tool: Tool, sim: SimulatedInstrument, tmp_path: Path) -> None:
    import json

    off_channel(sim)
    sim.configure(channel=CHANNEL)
    target = write_colours(tmp_path / "references.csv", REFERENCES)
    measured = write_colours(tmp_path / "measured.csv", readings(sim))
    run = tool("--port", str(sim.path), "calibrate", "--channel", str(CHANNEL), "--target", target,
               "--measured", measured, "--format", "json")
    assert run.status == EXIT_OK, run.err
    document = json.loads(run.out)
    assert document["channel"] == document["channel_in_use"] == CHANNEL
    assert len(document["matrix"]) == 3 and all(len(row) == 3 for row in document["matrix"])
