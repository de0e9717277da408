"""Series: how many, how long, stopped from another thread, interrupted, on a meter."""

from __future__ import annotations

import itertools
import threading
from collections.abc import Callable

import pytest

from vorel2 import Cancelled, Measurement, Meter
from vorel2.runs.series import Series
from vorel2.sim import Rule, SimulatedInstrument


class FakeClock:
    """A clock that moves only when the series waits or measures."""

    def __init__(self) -> None:
        self.now = 0.0

    def __call__(self) -> float:
        return self.now


def fast_forward(series: Series[int], clock: FakeClock) -> None:
    """The series' waits move the fake clock instead of sleeping."""

    def wait(timeout: float | None = None) -> bool:
        clock.now += timeout or 0.0
        return False

    series._stopped.wait = wait  # type: ignore[method-assign]


def counting(clock: FakeClock | None = None, takes: float = 0.0) -> Callable[[], int]:
    numbers = itertools.count()

    def take() -> int:
        if clock is not None:
            clock.now += takes
        return next(numbers)

    return take


def test_count_takes_that_many() -> None:
    series = Series(counting(), every=0.0, count=3)
    assert list(series) == [0, 1, 2]
    assert series.results == [0, 1, 2]


def test_duration_takes_the_slots_that_begin_within_it() -> None:
    clock = FakeClock()
    # Each measurement takes 0.25 s of a 1 s pace: slots at 0, 1, 2 and 3 s begin within 3.5 s.
    series = Series(counting(clock, takes=0.25), every=1.0, duration=3.5, clock=clock)
    fast_forward(series, clock)
    assert list(series) == [0, 1, 2, 3]


def test_a_measurement_that_overruns_its_slot_skips_the_slots_it_missed() -> None:
    clock = FakeClock()
    series = Series(counting(clock, takes=2.5), every=1.0, count=3, clock=clock)
    starts: list[float] = []
    take = series._take

    def timed() -> int:
        starts.append(clock.now)
        return take()

    series._take = timed
    fast_forward(series, clock)
    assert list(series) == [0, 1, 2]
    assert starts == [0.0, 3.0, 6.0]  # on the 1 s grid, never in a burst to catch up


def test_stop_from_another_thread_ends_it_with_the_results_kept() -> None:
    series = Series(counting(), every=0.01)
    taken = []
    for value in series:
        taken.append(value)
        if value == 4:
            threading.Thread(target=series.stop).start()
    assert taken == series.results and len(taken) >= 5
    assert series.stopped


def test_a_cancelled_measurement_ends_the_series_with_the_results_kept() -> None:
    numbers = iter([0, 1])

    def take() -> int:
        try:
            return next(numbers)
        except StopIteration:
            raise Cancelled("the measurement: cancelled") from None

    series = Series(take, every=0.0, count=5)
    assert list(series) == [0, 1] == series.results
    assert series.cancelled and not series.stopped


def test_a_meter_cancelled_from_another_thread_ends_its_series(sim: SimulatedInstrument) -> None:
    with Meter(sim.path) as meter:
        series = meter.series(every=0.0)
        for measurement in series:
            if len(series.results) == 3:
                sim.script([Rule("MES,1", "OK00,", delay=30.0)])  # the next one hangs until cancelled
                threading.Timer(0.5, meter.cancel).start()
        assert len(series.results) == 3 and series.cancelled


def test_ctrl_c_is_raised_and_what_came_before_stays() -> None:
    numbers = iter([0, 1])

    def take() -> int:
        try:
            return next(numbers)
        except StopIteration:
            raise KeyboardInterrupt from None

    series = Series(take, every=0.0, count=5)
    taken = []
    with pytest.raises(KeyboardInterrupt):
        for value in series:
            taken.append(value)
    assert taken == series.results == [0, 1]


@pytest.mark.parametrize(("every", "count", "duration", "message"), [
    (-1.0, 2, None, "every must be"),
    (float("nan"), 2, None, "every must be"),
    (1.0, 0, None, "count must be"),
    (1.0, True, None, "count must be"),
    (1.0, None, 0.0, "duration must be"),
    (1.0, None, float("inf"), "duration must be"),
])
def test_a_series_that_makes_no_sense_is_refused(every: float, count: int | None, duration: float | None,
                                                 message: str) -> None:
    with pytest.raises(ValueError, match=message):
        Series(counting(), every, count, duration)


def test_a_meter_series_measures_at_its_pace(sim: SimulatedInstrument) -> None:
    with Meter(sim.path) as meter:
        series = meter.series(every=0.05, count=3)
        results = list(series)
        assert len(results) == 3 and all(isinstance(r, Measurement) and r.Lv is not None for r in results)
        both = list(meter.series(every=0.0, count=1, take=meter.measure_both))
        assert [m.sensor for m in both[0]] == ["inner", "outer"]
