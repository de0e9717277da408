"""DisConnect from another thread: a running wait ends at once, the operation returns its failure,
the line closes and can be opened again."""

from __future__ import annotations

import logging
import os
import random
import threading
import time
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

import pytest

from pyVOREL2_cpp import ktVorel2
from support import lv_record, wait_until
from vorel2.sim import Rule, SimulatedInstrument

if TYPE_CHECKING:
    from conftest import Call

# DisConnect ends a wait within 100 ms (at most about 40 ms measured, with the sanitizer build
# too); the bound tested leaves room for a heavily loaded machine and stays far below the reply
# time-outs that the waits here would otherwise run into (five seconds and more).
BOUND = 0.5


REFERENCES = [[0.6400, 0.3000, 0.1500, 0.3127], [0.3300, 0.6000, 0.0600, 0.3290], [21.26, 71.52, 7.22, 100.0]]

# Operations whose instrument stops answering at one command: the rules, that command, the
# call, and what the call returns when its wait is ended.
SILENT_AT = {
    "SendRecvCommand": (
        [Rule(command="HANG", reply=None)], "HANG",
        lambda dev: dev.SendRecvCommand("HANG", 50, 5),
        lambda result: result == (False, ""),
    ),
    "MeasureBoth": (
        [Rule(command="MES,1", reply=None)], "MES,1",
        lambda dev: dev.MeasureBoth(),
        lambda result: result.inner.bRet is False and result.outer.bRet is False,
    ),
    "MeasureWaveForm": (
        [Rule(pattern=r"JAA,\d+,\d+", reply=None)], "JAA,4096,1",
        lambda dev: (lambda record: (dev.MeasureWaveForm(4096, 1, record), record.ErrorCode))(lv_record(4096, 2048)),
        lambda result: result[0] is False and result[1].startswith("Sampling measure is failed!"),
    ),
    "CalibrationDevice": (
        [Rule(command="CMR,4", reply=None)], "CMR,4",
        lambda dev: dev.CalibrationDevice(0, "Panel", REFERENCES, REFERENCES),
        lambda result: result == 5,
    ),
}


@pytest.mark.parametrize("operation", list(SILENT_AT))
# With the traffic log on, the waiting operation needs the interpreter for each of its exchanges.
@pytest.mark.parametrize("traffic", [False, True], ids=["traffic-log-off", "traffic-log-on"])
def test_disconnect_ends_the_wait_of_another_thread(
    device: ktVorel2, sim: SimulatedInstrument, in_thread: Callable[..., Call], caplog: pytest.LogCaptureFixture,
    traffic: bool, operation: str
) -> None:
    rules, silent, call, failed = SILENT_AT[operation]
    if traffic:
        caplog.set_level(logging.DEBUG, logger="vorel2.traffic")
    sim.script(rules)
    waiting = in_thread(lambda: call(device))
    wait_until(lambda: silent in sim.transcript())
    time.sleep(0.2)
    assert waiting.is_alive()
    asked = time.monotonic()
    assert device.DisConnect() is True
    returned = time.monotonic()
    assert failed(waiting.outcome())
    assert waiting.ended - asked < BOUND, f"the wait ended {waiting.ended - asked:.3f} s after DisConnect"
    assert returned - asked < BOUND, f"DisConnect took {returned - asked:.3f} s"
    assert device.IsOpen() is False
    if traffic:
        received = [record for record in caplog.records if getattr(record, "direction", None) == "received"]
        assert received[-1].ending == "cancelled"
    # The line opens again and answers.
    sim.script(None)
    assert device.Connect(sim.path) is True
    assert device.GetDeviceID() == (True, "VOREL2-SIM 0001")


def test_a_call_queued_behind_the_wait_sends_nothing(
    device: ktVorel2, sim: SimulatedInstrument, in_thread: Callable[..., Call]
) -> None:
    sim.script([Rule(command="HANG", reply=None)])
    waiting = in_thread(lambda: device.SendRecvCommand("HANG", 50, 5))
    wait_until(lambda: "HANG" in sim.transcript())
    queued = in_thread(device.GetDeviceID)
    time.sleep(0.2)
    assert queued.is_alive(), "the second call did not wait for the first operation"
    asked = time.monotonic()
    device.DisConnect()
    assert waiting.outcome() == (False, "")
    assert queued.outcome() == (False, "")
    assert max(waiting.ended, queued.ended) - asked < BOUND
    assert sim.transcript() == ["HANG"]


def test_disconnect_of_one_device_leaves_another_waiting(
    instruments: list[SimulatedInstrument], in_thread: Callable[..., Call]
) -> None:
    first, second = instruments[:2]
    first.script([Rule(command="HANG", reply=None)])
    second.script([Rule(command="LATE", reply="OK00,late", delay=1.0)])
    one, two = ktVorel2(), ktVorel2()
    try:
        assert one.Connect(first.path) and two.Connect(second.path)
        hanging = in_thread(lambda: one.SendRecvCommand("HANG", 50, 5))
        late = in_thread(lambda: two.SendRecvCommand("LATE", 50, 5))
        wait_until(lambda: "HANG" in first.transcript() and "LATE" in second.transcript())
        time.sleep(0.2)
        asked = time.monotonic()
        one.DisConnect()
        assert hanging.outcome() == (False, "")
        assert hanging.ended - asked < BOUND
        assert late.outcome() == (True, "OK00,late")
        assert late.ended - late.started >= 0.95
        assert two.IsOpen() is True
    finally:
        one.DisConnect()
        two.DisConnect()


