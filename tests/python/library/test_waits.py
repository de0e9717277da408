"""A wait for the instrument ends as soon as another thread cancels the operation or closes the
meter, not at the end of a slice of the wait: the wait is woken, it does not look on a clock."""

from __future__ import annotations

import time
from collections.abc import Callable
from typing import TYPE_CHECKING

import pytest

import vorel2
from vorel2.sim import Rule, SimulatedInstrument

if TYPE_CHECKING:
    from conftest import Call

# Cancel and close end a wait within 100 ms (under a millisecond measured, bench/bench_waits.py);
# the bound tested leaves room for a heavily loaded machine and stays well below what a wait that
# is not woken would take: it would look again only at the end of its slice (a second), 0.8 s
# after the request here.
BOUND = 0.5
INTO_THE_WAIT = 0.2


def wait_until(condition: Callable[[], bool], timeout: float = 10.0) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "the condition did not come true in time"
        time.sleep(0.005)


@pytest.mark.parametrize(
    ("request_", "raised"),
    [(vorel2.Meter.cancel, vorel2.Cancelled), (vorel2.Meter.close, vorel2.Error)],
    ids=["cancel", "close"],
)
def test_a_request_of_another_thread_ends_the_wait_of_the_main_thread_at_once(
    sim: SimulatedInstrument, in_thread: Callable[..., Call], request_: Callable[[vorel2.Meter], None],
    raised: type[vorel2.Error]
) -> None:
    sim.script([Rule("HANG", None)])
    meter = vorel2.Meter(sim.path)

    def ask() -> float:
        wait_until(lambda: "HANG" in sim.transcript())
        time.sleep(INTO_THE_WAIT)
        asked = time.monotonic()
        request_(meter)
        return asked

    asking = in_thread(ask)
    with pytest.raises(raised):
        meter.raw("HANG", timeout=5)
    ended = time.monotonic()
    asked = asking.outcome()
    meter.close()
    assert ended - asked < BOUND, f"the wait ended {ended - asked:.3f} s after the request"


def test_a_cancel_ends_the_wait_of_another_thread_at_once(
    sim: SimulatedInstrument, in_thread: Callable[..., Call]
) -> None:
    sim.script([Rule("HANG", None)])
    meter = vorel2.Meter(sim.path)
    waiting = in_thread(lambda: meter.raw("HANG", timeout=5))
    wait_until(lambda: "HANG" in sim.transcript())
    time.sleep(INTO_THE_WAIT)
    asked = time.monotonic()
    meter.cancel()
    with pytest.raises(vorel2.Cancelled):
        waiting.outcome()
    meter.close()
    assert waiting.ended - asked < BOUND, f"the wait ended {waiting.ended - asked:.3f} s after cancel()"
