"""Every success is the answer to its own command.

The instrument answers every command once and in order; when it is busy an answer comes late, after
the host gave up on it (its time-out, cancel(), Ctrl-C). Each answer here carries a marker of its
own (in_order.py), so a result shows which command's answer it was made from. A call either
returns what its own command's answer says, or fails with a clear error: never the late answer
of an earlier command, never "accepted" for a command the instrument refused. Once the late
answer is out and the line is quiet, calls succeed again with their own answers.
"""

from __future__ import annotations

import threading
import time
from collections.abc import Callable
from typing import Any

import numpy as np
import pytest

import pyVOREL2_cpp
import vorel2
from in_order import (ABORTS, LINE_RATE, abort_after, chunk, chunk_markers, marker_of, measurement,
                      wait_until)
from vorel2.sim import DEFAULT_IDENTIFIER, Rule, SimulatedInstrument

# When cancel() or Ctrl-C ends the call to be aborted; a time-out of one second ends it within two.
ABORT_AT = 0.3
TIMED_OUT_BY = 2.0
LATENESS = (0.1, 1.5, 6.0)
"""Seconds after the call gave up until its answer comes, the next call already waiting."""
NEXT_CALLS = ("identifier", "measure-0", "measure-1", "measure-7", "channel-refused")
REFUSED_CHANNEL = 50
"""A channel the instrument takes, refused by the script ("ER10")."""
STALE = 1001
OWN = list(range(2001, 2021))
"""Markers of the measurements answered after the late one, in the order they are asked for."""
QUIET = 0.5
"""Seconds after the late answer's end by which the line is surely quiet."""
CONNECT_BOUND = 10.0
"""A connection to an instrument that keeps sending reply-like lines fails within this (a few
seconds; the bound leaves room for a loaded machine)."""


def mode_of(next_call: str) -> int:
    return int(next_call[-1]) if next_call.startswith("measure") else 0


class Measured:
    """Which of the scripted measurements (OWN) a call's own "MES,1" was: the n-th sent since the
    script was set."""

    def __init__(self, sim: SimulatedInstrument) -> None:
        self.sim = sim
        self.start = len(sim.transcript())

    def own_marker(self) -> int | None:
        sent = [c for c in self.sim.transcript()[self.start:] if c == "MES,1"]
        return OWN[len(sent) - 1] if sent else None


def script_after_the_late_answer(sim: SimulatedInstrument, mode: int) -> Measured:
    sim.script([Rule("MES,1", [measurement(m, mode) for m in OWN]), Rule(f"MCH,{REFUSED_CHANNEL}", "ER10")])
    return Measured(sim)


def check_measurement(measure: Callable[[], Any], measured: Measured, must_succeed: bool) -> None:
    """A measurement returns its own answer's values; or, unless it must succeed, fails with an
    error of the library."""
    try:
        result = measure()
    except vorel2.Error:
        if must_succeed:
            raise
        return
    if isinstance(result, pyVOREL2_cpp.MeasData) and not result.bRet:
        assert not must_succeed, result.ErrorCode
        return
    own = measured.own_marker()
    assert marker_of(result) == own, (
        f"the measurement returned the values of answer {marker_of(result)}, its own is {own}: {result}")


@pytest.mark.parametrize("next_call", NEXT_CALLS)
@pytest.mark.parametrize("abort", ABORTS)
@pytest.mark.parametrize("lateness", LATENESS)
def test_a_late_answer_never_answers_the_next_call(sim: SimulatedInstrument, lateness: float, abort: str,
                                                   next_call: str) -> None:
    mode = mode_of(next_call)
    with vorel2.Meter(sim.path) as meter:
        if mode:
            meter.mode = mode
        given_up = TIMED_OUT_BY if abort == "time-out" else ABORT_AT
        sim.script([Rule("MES,1", measurement(STALE, mode), delay=given_up + lateness)])
        started = time.monotonic()
        if abort == "time-out":
            error = abort_after(abort, lambda: meter.raw("MES,1", timeout=1), None, 0)
            assert isinstance(error, vorel2.NoReply), error
        else:
            error = abort_after(abort, meter.measure, meter.cancel, ABORT_AT)
            assert isinstance(error, vorel2.Cancelled if abort == "cancel" else KeyboardInterrupt), error
        measured = script_after_the_late_answer(sim, mode)

        if next_call == "identifier":
            try:
                assert meter.identifier == DEFAULT_IDENTIFIER
            except vorel2.Error:
                pass
        elif next_call == "channel-refused":
            with pytest.raises(vorel2.Error):
                meter.channel = REFUSED_CHANNEL  # refused: "ER10"
        else:
            check_measurement(meter.measure, measured, must_succeed=False)

        # The late answer is out: the line is quiet, and in step again at the latest after one
        # more call.
        wait_until(started + given_up + lateness + QUIET)
        check_measurement(meter.measure, measured, must_succeed=False)
        check_measurement(meter.measure, measured, must_succeed=True)


