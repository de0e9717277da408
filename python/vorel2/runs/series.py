"""A series of measurements at a steady pace: `meter.series(every=2, duration=3600)`."""

from __future__ import annotations

import math
import threading
import time
from collections.abc import Callable, Iterator
from typing import Generic, TypeVar

from ..exceptions import Cancelled

T = TypeVar("T")


class Series(Generic[T]):
    """An iterator of results taken every `every` seconds, `count` of them or for `duration`
    seconds (neither: until stopped).

    Measurements start on a fixed grid from the first one (t0, t0 + every, ...), so the pace does
    not drift; one that overruns its slot is followed at once by the next slot still ahead.
    `stop()` (from any thread; it also cancels a measurement in flight) ends the iteration
    cleanly, and so does a measurement cancelled by the meter's `cancel()` or `close()` (which
    act only while a measurement runs: `stop()` is the sure way). Ctrl-C raises
    KeyboardInterrupt from the iteration as usual. Either way the results taken so far stay in
    `results` (and in a store run that records the meter).
    """

    def __init__(self, take: Callable[[], T], every: float, count: int | None = None,
                 duration: float | None = None, cancel: Callable[[], None] | None = None,
                 clock: Callable[[], float] = time.monotonic) -> None:
        if isinstance(every, bool) or not isinstance(every, (int, float)) or not math.isfinite(every) or every < 0:
            raise ValueError(f"every must be a number of seconds, 0 or more, not {every!r}")
        if count is not None and (isinstance(count, bool) or not isinstance(count, int) or count < 1):
            raise ValueError(f"count must be a whole number above 0, not {count!r}")
        if duration is not None and (isinstance(duration, bool) or not isinstance(duration, (int, float))
                                     or not math.isfinite(duration) or duration <= 0):
            raise ValueError(f"duration must be a number of seconds above 0, not {duration!r}")
        self._take = take
        self.every = float(every)
        self.count = count
        self.duration = None if duration is None else float(duration)
        self._cancel = cancel
        self._clock = clock
        self._stopped = threading.Event()
        self.results: list[T] = []
        """Every result taken so far."""
        self.started: float | None = None
        self.cancelled = False
        """True when a measurement was cancelled (the meter's `cancel()` or `close()`) and that
        ended the series."""

    def stop(self) -> None:
        """End the series: the iteration ends after the measurement in flight (cancelled)."""
        self._stopped.set()
        if self._cancel is not None:
            self._cancel()

    @property
    def stopped(self) -> bool:
        return self._stopped.is_set()

    def __iter__(self) -> Iterator[T]:
        start = self.started = self._clock()
        slot = 0
        while not self._stopped.is_set():
            if self.count is not None and len(self.results) >= self.count:
                return
            due = start + slot * self.every
            if self.duration is not None and due - start >= self.duration and self.results:
                return
            wait = due - self._clock()
            if wait > 0 and self._stopped.wait(wait):
                return
            try:
                result = self._take()
            except Cancelled:  # by stop(), or by the meter's cancel() or close() from another thread
                self.cancelled = not self._stopped.is_set()
                return
            self.results.append(result)
            yield result
            now = self._clock()
            slot += 1
            if self.every > 0:
                slot = max(slot, math.ceil((now - start) / self.every))
