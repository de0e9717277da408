"""Ctrl-C during a wait for the instrument: the program gets its KeyboardInterrupt at once, after the
operation has put back what it changed; a wait in another thread goes on undisturbed.

Each case runs a small program (interrupted_child.py) in a process of its own against the session's
simulated instrument and sends it SIGINT half a second into the wait for a given command.
"""

from __future__ import annotations

import json
import re
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Any

import pytest

from support import distinct_matrix
from vorel2.sim import Rule, SimulatedInstrument

CHILD = Path(__file__).with_name("interrupted_child.py")

# The interrupt reaches the program within 100 ms (about 40 ms measured, with the sanitizer build
# too); the bound tested leaves room for a heavily loaded machine and stays below the shortest
# reply time-out that an operation going on would run into (one second; five and more here).
BOUND = 0.5


def interrupted(sim: SimulatedInstrument, operation: str, waits_at: str | None, thread: str = "main",
                signum: int = signal.SIGINT, in_log: str | None = None) -> dict[str, Any]:
    """Runs the program and interrupts it 0.5 s after the instrument received `waits_at` (or,
    with `in_log`, lets it send itself SIGINT from its log handler); its report, with the latency
    in s."""
    arguments = [sim.path, operation, thread] + ([in_log] if in_log else [])
    with subprocess.Popen([sys.executable, str(CHILD), *arguments],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        assert child.stdout is not None and child.stderr is not None
        try:
            first = child.stdout.readline()
            assert first == "waiting\n", first + child.stderr.read()
            sent = None
            if waits_at is not None:
                deadline = time.monotonic() + 60
                while waits_at not in plain(sim.transcript()):
                    assert time.monotonic() < deadline and child.poll() is None, sim.transcript()
                    time.sleep(0.01)
                time.sleep(0.5)
                sent = time.monotonic()
                child.send_signal(signum)
            out, err = child.communicate(timeout=120)
        finally:
            child.kill()
    assert child.returncode == 0, err
    report: dict[str, Any] = json.loads(out.splitlines()[-1])
    sent = report["signalled_at"] if sent is None else sent
    if "interrupted_at" in report:
        # Both clocks are the system's monotonic clock.
        report["latency"] = report["interrupted_at"] - sent
    return report


def plain(transcript: list[str]) -> list[str]:
    """The commands, with the values written by "CMW" left out."""
    return [re.sub(r"^(CMW,\d+),.*", r"\1", command) for command in transcript]


SET_BACKS = [
    pytest.param("SendRecvCommand", {}, [Rule("HANG", None)], ["HANG"], [], "HANG", id="plain-wait"),
    pytest.param(
        "MeasureWaveForm", {},
        [Rule("STR,0", "OK00,3"), Rule("WDR", "OK00"), Rule(pattern=r"JAA,\d+,\d+", reply=None)],
        ["STR,0", "WDR", "MDS,8", "JAA,4096,1"], ["MDS,3"], "JAA,4096,1",
        id="waveform-display-mode-set-back",
    ),
    pytest.param(
        "MeasureWaveformWithxyLv", {}, [Rule("STR,0", "OK00,1"), Rule(pattern=r"JWA,\d+,\d+", reply=None)],
        ["STR,0", "MDS,8", "JWA,4096,1"], ["MDS,1"], "JWA,4096,1",
        id="colour-waveform-display-mode-set-back",
    ),
    pytest.param(
        "MeasureBoth", {"sensor": 1}, [Rule("MES,1", None)],
        ["STR,41", "MDS,0", "MAB,2", "MES,1"], ["MAB,1"], "MES,1",
        id="both-sensors-selection-set-back",
    ),
    # (A matrix whose reads repeat no answer: the reads send nothing but their commands.)
    pytest.param(
        "CalibrationDevice", {"calibration_memory": distinct_matrix(0)},
        [Rule(pattern=r"CMW,2,.*", reply=[None, "OK00"])],
        ["RPR", "MCH,0", "MDS,0", *(f"CMR,{item}" for item in range(9)), "CMW,14", "CMW,15", "CMW,16",
         "CMW,0", "CMW,1", "CMW,2"], ["CMW,0", "CMW,1", "CMW,2"], "CMW,2",
        id="calibration-old-matrix-written-back",
    ),
    pytest.param(
        "MeasureJEITAByFreqResolution", {}, [Rule("WDR,3,0", None)],
        ["STR,0", "ACS,0.50,11", "MES,1", "WDR,1,0", "WDR,2,0", "WDR,3,0"], ["MDS,0"], "WDR,3,0",
        id="jeita-block",
    ),
]


@pytest.mark.parametrize(("operation", "settings", "rules", "commands", "set_backs", "waits_at"), SET_BACKS)
def test_ctrl_c_ends_the_wait_and_the_set_back_goes_out_with_the_next_call(
    sim: SimulatedInstrument, operation: str, settings: dict[str, Any], rules: list[Rule], commands: list[str],
    set_backs: list[str], waits_at: str
) -> None:
    if settings:
        sim.configure(**settings)
    sim.script(rules)
    report = interrupted(sim, operation, waits_at)
    assert report.get("raised") == "KeyboardInterrupt", report
    assert report["latency"] < BOUND, f"KeyboardInterrupt {report['latency']:.3f} s after SIGINT"
    # The probe, the operation up to the silent command; then the next call (the identifier)
    # puts the line back in step with the probe (the interrupted command may still be answered
    # late), sends what puts back the instrument's state, and asks its own question.
    # (The line is put back in step with the identifier once it is known, as a calibration reads it.)
    # (An answer owed by an unknown command could be taken for the answer to "TYP": the identifier
    # is asked for then, as once it is known.)
    resync = "RPR" if "RPR" in commands or waits_at == "HANG" else "TYP"
    assert plain(sim.transcript()) == ["TYP", *commands, resync, *set_backs, "RPR"]
    assert report["endings"].count("interrupted") == 1, report["endings"]
    assert report["afterwards"] == [True, "VOREL2-SIM 0001"]


# Operations that go on after a failed command when nothing interrupts them: once interrupted,
# they send nothing more but what puts back the instrument's state.
STOPS = [
    pytest.param(
        "MeasureWaveForm", {}, [Rule("STR,0", None), Rule(pattern=r"JAA,\d+,\d+", reply=None)], ["STR,0"], "STR,0",
        id="waveform-mode-query",
    ),
    pytest.param(
        "MeasureWaveformWithxyLv", {}, [Rule("STR,0", None), Rule(pattern=r"JWA,\d+,\d+", reply=None)], ["STR,0"],
        "STR,0",
        id="colour-waveform-mode-query",
    ),
    # The set-back goes out with the next call, after the probe (the identifier's query: an owed
    # acknowledgement could be taken for the answer to "TYP").
    pytest.param(
        "MeasureWaveForm", {"measure_mode": 11}, [Rule("WDR,0", None), Rule("WDR,1", None)],
        ["STR,0", "WCS,0,0,12,1,1", "FCS,2,0", "MMS,2", "MES,1", "WDR,0", "RPR", "MDS,11"], "WDR,0",
        id="chunked-waveform-rewind",
    ),
    pytest.param(
        "MeasureBoth", {"sensor": 1}, [Rule("MAB,2", None), Rule("MES,1", None)],
        ["STR,41", "MDS,0", "MAB,2", "RPR", "MAB,1"], "MAB,2",
        id="both-sensors-selection",
    ),
    # (The channels on, channel 0 selected: "STR,3" does not repeat the answer to "STR,45".)
    pytest.param(
        "GetCurrentAuxiliaryChannels", {"aux_channels": [5, 7], "aux_enabled": 1},
        [Rule("MCH,5", None)],
        ["STR,43", "STR,45", "STR,3", "MCH,5", "RPR", "MCH,0"], "MCH,5",  # the channel is put back
        id="auxiliary-channel-selection",
    ),
]


@pytest.mark.parametrize(("operation", "settings", "rules", "commands", "waits_at"), STOPS)
def test_ctrl_c_during_a_command_whose_failure_is_passed_over(
    sim: SimulatedInstrument, operation: str, settings: dict[str, Any], rules: list[Rule], commands: list[str],
    waits_at: str
) -> None:
    sim.configure(**settings)
    sim.script(rules)
    report = interrupted(sim, operation, waits_at)
    assert report.get("raised") == "KeyboardInterrupt", report
    assert report["latency"] < BOUND, f"KeyboardInterrupt {report['latency']:.3f} s after SIGINT"
    resync = [] if "RPR" in commands[-2:] else ["TYP"]
    assert sim.transcript() == ["TYP", *commands, *resync, "RPR"]
    assert report["afterwards"] == [True, "VOREL2-SIM 0001"]


def test_an_exception_of_a_signal_handler_ends_the_wait(sim: SimulatedInstrument) -> None:
    sim.script([Rule("HANG", None)])
    report = interrupted(sim, "SendRecvCommand", "HANG", signum=signal.SIGUSR1)
    assert report.get("raised") == "Stopped", report
    assert report["latency"] < BOUND
    assert report["afterwards"] == [True, "VOREL2-SIM 0001"]


def test_ctrl_c_leaves_a_wait_in_another_thread_alone(sim: SimulatedInstrument) -> None:
    sim.script([Rule("LATE", "OK00,late", delay=1.5)])
    report = interrupted(sim, "SendRecvCommand LATE", "LATE", thread="other")
    # The main thread, asleep, gets the KeyboardInterrupt; the call in the other thread ends
    # with its reply.
    assert report.get("raised") == "KeyboardInterrupt", report
    assert report["latency"] < BOUND
    assert report["returned"] == [True, "OK00,late"]
    assert report["endings"] == ["complete", "complete", "complete"]
    assert sim.transcript() == ["TYP", "LATE", "RPR"]


def test_ctrl_c_ends_a_call_waiting_for_another_threads_operation(sim: SimulatedInstrument) -> None:
    sim.script([Rule("LATE", "OK00,late", delay=2.0)])
    report = interrupted(sim, "SendRecvCommand LATE", "LATE", thread="queued")
    # The main thread's call, queued behind the other thread's operation, raises at once and
    # sends nothing; the other thread's operation ends with its reply.
    assert report.get("raised") == "KeyboardInterrupt", report
    assert "queued" not in report
    assert report["latency"] < BOUND, f"KeyboardInterrupt {report['latency']:.3f} s after SIGINT"
    assert report["returned"] == [True, "OK00,late"]
    assert sim.transcript() == ["TYP", "LATE", "RPR"]


@pytest.mark.parametrize(
    ("in_log", "last"),
    [("sent:WDR,3,0", "WDR,3,0"), ("received:WDR,2,0", "WDR,2,0")],
    ids=["as-a-command-is-logged", "as-a-reply-is-logged"],
)
def test_ctrl_c_while_the_traffic_log_runs_is_not_lost(sim: SimulatedInstrument, in_log: str, last: str) -> None:
    # Every block is answered at once, so the signal arrives while a log handler runs; the
    # KeyboardInterrupt raised there belongs to the program, not to the handler, and no block
    # is asked for after it.
    report = interrupted(sim, "MeasureJEITAByFreqResolution", None, in_log=in_log)
    assert report.get("raised") == "KeyboardInterrupt", report
    assert report["latency"] < BOUND
    blocks = ["WDR,1,0", "WDR,2,0", "WDR,3,0"]
    # The mode in force is read first and selected again, the set-back going out after the interrupt.
    assert sim.transcript() == ["TYP", "STR,0", "ACS,0.50,11", "MES,1", *blocks[:blocks.index(last) + 1], "MDS,0",
                                "RPR"]
