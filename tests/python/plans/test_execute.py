"""A plan run on the simulated instrument: settings, the pattern generator, the operator's
prompt, measurements and their limits, failures of a step."""

from __future__ import annotations

import sys
from pathlib import Path
from typing import Any

import pytest

from vorel2 import Measurement, Meter
from vorel2.runs.execute import GeneratorError, run_plan, show_pattern
from vorel2.runs.plan import Generator, parse
from vorel2.sim import Rule, SimulatedInstrument


class Recorder:
    """Keeps what a run would store."""

    def __init__(self) -> None:
        self.step: str | None = None
        self.records: list[tuple[Any, str | None, tuple[Any, ...]]] = []
        self.failures: list[str] = []

    def record(self, result: Any, *, step: str | None = None, checks: Any = ()) -> int:
        self.records.append((result, step, tuple(checks)))
        return len(self.records)

    def fail(self, reason: str) -> None:
        self.failures.append(reason)


def generator_script(tmp_path: Path) -> list[str]:
    """A pattern generator that notes each pattern it is asked to show (and fails on "broken")."""
    script = tmp_path / "patgen.py"
    script.write_text("import sys\nif sys.argv[1] == 'broken':\n    sys.exit('no such pattern')\n"
                      f"open({str(tmp_path / 'shown.txt')!r}, 'a').write(sys.argv[1] + '\\n')\n")
    return [sys.executable, str(script), "{pattern}"]


def plan_text(command: list[str], lv_low: float, lv_high: float) -> str:
    argv = ", ".join(f'"{part}"' for part in command)
    return f"""
name = "white point"
generator = {{ command = [{argv}], timeout = 30 }}

[[steps]]
name = "white"
mode = 0
pattern = "white; rm -rf /"
limits = [{{ quantity = "Lv", min = {lv_low}, max = {lv_high} }},
          {{ target = {{ x = 0.3127, y = 0.3290 }}, radius = 0.01 }}]

[[steps]]
name = "both"
mode = 1
prompt = "Point both sensors at the panel"
measure = "both"
limits = [{{ quantity = "tcp", min = 5000, max = 8000 }}]
"""


def test_a_plan_sets_shows_asks_measures_and_judges(sim: SimulatedInstrument, tmp_path: Path) -> None:
    sim.configure(shown_colour=(0.3127, 0.3290, 100.0))
    plan = parse(plan_text(generator_script(tmp_path), 90.0, 110.0))
    asked: list[str] = []
    recorder = Recorder()
    with Meter(sim.path) as meter:
        outcomes = run_plan(meter, plan, recorder, asked.append)
    assert [o.name for o in outcomes] == ["white", "both"]
    assert all(o.passed for o in outcomes), outcomes
    # The pattern's text reaches the generator as one argument, shell characters and all.
    assert (tmp_path / "shown.txt").read_text() == "white; rm -rf /\n"
    assert asked == ["Point both sensors at the panel"]
    assert [(type(r).__name__, step, getattr(r, "mode", None)) for r, step, _ in recorder.records] == [
        ("Measurement", "white", 0), ("Measurement", "both", 1), ("Measurement", "both", 1)]
    white_checks = recorder.records[0][2]
    assert [c.passed for c in white_checks] == [True, True]
    assert [c.text for c in recorder.records[1][2]] == ["inner: tcp in [5000, 8000] K"]
    assert [c.text for c in recorder.records[2][2]] == ["outer: tcp in [5000, 8000] K"]
    assert recorder.failures == []


def test_a_limit_missed_fails_its_step_and_the_plan_goes_on(sim: SimulatedInstrument, tmp_path: Path) -> None:
    sim.configure(shown_colour=(0.3127, 0.3290, 100.0))
    plan = parse(plan_text(generator_script(tmp_path), 101.0, 110.0))
    recorder = Recorder()
    with Meter(sim.path) as meter:
        white, both = run_plan(meter, plan, recorder, lambda prompt: None)
    assert not white.passed and both.passed
    lv, chromaticity = white.checks
    assert (lv.passed, chromaticity.passed) == (False, True)
    assert lv.value == pytest.approx(100.0, abs=0.5)


def test_a_step_the_meter_refuses_is_an_error_and_the_run_is_failed(sim: SimulatedInstrument,
                                                                     tmp_path: Path) -> None:
    sim.script([Rule("MES,1", "ER10")])
    plan = parse('[[steps]]\nname = "spot"\nlimits = [{ quantity = "Lv", max = 1000 }]\n'
                 '[[steps]]\nname = "after"\nmeasure = "none"\n')
    recorder = Recorder()
    with Meter(sim.path) as meter:
        spot, after = run_plan(meter, plan, recorder, lambda prompt: None)
    assert "ER10" in spot.error and not spot.passed
    assert after.passed
    assert recorder.records == []
    assert len(recorder.failures) == 1 and recorder.failures[0].startswith("step 'spot': ")


@pytest.mark.parametrize(("argv", "timeout", "message"), [
    (["/nonexistent/patgen", "{pattern}"], 5.0, "was not found"),
    ([sys.executable, "-c", "import sys; sys.exit('panel not ready')", "{pattern}"], 5.0,
     "exited with status 1 showing 'white': panel not ready"),
    ([sys.executable, "-c", "import time; time.sleep(30)", "{pattern}"], 0.5, "did not end within 0.5 s"),
])
def test_a_pattern_generator_that_fails_says_how(argv: list[str], timeout: float, message: str) -> None:
    with pytest.raises(GeneratorError, match=message):
        show_pattern(Generator(tuple(argv), timeout), "white")


def test_a_generator_failure_is_the_steps_error(sim: SimulatedInstrument, tmp_path: Path) -> None:
    plan = parse(plan_text(generator_script(tmp_path), 0.0, 1000.0).replace('"white; rm -rf /"', '"broken"'))
    recorder = Recorder()
    with Meter(sim.path) as meter:
        white, _ = run_plan(meter, plan, recorder, lambda prompt: None)
    assert "no such pattern" in white.error
    assert all(not isinstance(r, Measurement) or step != "white" for r, step, _ in recorder.records)
