"""JUnit XML of a plan's run, for the systems that collect test results."""

from __future__ import annotations

import xml.etree.ElementTree as ET
from collections.abc import Sequence
from dataclasses import dataclass, field

from ..store import Check


@dataclass
class StepOutcome:
    """What one step of a plan came to."""

    name: str
    checks: list[Check] = field(default_factory=list)
    """The limits applied, and those skipped (each saying why)."""
    error: str = ""
    """Why the step could not be done (the meter refused, the generator failed...)."""
    seconds: float = 0.0

    @property
    def passed(self) -> bool:
        return not self.error and not any(check.failed for check in self.checks)

    @property
    def skipped(self) -> list[Check]:
        """The limits that could not be applied."""
        return [check for check in self.checks if check.skipped]

    @property
    def all_skipped(self) -> bool:
        """Every limit of the step was skipped (and there were some): the step showed nothing."""
        return bool(self.checks) and not self.error and all(check.skipped for check in self.checks)


def _fmt(value: float | None) -> str:
    return "none" if value is None else f"{value:.6g}"


@dataclass
class Suite:
    """One run of a plan: a test suite of one case per step."""

    name: str
    outcomes: Sequence[StepOutcome]
    unit: str | None = None
    run_id: str | None = None
    station: str | None = None
    meter: str | None = None
    timestamp: str | None = None


def write(path: str, suites: Sequence[Suite]) -> None:
    """A JUnit XML file: a test suite per run, a test case per step; a step failed by a limit is a
    <failure> listing the checks that failed, one that could not be done an <error>, one whose
    every limit was skipped <skipped> with the reasons. Each case's output lists its checks,
    the skipped ones with why."""
    root = ET.Element("testsuites", name=suites[0].name if suites else "")
    for suite in suites:
        _suite(root, suite)
    ET.indent(root)
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def _suite(root: ET.Element, suite: Suite) -> None:
    outcomes = suite.outcomes
    name = f"{suite.name} [{suite.unit}]" if suite.unit else suite.name
    element = ET.SubElement(root, "testsuite", name=name, tests=str(len(outcomes)),
                            failures=str(sum(1 for o in outcomes if not o.error and not o.passed)),
                            errors=str(sum(1 for o in outcomes if o.error)),
                            skipped=str(sum(1 for o in outcomes if o.all_skipped)),
                            time=f"{sum(o.seconds for o in outcomes):.3f}")
    if suite.timestamp:
        element.set("timestamp", suite.timestamp)
    if suite.station:
        element.set("hostname", suite.station)
    properties = ET.SubElement(element, "properties")
    for key, value in (("plan", suite.name), ("unit", suite.unit), ("run", suite.run_id),
                       ("station", suite.station), ("meter", suite.meter)):
        if value:
            ET.SubElement(properties, "property", name=key, value=value)
    classname = f"{suite.name}.{suite.unit}" if suite.unit else suite.name
    for outcome in outcomes:
        case = ET.SubElement(element, "testcase", classname=classname, name=outcome.name,
                             time=f"{outcome.seconds:.3f}")
        if outcome.error:
            ET.SubElement(case, "error", message=outcome.error).text = outcome.error
        elif outcome.all_skipped:
            reasons = "; ".join(f"{c.text}: {c.skipped}" for c in outcome.checks)
            ET.SubElement(case, "skipped", message=reasons)
        elif not outcome.passed:
            failed = [c for c in outcome.checks if c.failed]
            lines = [f"{c.text}: measured {_fmt(c.value)}" for c in failed]
            ET.SubElement(case, "failure", message="; ".join(lines), type="limit").text = "\n".join(lines)
        out = [f"skipped {c.text}: {c.skipped}" if c.skipped else
               f"{'pass' if c.passed else 'FAIL'} {c.text}: measured {_fmt(c.value)}" for c in outcome.checks]
        if out:
            ET.SubElement(case, "system-out").text = "\n".join(out)
