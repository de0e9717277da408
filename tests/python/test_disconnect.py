"""DisConnect from another thread: a running wait ends at once, the operation returns its failure,
the line closes and can be opened again."""

from __future__ import annotations

import logging
import random
import threading
import time
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

import pytest

from pyVOREL2_cpp import ktVorel2
from records import lv_record
from vorel2.sim import Rule, SimulatedInstrument

if TYPE_CHECKING:
    from conftest import Call

# DisConnect ends a wait within 100 ms (at most about 40 ms measured, with the sanitizer build
# too); the bound tested leaves room for a heavily loaded machine and stays far below the reply
# time-outs that the waits here would otherwise run into (five seconds and more).
BOUND = 0.5


def wait_until(condition: Callable[[], Any], timeout: float = 10.0) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "the condition did not come true in time"
        time.sleep(0.005)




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
