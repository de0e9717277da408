"""Threads: other Python threads run while a call waits for the instrument, calls on different
devices wait side by side, and the operations of two threads on one device never interleave."""

from __future__ import annotations

import re
import threading
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import pytest

from pyVOREL2_cpp import ktVorel2
from support import distinct_matrix, lv_record, wait_until
from vorel2.sim import Rule, SimulatedInstrument

if TYPE_CHECKING:
    from conftest import Call

MEASUREMENT = "OK00,00,I,0.3127,0.3290,120.0000,0.1978,0.4683"


def connected(instruments: list[SimulatedInstrument]) -> Iterator[list[ktVorel2]]:
    devices = []
    try:
        for instrument in instruments:
            dev = ktVorel2()
            assert dev.Connect(instrument.path)
            devices.append(dev)
        yield devices
    finally:
        for dev in devices:
            dev.DisConnect()


@pytest.fixture
def devices(instruments: list[SimulatedInstrument]) -> Iterator[list[ktVorel2]]:
    """A device connected to each of the three instruments."""
    yield from connected(instruments)


# ---------------------------------------------------------------------------
# Other threads run during a wait

TICK = 0.01
LATE = 1.5


def tick_until(stop: threading.Event) -> list[float]:
    """Wakes up every TICK seconds and notes when, until `stop` is set."""
    ticks = []
    while not stop.is_set():
        ticks.append(time.monotonic())
        time.sleep(TICK)
    return ticks


WAITING_CALLS = {
    "SendRecvCommand": (
        [Rule(command="LATE", reply="OK00,late", delay=LATE)],
        lambda dev: dev.SendRecvCommand("LATE", 50, 5),
        lambda result: result == (True, "OK00,late"),
    ),
    "Measure": (
        [Rule(command="MES,1", reply=MEASUREMENT, delay=LATE)],
        lambda dev: dev.Measure(),
        lambda result: result.bRet is True and result.Lv == pytest.approx(120.0),
    ),
}


@pytest.mark.parametrize("operation", list(WAITING_CALLS))
@pytest.mark.parametrize("waiter", ["main thread", "other thread"])
def test_other_threads_run_while_a_call_waits_for_a_late_reply(
    device: ktVorel2, sim: SimulatedInstrument, in_thread: Callable[..., Call], operation: str, waiter: str
) -> None:
    rules, call, succeeded = WAITING_CALLS[operation]
    assert device.SetMeasureMode(0)
    sim.script(rules)
    stop = threading.Event()
    if waiter == "main thread":
        ticker = in_thread(lambda: tick_until(stop))
        time.sleep(0.05)
        start = time.monotonic()
        result = call(device)
        end = time.monotonic()
        stop.set()
        ticks = ticker.outcome()
    else:
        waiting = in_thread(lambda: call(device))
        ticks = []
        while waiting.is_alive():
            ticks.append(time.monotonic())
            time.sleep(TICK)
        result = waiting.outcome()
        start, end = waiting.started, waiting.ended
    assert succeeded(result), result
    assert end - start >= LATE - 0.1, "the call did not wait for the reply"
    during = [t for t in ticks if start <= t <= end]
    gaps = [b - a for a, b in zip([start, *during], [*during, end])]
    # A call that kept the interpreter lock while it waited would leave one gap of the whole wait.
    assert max(gaps) < 0.25, f"the ticking thread stood still for {max(gaps):.3f} s"
    assert len(during) >= 0.5 * (end - start) / TICK, f"{len(during)} wake-ups in {end - start:.2f} s"


# ---------------------------------------------------------------------------
# Different devices wait side by side


def test_calls_on_three_devices_wait_side_by_side(
    instruments: list[SimulatedInstrument], devices: list[ktVorel2], in_thread: Callable[..., Call]
) -> None:
    for instrument in instruments:
        instrument.script([Rule(command="LATE", reply="OK00,late", delay=1.0)])
    start_together = threading.Barrier(len(devices))
    calls = [in_thread(lambda dev=dev: dev.SendRecvCommand("LATE", 50, 5), start_together) for dev in devices]
    assert [call.outcome() for call in calls] == [(True, "OK00,late")] * 3
    assert all(call.ended - call.started >= 0.95 for call in calls)
    # One after another they would take 3 s.
    span = max(call.ended for call in calls) - min(call.started for call in calls)
    assert span < 2.0, f"three waits of 1 s took {span:.2f} s together"
    for instrument in instruments:
        assert instrument.transcript()[-1] == "LATE"


# ---------------------------------------------------------------------------
# One device, two threads: whole operations one after the other




REFERENCES = [[0.6400, 0.3000, 0.1500, 0.3127], [0.3300, 0.6000, 0.0600, 0.3290], [21.26, 71.52, 7.22, 100.0]]
MEASURED = [[0.6300, 0.3100, 0.1600, 0.3100], [0.3400, 0.5900, 0.0700, 0.3300], [20.0, 70.0, 7.0, 98.0]]


