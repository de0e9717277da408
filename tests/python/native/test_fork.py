"""A meter inherited through fork(): the child refuses every operation at once with a clear error
(its parent's thread may hold the meter's lock for good, and the line is the parent's), and
closing the child's copy leaves the parent's port locked, exclusive and working.

Each case runs a small program (forked_child.py) in a process of its own, with a time limit.
"""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

from vorel2.sim import Rule, SimulatedInstrument

CHILD = Path(__file__).with_name("forked_child.py")
TIME_LIMIT = 60.0
# Neither the refusal nor the close waits for anything; the bound leaves room for a loaded machine.
BOUND = 1.0


@pytest.mark.parametrize(
    ("face", "refusal", "waited"),
    [
        pytest.param("meter", "Error: reading the identifier: ", "Cancelled", id="meter"),
        # The child's close leaves the parent's simulated instrument running too.
        pytest.param("sim", "Error: reading the identifier: ", "Cancelled", id="meter-on-its-own-simulator"),
        pytest.param("device", "RuntimeError: ", "(False, '')", id="device"),
    ],
)
def test_a_child_of_fork_refuses_and_leaves_the_parents_port_alone(
    sim: SimulatedInstrument, face: str, refusal: str, waited: str
) -> None:
    sim.script([Rule(command="HANG", reply=None)])
    try:
        done = subprocess.run([sys.executable, str(CHILD), sim.path, face], cwd=CHILD.parent,
                              capture_output=True, text=True, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the program still ran after {TIME_LIMIT} s")
    assert done.returncode == 0, done.stderr
    report: dict[str, Any] = json.loads(done.stdout.splitlines()[-1])
    child = report["child"]
    assert child != "hung", "the child's meter blocked"
    assert child["raised"].startswith(refusal), child
    assert "connected by the parent of this process before fork()" in child["raised"]
    assert child["refused_in_s"] < BOUND and child["closed_in_s"] < BOUND, child
    assert child["open"] is False
    assert report["port_after_child"] == {"locked": True, "exclusive": True}
    assert report["waited"] == waited
    assert report["answers"] in ("'VOREL2-SIM 0001'", "(True, 'VOREL2-SIM 0001')")
    if face != "sim":
        assert sim.transcript().count("HANG") == 1
