"""Closing a meter from the thread that runs its operation (a signal handler, a progress callable, a
log handler): the operation ends at once and the port is closed as it returns; another operation
asked from there is refused at once instead of waiting for the one that called it.

Each case runs a small program (reentrant_child.py) in a process of its own, with a time limit: a
program that waits for itself would otherwise hang until SIGKILL.
"""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

from vorel2.sim import Rule, SimulatedInstrument

CHILD = Path(__file__).with_name("reentrant_child.py")

# Far above what a case takes (about a second); what it catches is a program that never ends.
TIME_LIMIT = 30.0

REFUSAL = "already running on this thread"

# The capture's command: silent while a signal handler closes (only the close ends its wait),
# refused late while a handler asks for another operation (so that the signal comes first).
SILENT = [Rule(pattern=r"JAA,\d+,\d+", reply=None)]
LATE_REFUSAL = [Rule(pattern=r"JAA,\d+,\d+", reply="ER10", delay=1.0)]


def run_child(sim: SimulatedInstrument, face: str, where: str, action: str) -> dict[str, Any]:
    try:
        done = subprocess.run([sys.executable, str(CHILD), sim.path, face, where, action], cwd=CHILD.parent,
                              capture_output=True, text=True, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the program still ran after {TIME_LIMIT} s: it waits for itself")
    assert done.returncode == 0, done.stderr
    report: dict[str, Any] = json.loads(done.stdout.splitlines()[-1])
    assert report["acted"] == 1, report
    return report


# face, where, what the capture ends with once closed: the exception it raised, or its result.
CLOSED = [
    pytest.param("meter", "sigterm", "Cancelled", id="meter-sigterm-handler"),
    pytest.param("meter", "sigint", "KeyboardInterrupt", id="meter-sigint-handler-that-raises"),
    pytest.param("meter", "progress", "Cancelled", id="meter-progress-callable"),
    pytest.param("meter", "traffic", "Cancelled", id="meter-traffic-log-handler"),
    pytest.param("device", "sigterm", [False, "Sampling measure is failed!"], id="device-sigterm-handler"),
    pytest.param("device", "sigint", "KeyboardInterrupt", id="device-sigint-handler-that-raises"),
    pytest.param("device", "traffic", [False, "Sampling measure is failed!"], id="device-traffic-log-handler"),
]


@pytest.mark.parametrize(("face", "where", "ended"), CLOSED)
def test_close_from_the_operations_own_thread_ends_it_and_closes_the_port(
    sim: SimulatedInstrument, face: str, where: str, ended: Any
) -> None:
    if where.startswith("sig"):
        sim.script(SILENT)
    report = run_child(sim, face, where, "close")
    assert report["action"] == "closed"
    if isinstance(ended, str):
        assert report.get("raised") == ended, report
        if ended == "Cancelled":
            assert report["message"] == "the waveform capture: cancelled (the meter was closed)"
    else:
        assert report.get("returned") == ended, report
    assert report["open"] is False
    assert report["released"] is True, f"the port was not closed when the capture returned: {report}"


# face, where, what the capture returns once the refused call is over.
REFUSED = [
    pytest.param("meter", "sigterm", {"raised": "Refused"}, id="meter-sigterm-handler"),
    pytest.param("meter", "sigint", {"raised": "KeyboardInterrupt"}, id="meter-sigint-handler-that-raises"),
    pytest.param("meter", "progress", {"returned": 4096}, id="meter-progress-callable"),
    pytest.param("meter", "traffic", {"returned": 4096}, id="meter-traffic-log-handler"),
    pytest.param("device", "sigterm", {"returned": [False, "Sampling measure is failed!"]},
                 id="device-sigterm-handler"),
    pytest.param("device", "sigint", {"raised": "KeyboardInterrupt"}, id="device-sigint-handler-that-raises"),
    pytest.param("device", "traffic", {"returned": [True, ""]}, id="device-traffic-log-handler"),
]


@pytest.mark.parametrize(("face", "where", "ended"), REFUSED)
def test_another_operation_from_the_operations_own_thread_is_refused(
    sim: SimulatedInstrument, face: str, where: str, ended: dict[str, Any]
) -> None:
    if where.startswith("sig"):
        sim.script(LATE_REFUSAL)
    report = run_child(sim, face, where, "operation")
    kind = "Error" if face == "meter" else "RuntimeError"
    assert report["action"].startswith(f"{kind}: "), report
    assert REFUSAL in report["action"]
    assert {key: report.get(key) for key in ended} == ended
    # The capture went on, and the meter with it.
    assert report["open"] is True
    assert report["released"] is True
    # The refused call sent nothing: no identifier asked for once the capture began (the meter
    # reads it before, for the result's context).
    sent = sim.transcript()
    began = next(i for i, command in enumerate(sent) if command.startswith(("MDS,8", "JAA", "WCS")))
    assert "RPR" not in sent[began:], sent
