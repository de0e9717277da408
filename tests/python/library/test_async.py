"""vorel2.AsyncMeter: cancelling the awaiting task cancels that call and no other, also one that
has not begun because it waits for another operation, and the task ends only once its call has
ended; Meter.cancel() cancels only the operation running when it is called."""

from __future__ import annotations

import asyncio
import time
from collections.abc import Callable
from typing import TYPE_CHECKING

import pytest

import vorel2
from vorel2.sim import Rule, SimulatedInstrument

if TYPE_CHECKING:
    from conftest import Call

# A cancel ends a wait within a tenth of a second; the bound leaves room for a loaded machine and
# stays far below the waits here (a second and more).
BOUND = 0.5

SLOW = Rule(command="SLOW", reply="OK00,slow", delay=1.0)


async def started(sim: SimulatedInstrument, command: str) -> None:
    """Returns once the instrument received `command`."""
    while command not in sim.transcript():
        await asyncio.sleep(0.005)


# Calls whose instrument never answers one command: the call, that command, and the commands that
# follow it up to the next call's own: once cancelled, nothing more goes out; the next call puts
# the line back in step and sends what the cancelled one would have put back (the capture's
# display mode).
SILENT = {
    "raw": (lambda m: m.raw("HANG"), [Rule(command="HANG", reply=None)], "HANG", ["RPR"]),
    # The capture read the identifier for its result's context first: the line is put back in
    # step with the identifier's query.
    "waveform": (lambda m: m.waveform(4096), [Rule(pattern=r"JAA,\d+,\d+", reply=None)], "JAA,4096,1",
                 ["RPR", "MDS,0"]),
    "colour_waveform": (lambda m: m.colour_waveform(4096), [Rule(pattern=r"JWA,\d+,\d+", reply=None)], "JWA,4096,1",
                        ["RPR", "MDS,0"]),
}


@pytest.mark.parametrize("call", list(SILENT))
def test_cancelling_the_task_ends_its_operation_before_the_task_ends(
    meter: vorel2.Meter, sim: SimulatedInstrument, call: str
) -> None:
    operation, rules, silent, afterwards = SILENT[call]
    sim.script(rules)

    async def main() -> tuple[float, list[str]]:
        task = asyncio.create_task(vorel2.AsyncMeter(meter).call(operation))
        await started(sim, silent)
        asked = time.monotonic()
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        # What the operation does as it ends is done when the task ends.
        return time.monotonic() - asked, sim.transcript()

    took, transcript = asyncio.run(main())
    assert took < BOUND, f"the task ended {took:.3f} s after its cancel"
    assert transcript[transcript.index(silent) + 1:] == []
    sim.script(None)
    assert meter.identifier == "VOREL2-SIM 0001"  # the next call is not held up
    transcript = sim.transcript()
    assert transcript[transcript.index(silent) + 1:] == [*afterwards, "RPR"]


def test_cancelling_a_task_that_waits_for_another_operation_cancels_it_alone(
    meter: vorel2.Meter, sim: SimulatedInstrument
) -> None:
    sim.script([SLOW])
    aio = vorel2.AsyncMeter(meter)

    async def main() -> tuple[str, float, bool]:
        first = asyncio.create_task(aio.raw("SLOW"))
        await started(sim, "SLOW")
        queued = asyncio.create_task(aio.identifier())
        await asyncio.sleep(0.2)  # waiting for the first operation
        asked = time.monotonic()
        queued.cancel()
        with pytest.raises(asyncio.CancelledError):
            await queued
        took = time.monotonic() - asked
        still_running = not first.done()
        return await first, took, still_running

    reply, took, still_running = asyncio.run(main())
    assert still_running, "the first operation was cancelled with the second"
    assert reply == "OK00,slow"
    assert took < BOUND
    time.sleep(0.2)
    assert sim.transcript() == ["SLOW"], "the cancelled call began all the same"


def test_a_cancelled_task_cancels_none_of_its_later_calls(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    """Every call runs under a token of its own: one cancelled task leaves the next calls alone."""
    sim.script([Rule(command="HANG", reply=None), SLOW])
    aio = vorel2.AsyncMeter(meter)

    async def main() -> str:
        task = asyncio.create_task(aio.raw("HANG"))
        await started(sim, "HANG")
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return await aio.raw("SLOW")

    assert asyncio.run(main()) == "OK00,slow"


def test_the_async_meter_opens_measures_and_closes(sim: SimulatedInstrument) -> None:
    async def main() -> tuple[vorel2.Measurement, int, bool]:
        async with await vorel2.AsyncMeter.open(sim.path) as aio:
            await aio.set_mode(0)
            measurement = await aio.measure()
            mode = await aio.get_mode()
        return measurement, mode, aio.is_open

    measurement, mode, still_open = asyncio.run(main())
    assert measurement.mode == mode == 0 and measurement.Lv > 0
    assert still_open is False
    assert vorel2.Meter(sim.path).identifier == "VOREL2-SIM 0001"  # closed: the port opens again


# ---------------------------------------------------------------------------
# Meter.cancel()


def test_cancel_ends_the_running_operation_and_not_the_one_waiting_for_it(
    meter: vorel2.Meter, sim: SimulatedInstrument, in_thread: Callable[..., Call]
) -> None:
    sim.script([SLOW, Rule(command="FAST", reply="OK00,fast")])
    running = in_thread(lambda: meter.raw("SLOW"))
    while "SLOW" not in sim.transcript():
        time.sleep(0.005)
    waiting = in_thread(lambda: meter.raw("FAST"))
    time.sleep(0.2)
    meter.cancel()
    with pytest.raises(vorel2.Cancelled):
        running.outcome()
    assert waiting.outcome() == "OK00,fast"


def test_cancel_without_a_running_operation_cancels_nothing_later(meter: vorel2.Meter,
                                                                  sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="FAST", reply="OK00,fast", delay=0.2)])
    meter.cancel()
    assert meter.raw("FAST") == "OK00,fast"