def test_disconnect_at_random_moments(
    sim: SimulatedInstrument, in_thread: Callable[..., Call], caplog: pytest.LogCaptureFixture
) -> None:
    """DisConnect before, during and right after the start of an operation, over and over: every
    time the operation fails promptly, the line closes and opens again (under the sanitizer build
    a use of the closed line would show here)."""
    caplog.set_level(logging.DEBUG, logger="vorel2.traffic")
    # The instrument answers the probe alone. A reply still on its way when DisConnect ends a
    # wait could reach the next connection and be taken there for the reply to its probe or its
    # next command: the input thrown away before each command is only what has arrived.
    sim.script([Rule(command="TYP", reply="OK00")], fallback=None)
    # Ended before it began, an operation finds the line closed and fails all the same.
    calls = [SILENT_AT[name][2] for name in ("SendRecvCommand", "MeasureWaveForm", "MeasureBoth")]
    rng = random.Random(7)
    dev = ktVorel2()
    try:
        for round_ in range(40):
            assert dev.Connect(sim.path) is True, f"round {round_}"
            call = rng.choice(calls)
            start = threading.Barrier(2)
            waiting = in_thread(lambda call=call: call(dev), start)
            start.wait()
            time.sleep(rng.choice([0.0, rng.uniform(0.0, 0.005), rng.uniform(0.0, 0.15)]))
            asked = time.monotonic()
            dev.DisConnect()
            result = waiting.outcome()
            assert not (result.outer.bRet if call is calls[2] else result[0]), f"round {round_}: {result}"
            # From DisConnect, or from the start of a call that began after it.
            took = waiting.ended - max(asked, waiting.started)
            assert took < BOUND, f"round {round_}: {took:.3f} s"
            assert dev.IsOpen() is False
    finally:
        dev.DisConnect()
    sim.script(None)
    assert dev.Connect(sim.path) is True
    assert dev.GetDeviceID() == (True, "VOREL2-SIM 0001")
    dev.DisConnect()


# ---------------------------------------------------------------------------
# A line gone between calls

LINE_GONE = "The line to the instrument is gone (unplugged or switched off): connect again!"


def open_descriptors(path: str) -> list[str]:
    """The descriptors of this process open on `path`."""
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == path:
                found.append(fd)
        except OSError:
            pass  # the listing's own descriptor, closed meanwhile
    return found


def both_messages(result: Any) -> tuple[bool, str, bool, str]:
    return result.inner.bRet, result.inner.ErrorCode, result.outer.bRet, result.outer.ErrorCode


# Calls of the compatible face after the line went, and what they return: a failure that says so.
GONE_BETWEEN_CALLS = {
    "Measure": (lambda dev: (lambda m: (m.bRet, m.ErrorCode))(dev.Measure()), (False, LINE_GONE)),
    "MeasureBoth": (lambda dev: both_messages(dev.MeasureBoth()), (False, LINE_GONE, False, LINE_GONE)),
    "MeasureWaveForm": (SILENT_AT["MeasureWaveForm"][2], (False, LINE_GONE)),
    "GetDeviceID": (lambda dev: dev.GetDeviceID(), (False, "")),
    "SetMeasureMode": (lambda dev: dev.SetMeasureMode(0), False),
}


@pytest.mark.parametrize("call", list(GONE_BETWEEN_CALLS))
def test_a_line_gone_between_calls_is_closed_by_the_first_call_that_finds_it(call: str) -> None:
    run, failed = GONE_BETWEEN_CALLS[call]
    with SimulatedInstrument() as own:
        dev = ktVorel2()
        assert dev.Connect(own.path) and dev.SetMeasureMode(0)
        assert open_descriptors(own.path)
        own.hangup()
        assert run(dev) == failed
        assert dev.IsOpen() is False
        assert open_descriptors(own.path) == [], "the descriptor of the dead line is still open"
        # Every later call says the same, and nothing is sent.
        assert run(dev) == failed
        dev.DisConnect()


def test_a_meter_whose_line_went_between_calls_closes_it() -> None:
    import vorel2

    with SimulatedInstrument() as own, vorel2.Meter(own.path) as meter:
        own.hangup()
        with pytest.raises(vorel2.LinkError, match="is gone"):
            meter.identifier
        assert meter.is_open is False
        assert open_descriptors(own.path) == []


@pytest.mark.parametrize("face", ["device", "meter"])
def test_a_call_ended_by_another_threads_close_returns_with_the_port_closed(
    sim: SimulatedInstrument, in_thread: Callable[..., Call], face: str
) -> None:
    """The call's own thread opens the port again the moment its call returns: the close that
    ended the call has closed the port by then (otherwise the port would still be in use)."""
    import vorel2

    sim.script([Rule(command="HANG", reply=None)])

    def call_then_reopen() -> Any:
        if face == "device":
            assert dev.SendRecvCommand("HANG", 50, 5) == (False, "")
            again = ktVorel2()
            try:
                return again.Connect(sim.path)
            finally:
                again.DisConnect()
        with pytest.raises(vorel2.Cancelled):
            meter.raw("HANG")
        vorel2.Meter(sim.path).close()  # raises LinkError when the port is in use
        return True

    for round_ in range(5):
        dev = ktVorel2()
        meter = vorel2.Meter(sim.path) if face == "meter" else None
        assert meter is not None or dev.Connect(sim.path)
        sim.clear_transcript()
        waiting = in_thread(call_then_reopen)
        wait_until(lambda: "HANG" in sim.transcript())
        if meter is not None:
            meter.close()
        else:
            dev.DisConnect()
        assert waiting.outcome() is True, f"round {round_}"
