"""Running a plan on a meter: settings, patterns, the operator's prompt, measurements, limits."""

from __future__ import annotations

import subprocess
import time
from collections.abc import Callable
from typing import Any, Protocol

from ..exceptions import Error
from .junit import StepOutcome
from ..store import Check
from .limits import evaluate
from .plan import Generator, Plan, Step


class Recorder(Protocol):
    """Where the step's results go (a store's run)."""

    step: str | None

    def record(self, result: Any, *, step: str | None = None, checks: Any = ()) -> int: ...

    def fail(self, reason: str) -> None: ...


class Unheard:
    """A meter as a store's run sees it when the plan records the results itself, with their
    checks: the run describes the meter (its port, its settings) but does not listen to it."""

    def __init__(self, meter: Any) -> None:
        self._meter = meter

    def __getattr__(self, name: str) -> Any:
        if name == "add_listener":
            raise AttributeError(name)
        return getattr(self._meter, name)


def describe(outcome: StepOutcome) -> str:
    """One line for a step that ended: PASS, FAIL or ERROR, its name, what it measured."""
    if outcome.error:
        return f"ERROR {outcome.name}: {outcome.error}"
    parts = [f"{c.text}: skipped, {c.skipped}" if c.skipped else
             f"{'' if c.passed else '✗ '}{c.text}: {'none' if c.value is None else f'{c.value:.6g}'}"
             for c in outcome.checks]
    verdict = "PASS " if outcome.passed else "FAIL "
    return f"{verdict} {outcome.name}" + (f"  ({'; '.join(parts)})" if parts else "")


class GeneratorError(Error):
    """The pattern-generator command failed, or did not end in time."""


def show_pattern(generator: Generator, pattern: str) -> None:
    """Run the generator command for `pattern` (no shell), waiting for it to end."""
    argv = generator.argv(pattern)
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=generator.timeout, check=False)
    except FileNotFoundError:
        raise GeneratorError(f"the pattern generator {argv[0]!r} was not found") from None
    except PermissionError:
        raise GeneratorError(f"the pattern generator {argv[0]!r} cannot be run (permission denied)") from None
    except subprocess.TimeoutExpired:
        raise GeneratorError(f"the pattern generator did not end within {generator.timeout:g} s "
                             f"showing {pattern!r}") from None
    if done.returncode != 0:
        said = (done.stderr or done.stdout).strip().splitlines()
        detail = f": {said[-1]}" if said else ""
        raise GeneratorError(f"the pattern generator exited with status {done.returncode} "
                             f"showing {pattern!r}{detail}")


def _measure(meter: Any, step: Step) -> list[Any]:
    if step.measure == "spot":
        return [meter.measure()]
    if step.measure == "both":
        return list(meter.measure_both())
    if step.measure == "waveform":
        return [meter.waveform(step.samples, step.every)]
    if step.measure == "colour-waveform":
        return [meter.colour_waveform(step.samples, step.every)]
    if step.measure == "jeita":
        return [meter.jeita(step.resolution if step.resolution is not None else 1.0)]
    return []


def _label(check: Check, result: Any) -> Check:
    sensor = getattr(result, "sensor", None)
    if not sensor:
        return check
    return Check(check.quantity, check.value, check.low, check.high, check.passed, f"{sensor}: {check.text}",
                 check.skipped)


def run_step(meter: Any, step: Step, generator: Generator | None, recorder: Recorder,
             ask: Callable[[str], None]) -> StepOutcome:
    """One step: its settings, its pattern, its prompt, its measurement with the limits applied
    and recorded. A failure of the meter or of the generator is the step's error."""
    began = time.monotonic()
    outcome = StepOutcome(step.name)
    recorder.step = step.name
    try:
        if step.mode is not None:
            meter.mode = step.mode
        if step.channel is not None:
            meter.channel = step.channel
        if step.sensor is not None:
            meter.sensor = step.sensor
        if step.pattern is not None:
            assert generator is not None  # the plan's check saw to it
            show_pattern(generator, step.pattern)
        if step.prompt is not None:
            ask(step.prompt)
        for result in _measure(meter, step):
            checks = evaluate(step.limits, result)
            if step.measure == "both":  # two results of one step: each check says whose it is
                checks = [_label(check, result) for check in checks]
            recorder.record(result, step=step.name, checks=tuple(checks))
            outcome.checks += checks
    except Error as exc:
        outcome.error = str(exc)
        recorder.fail(f"step {step.name!r}: {exc}")
    outcome.seconds = time.monotonic() - began
    return outcome


def run_plan(meter: Any, plan: Plan, recorder: Recorder, ask: Callable[[str], None],
             report: Callable[[StepOutcome], None] = lambda outcome: None) -> list[StepOutcome]:
    """Every step of the plan in turn, each reported as it ends. A step that could not be done
    does not stop the plan: later steps may still say something about the unit."""
    outcomes = []
    for step in plan.steps:
        outcome = run_step(meter, step, plan.generator, recorder, ask)
        report(outcome)
        outcomes.append(outcome)
    return outcomes