@dataclass(frozen=True)
class Operation:
    """A multi-command operation, the commands it sends (written values of "CMW" left out) and a
    late answer to its first command, so that it is still running when another thread calls."""

    run: Callable[[ktVorel2], Any]
    succeeded: Callable[[Any], bool]
    commands: list[str]
    opening: Rule


OPERATIONS = {
    "GetCurrentAuxiliaryChannels": Operation(
        lambda dev: dev.GetCurrentAuxiliaryChannels(),
        lambda result: result == (True, [5, 7], ["CH05", "CH07"], [1, 0]),
        ["STR,43", "STR,45", "STR,3", "MCH,5", "CMR,11", "MCH,7", "CMR,11", "MCH,0"],
        Rule(command="STR,43", reply="OK00,2,5,7", delay=0.3),
    ),
    "MeasureBoth": Operation(
        lambda dev: dev.MeasureBoth(),
        lambda result: result.inner.bRet is True and result.outer.bRet is True,
        ["STR,41", "MAB,2", "MES,1", "MAB,0"],
        Rule(command="STR,41", reply="OK00,0", delay=0.3),
    ),
    "MeasureWaveForm": Operation(
        lambda dev: dev.MeasureWaveForm(128, 1, lv_record(256, 256)),
        lambda result: result is True,
        ["STR,0", "WDR", "MDS,8", "JAA,128,1", "MDS,0"],
        Rule(command="STR,0", reply="OK00,0", delay=0.3),
    ),
    "CalibrationDevice": Operation(
        lambda dev: dev.CalibrationDevice(0, "Panel", REFERENCES, MEASURED),
        lambda result: result == 0,
        ["RPR", "MCH,0", "MDS,0", *(f"CMR,{item}" for item in range(9)),
         *(f"CMW,{item}" for item in [14, 15, 16, *range(9), 11, 12])],
        Rule(command="RPR", reply="OK00,VOREL2-SIM 0001", delay=0.3),
    ),
}


def without_values(transcript: list[str]) -> list[str]:
    """The commands, with the values written by "CMW" (the time among them) left out."""
    return [re.sub(r"^(CMW,\d+),.*", r"\1", command) for command in transcript]


@pytest.fixture
def prepared(device: ktVorel2, sim: SimulatedInstrument) -> ktVorel2:
    """The device in mode 0, the instrument with two auxiliary channels, the transcript empty.
    No operation reads an answer that repeats the one before it (which the host would confirm
    first): the auxiliary channels are on while channel 0 is selected ("OK00,1", then "OK00,0"),
    and channel 0's matrix holds no two neighbouring items alike."""
    sim.configure(aux_channels=[5, 7], aux_enabled=1, calibration_memory=distinct_matrix(0))
    assert device.SetMeasureMode(0)
    sim.clear_transcript()
    return device


@pytest.mark.parametrize(
    ("first", "second"),
    [("GetCurrentAuxiliaryChannels", "MeasureBoth"), ("MeasureBoth", "MeasureWaveForm"),
     ("MeasureWaveForm", "CalibrationDevice"), ("CalibrationDevice", "GetCurrentAuxiliaryChannels")],
)
def test_a_second_thread_waits_for_the_whole_first_operation(
    prepared: ktVorel2, sim: SimulatedInstrument, in_thread: Callable[..., Call], first: str, second: str
) -> None:
    one, two = OPERATIONS[first], OPERATIONS[second]
    sim.script([one.opening, two.opening])
    running = in_thread(lambda: one.run(prepared))
    wait_until(sim.transcript)  # the first operation has sent its first command
    waiting = in_thread(lambda: two.run(prepared))
    assert one.succeeded(running.outcome())
    assert two.succeeded(waiting.outcome())
    assert waiting.started < running.ended, "the second call came too late to overlap the first"
    assert without_values(sim.transcript()) == one.commands + two.commands


def test_many_threads_on_one_device_send_whole_operations(
    prepared: ktVorel2, sim: SimulatedInstrument, in_thread: Callable[..., Call]
) -> None:
    names = list(OPERATIONS)
    start_together = threading.Barrier(3)

    def series(offset: int) -> list[bool]:
        return [OPERATIONS[name].succeeded(OPERATIONS[name].run(prepared))
                for name in names[offset:] + names[:offset] + names]

    calls = [in_thread(lambda offset=offset: series(offset), start_together) for offset in range(3)]
    assert all(all(call.outcome()) for call in calls)
    # Every operation's commands stand together, whole: each begins with a command of its own.
    transcript = without_values(sim.transcript())
    by_opening = {operation.commands[0]: name for name, operation in OPERATIONS.items()}
    seen: dict[str, int] = dict.fromkeys(names, 0)
    position = 0
    while position < len(transcript):
        name = by_opening.get(transcript[position])
        assert name is not None, f"{transcript[position]!r} at {position} begins no operation: {transcript}"
        commands = OPERATIONS[name].commands
        assert transcript[position:position + len(commands)] == commands, f"{name} at {position}: {transcript}"
        seen[name] += 1
        position += len(commands)
    assert seen == dict.fromkeys(names, 3 * 2)
