"""The JUnit file of a run, read back by a JUnit parser."""

from __future__ import annotations

from pathlib import Path

import junitparser

from vorel2.runs.junit import StepOutcome, Suite, write
from vorel2.runs.limits import Check


def test_junit_file_reads_back_as_one_case_per_step(tmp_path: Path) -> None:
    ok = Check("Lv", 100.0, 95.0, 105.0, True, "Lv in [95, 105] cd/m²")
    bad = Check("duv_prime", 0.0071, None, 0.005, False, "Δu′v′ to x, y (0.3127, 0.329) ≤ 0.005")
    skipped_flicker = Check("flicker.percent", None, None, 5.0, False, "flicker.percent ≤ 5%",
                            "not evaluated, the result carries no flicker figures")
    skipped_x = Check("x", None, 0.3, 0.32, False, "x in [0.3, 0.32]", "mode 1 did not report x")
    outcomes = [
        StepOutcome("white", [ok], seconds=0.5),
        StepOutcome("red", [ok, bad], seconds=0.25),
        StepOutcome("flicker", [skipped_flicker], seconds=0.1),
        StepOutcome("colour", [ok, skipped_x], seconds=0.1),
        StepOutcome("jeita", [], error="the measurement: the instrument answered ER10"),
    ]
    path = tmp_path / "out.xml"
    write(str(path), [Suite("Panel <white> & flicker", outcomes, unit="SN123", run_id="abc", station="line1"),
                      Suite("Panel <white> & flicker", outcomes[:1], unit="SN124")])

    xml = junitparser.JUnitXml.fromfile(str(path))
    suite, other = list(xml)
    assert suite.name == "Panel <white> & flicker [SN123]"
    assert (other.name, other.tests, other.failures, other.errors) == ("Panel <white> & flicker [SN124]", 1, 0, 0)
    assert (suite.tests, suite.failures, suite.errors, suite.skipped) == (5, 1, 1, 1)
    assert suite.time == 0.95
    properties = {p.name: p.value for p in suite.properties()}
    assert properties == {"plan": "Panel <white> & flicker", "unit": "SN123", "run": "abc", "station": "line1"}
    cases = {case.name: case for case in suite}
    assert list(cases) == ["white", "red", "flicker", "colour", "jeita"]
    # A step whose every limit was skipped is a skipped case; one with a limit met passes, the
    # skipped one said in its output.
    assert cases["white"].is_passed and cases["colour"].is_passed and cases["flicker"].is_skipped
    [skip] = cases["flicker"].result
    assert skip.message == "flicker.percent ≤ 5%: not evaluated, the result carries no flicker figures"
    assert "skipped x in [0.3, 0.32]: mode 1 did not report x" in (cases["colour"].system_out or "")
    [failure] = cases["red"].result
    assert isinstance(failure, junitparser.Failure)
    assert failure.message == "Δu′v′ to x, y (0.3127, 0.329) ≤ 0.005: measured 0.0071"
    [error] = cases["jeita"].result
    assert isinstance(error, junitparser.Error) and "ER10" in error.message
    assert "skipped flicker.percent ≤ 5%" in (cases["flicker"].system_out or "")
    assert cases["red"].classname == "Panel <white> & flicker.SN123"