@pytest.mark.parametrize("next_call", NEXT_CALLS)
@pytest.mark.parametrize("lateness", LATENESS)
def test_a_late_answer_never_answers_the_next_call_of_the_compatible_face(
        sim: SimulatedInstrument, lateness: float, next_call: str) -> None:
    mode = mode_of(next_call)
    dev = pyVOREL2_cpp.ktVorel2()
    assert dev.Connect(sim.path)
    try:
        assert dev.SetMeasureMode(mode)
        sim.script([Rule("MES,1", measurement(STALE, mode), delay=TIMED_OUT_BY + lateness)])
        started = time.monotonic()
        ok, _ = dev.SendRecvCommand("MES,1", 200, 1)
        assert not ok
        measured = script_after_the_late_answer(sim, mode)

        if next_call == "identifier":
            ok, text = dev.GetDeviceID()
            assert not ok or text == DEFAULT_IDENTIFIER, f"the identifier read as {text!r}"
        elif next_call == "channel-refused":
            assert not dev.SetChannel(REFUSED_CHANNEL), "the channel reported accepted; the instrument refused it"
        else:
            check_measurement(dev.Measure, measured, must_succeed=False)

        wait_until(started + TIMED_OUT_BY + lateness + QUIET)
        check_measurement(dev.Measure, measured, must_succeed=False)
        check_measurement(dev.Measure, measured, must_succeed=True)
    finally:
        dev.DisConnect()


@pytest.mark.parametrize("lateness", (0.1, 1.5))
def test_a_late_answer_of_two_lines_never_acknowledges_a_refused_command(sim: SimulatedInstrument,
                                                                         lateness: float) -> None:
    with vorel2.Meter(sim.path) as meter:
        sim.script([Rule("TWO", "OK00,1001\rOK00", delay=TIMED_OUT_BY + lateness)])
        started = time.monotonic()
        with pytest.raises(vorel2.NoReply):
            meter.raw("TWO", timeout=1)
        measured = script_after_the_late_answer(sim, 0)
        with pytest.raises(vorel2.Error):
            meter.channel = REFUSED_CHANNEL  # refused: "ER10"
        wait_until(started + TIMED_OUT_BY + lateness + QUIET)
        with pytest.raises(vorel2.Error):
            meter.channel = REFUSED_CHANNEL
        check_measurement(meter.measure, measured, must_succeed=True)


# The channel's matrix as the instrument keeps it from the factory: the identity. A duplicated
# answer to item 4 (a 1 on the diagonal) would be read as item 5 (a 0), and so on.
TARGETS = np.array([[0.64, 0.33, 21.26], [0.30, 0.60, 71.52], [0.15, 0.06, 7.22], [0.3127, 0.3290, 100.0]])
MEASURED = TARGETS * np.array([1.0, 1.0, 1.01])


# The duplicate right behind its answer at the line's rate, or with the instrument slowed down
# (the duplicate then still arriving when the next command has gone out, where it looks just like
# that command's answer; a probe tells them apart). The same on the simulated clock, for gaps
# from 0 to 3 s: DuplicatedAnswer in tests/cpp/test_own_answers.cpp.
DUPLICATE_RATES = (LINE_RATE, 200)


