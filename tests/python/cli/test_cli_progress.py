"""Progress bars of the tool: when they show, what they count, and that results, notes and
failures written meanwhile stay whole. A bar needs a terminal on standard error; these tests
stand one in with a stream that says it is a terminal, and a clock of their own."""

from __future__ import annotations

import io
import json
import re
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

from conftest import ToolRun
from vorel2.cli import console, progress
from vorel2.cli.console import Console
from vorel2.cli.errors import EXIT_NO_LINK, EXIT_OK
from vorel2.sim import Rule, SimulatedInstrument

Tool = Callable[..., ToolRun]


class Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


class Clock:
    def __init__(self) -> None:
        self.now = 100.0

    def __call__(self) -> float:
        return self.now


@pytest.fixture
def clock(monkeypatch: pytest.MonkeyPatch) -> Clock:
    fake = Clock()
    monkeypatch.setattr(progress, "clock", fake)
    monkeypatch.setattr(progress, "REDRAW_S", 3600.0)  # drawn only when fed or written around
    return fake


@pytest.fixture
def terminal(monkeypatch: pytest.MonkeyPatch) -> Iterator[None]:
    """Standard error counts as a terminal, and bars show from the start."""
    monkeypatch.setattr(console, "_is_terminal", lambda stream: True)
    monkeypatch.setattr(progress, "DELAY_S", 0.0)
    yield


def drawn(err: str) -> list[str]:
    """The states of the bar on `err`, as "done/total"."""
    return re.findall(r"(\d+/\d+) \[", err)


@pytest.mark.parametrize(("quiet", "terminal", "shown"), [
    (False, True, True),
    (True, True, False),    # --quiet
    (False, False, False),  # standard error goes to a file or a pipe
])
def test_bars_show_on_a_terminal_unless_quiet(quiet: bool, terminal: bool, shown: bool) -> None:
    err = Terminal() if terminal else io.StringIO()
    con = Console(out=io.StringIO(), err=err, quiet=quiet)
    assert con.progress_bars is shown
    with con.progress("waveform", "sample", 10) as feed:
        assert (feed is not None) is shown


def test_a_bar_shows_once_its_operation_has_run_a_second(clock: Clock) -> None:
    err = Terminal()
    con = Console(out=io.StringIO(), err=err)
    with con.progress("waveform", "sample", 4096) as feed:
        assert feed is not None
        clock.now += 0.5
        feed(1024, 4096)
        assert err.getvalue() == ""
        clock.now += 1.0
        feed(2048, 4096)
        assert "waveform" in err.getvalue() and drawn(err.getvalue())[-1] == "2048/4096"
        feed(4096, 4096)
    assert drawn(err.getvalue())[-1] == "4096/4096"
    assert err.getvalue().endswith("\r")  # taken off the screen at the end


def test_lines_written_while_a_bar_shows_stay_whole(clock: Clock) -> None:
    out, err = Terminal(), Terminal()
    con = Console(out=out, err=err)
    with con.progress("measuring", "measurement", 3) as feed:
        assert feed is not None
        clock.now += 2.0
        feed(1, 3)
        con.out.write("row ")
        con.out.write("1\n")
        con.say("a note")
        con.out.write("row 2\nrow 3 without its end")
        feed(2, 3)
    assert out.getvalue() == "row 1\nrow 2\nrow 3 without its end"
    shown = err.getvalue()
    assert re.search(r"\ra note\n", shown)  # the bar cleared before the note, not overwritten by it
    assert drawn(shown)[-5:] == ["1/3", "1/3", "1/3", "1/3", "2/3"]  # drawn again after each line


@pytest.mark.parametrize(("argv", "total"), [
    (["waveform", "--samples", "1024", "--format", "json"], "1024/1024"),
    (["waveform", "--xylv", "--samples", "256", "--format", "json"], "256/256"),
    (["jeita", "--resolution", "2", "--format", "json"], "8/8"),
    (["measure", "--repeat", "3", "--interval", "0", "--format", "json"], "3/3"),
    (["calibrate", "--channel", "4", "--name", "bench", "--target", "{colours}", "--measured", "{colours}"],
     "25/25"),
], ids=["waveform", "colour waveform", "jeita", "series", "calibrate"])
def test_long_operations_show_their_progress(tool: Tool, sim: SimulatedInstrument, terminal: None,
                                             tmp_path: Path, argv: list[str], total: str) -> None:
    colours = tmp_path / "colours.csv"
    colours.write_text("0.64,0.33,21.26\n0.30,0.60,71.52\n0.15,0.06,7.22\n0.3127,0.329,100\n")
    run = tool("--port", str(sim.path), *(arg.format(colours=colours) for arg in argv))
    assert run.status == EXIT_OK, run.err
    assert drawn(run.err)[-1] == total
    if "--format" in argv:
        json.loads(run.out)  # the results are untouched by the bar
    quiet = tool("-q", "--port", str(sim.path), *(arg.format(colours=colours) for arg in argv))
    assert (quiet.status, quiet.err) == (EXIT_OK, "")


def test_a_line_that_goes_away_during_an_operation(tool: Tool, terminal: None) -> None:
    with SimulatedInstrument(script=[Rule(pattern=r"JAA,.*", reply="OK00,Lv," + "120.0," * 500,
                                          hangup_after=200)]) as sim:
        run = tool("--port", str(sim.path), "waveform", "--samples", "1024")
    assert run.status == EXIT_NO_LINK
    line = run.err.strip().splitlines()[-1]
    assert line.startswith("vorel2: error: the waveform capture: the line to ") and "is gone" in line
    assert run.out == ""