@pytest.mark.parametrize("rate", DUPLICATE_RATES)
def test_a_duplicated_answer_never_shifts_a_calibration(sim: SimulatedInstrument, rate: int) -> None:
    with vorel2.Meter(sim.path) as meter:
        expected = meter.calibrate(3, targets=TARGETS, measured=MEASURED)
        memory = sim.settings()["calibration_memory"]
        sim.reset()
        sim.script([Rule("CMR,4", "OK00,1.000000e+00\rOK00,1.000000e+00", rate=rate)])
        try:
            matrix = meter.calibrate(3, targets=TARGETS, measured=MEASURED)
        except vorel2.Error:
            # A clear failure leaves the old matrix in place (or the journal to put it back);
            # what it must not do is write a matrix made from the wrong items.
            written = sim.settings()["calibration_memory"].get(3, {})
            assert all(written.get(item) in (None, memory[3][item], "1.000000e+00", "0.000000e+00")
                       for item in range(9)), written
            return
        np.testing.assert_allclose(matrix, expected, rtol=1e-9, atol=1e-9)
        assert sim.settings()["calibration_memory"] == memory


@pytest.mark.parametrize("rate", DUPLICATE_RATES)
def test_a_duplicated_chunk_never_shifts_a_capture(sim: SimulatedInstrument, rate: int) -> None:
    sim.configure(measure_mode=11)
    markers = [3001, 3002, 3003, 3004]
    rules = [Rule(f"WDR,{k}", chunk(m)) for k, m in enumerate(markers, 1)]
    rules[1] = Rule("WDR,2", chunk(markers[1]) + "\r" + chunk(markers[1]), rate=rate * 20)
    with vorel2.Meter(sim.path) as meter:
        sim.script(rules)
        try:
            waveform = meter.waveform(256)
        except vorel2.Error:
            return
        assert chunk_markers(waveform.Lv) == markers


@pytest.mark.parametrize("abort", ABORTS)
@pytest.mark.parametrize("lateness", (0.1, 1.0, 3.0))
def test_reconnecting_while_the_instrument_finishes_an_aborted_answer(sim: SimulatedInstrument, abort: str,
                                                                      lateness: float) -> None:
    meter = vorel2.Meter(sim.path)
    given_up = TIMED_OUT_BY if abort == "time-out" else ABORT_AT
    sim.script([Rule("MES,1", measurement(STALE), delay=given_up + lateness)])
    try:
        if abort == "time-out":
            abort_after(abort, lambda: meter.raw("MES,1", timeout=1), None, 0)
        else:
            abort_after(abort, meter.measure, meter.cancel, ABORT_AT)
    finally:
        meter.close()
    measured = script_after_the_late_answer(sim, 0)
    try:
        again = vorel2.Meter(sim.path)
    except vorel2.LinkError:
        return  # the instrument was still sending: a clear failure
    with again:
        with pytest.raises(vorel2.Error):
            again.channel = REFUSED_CHANNEL
        measured = Measured(sim)
        check_measurement(again.measure, measured, must_succeed=False)
        time.sleep(lateness + QUIET)
        check_measurement(again.measure, measured, must_succeed=True)


def test_an_instrument_that_keeps_sending_reply_like_lines_fails_connect_within_seconds() -> None:
    # A measurement line over and over, at the line's rate, for about two minutes.
    flood = "\r".join([measurement(4000 + i % 1000) for i in range(24000)])
    with SimulatedInstrument([Rule("FLOOD", flood, rate=LINE_RATE)]) as sim:
        assert sim.path is not None
        path = sim.path
        first = pyVOREL2_cpp.ktVorel2()
        assert first.Connect(path)
        first.SendRecvCommand("FLOOD", 50, 0)
        first.DisConnect()

        outcomes: dict[str, Any] = {}

        def connect() -> None:
            started = time.monotonic()
            try:
                outcomes["meter"] = vorel2.Meter(path)
            except vorel2.Error as exc:
                outcomes["error"] = exc
            outcomes["seconds"] = time.monotonic() - started
            if "meter" in outcomes:
                outcomes["meter"].close()
            dev = pyVOREL2_cpp.ktVorel2()
            started = time.monotonic()
            outcomes["compatible"] = dev.Connect(path)
            outcomes["compatible seconds"] = time.monotonic() - started
            dev.DisConnect()

        thread = threading.Thread(target=connect, daemon=True)
        thread.start()
        thread.join(2 * CONNECT_BOUND + 5)
        if thread.is_alive():
            sim.stop()  # the line goes: the connection attempt ends
            thread.join(30)
        assert "error" in outcomes and isinstance(outcomes["error"], vorel2.LinkError), outcomes
        assert outcomes["seconds"] < CONNECT_BOUND, outcomes
        assert outcomes.get("compatible") is False, outcomes
        assert outcomes["compatible seconds"] < CONNECT_BOUND, outcomes
