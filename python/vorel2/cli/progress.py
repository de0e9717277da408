"""Progress bars for the tool's long operations, drawn with tqdm on standard error.

A bar is fed with (done, total) as the meter reports progress. It stays hidden for the first
DELAY_S seconds, so quick operations show none, and a thread of its own redraws it a few times
a second, so its clock moves on while no progress comes (JEITA's sampling before the blocks
arrive). All drawing happens under one lock, and `aside` clears the bar while other text is
written, then draws it again below that text.
"""

from __future__ import annotations

import contextlib
import threading
import time
from collections.abc import Iterator
from typing import IO, Never

from tqdm import tqdm

DELAY_S = 1.0
"""A bar shows once its operation has run this long."""
REDRAW_S = 0.2
"""How often the bar is drawn while it shows."""

clock = time.monotonic
"""Seconds on a clock that only goes forward (the tests put their own here)."""


class ProgressBar:
    """The bar of one operation; call it with (done, total), `close` it at the end."""

    def __init__(self, stream: IO[str], what: str, unit: str, total: int | None = None) -> None:
        self._stream = stream
        self._what = what
        self._unit = unit
        self._done = 0
        self._total = total
        self._start = clock()
        self._lock = threading.Lock()
        self._bar: tqdm[Never] | None = None
        self._closed = threading.Event()
        self._redraw = threading.Thread(target=self._redraw_now_and_then, name="vorel2 progress bar", daemon=True)
        self._redraw.start()

    def __call__(self, done: int, total: int) -> None:
        """The meter's progress callback: `done` of `total` steps."""
        with self._lock:
            self._done, self._total = done, total
            self._draw()

    @property
    def shown(self) -> bool:
        return self._bar is not None

    def _draw(self) -> None:
        """Draws the bar when it is due (the lock held)."""
        if self._closed.is_set():
            return
        bar = self._bar
        if bar is None:
            elapsed = clock() - self._start
            if elapsed < DELAY_S:
                return
            # Without a count to go by, the bar shows how long the operation has run.
            shape = "{desc}: {elapsed}" if self._total is None else None
            bar = tqdm(total=self._total, desc=self._what, unit=self._unit, file=self._stream, leave=False,
                       dynamic_ncols=True, mininterval=0, disable=False, bar_format=shape)
            # Times count from the start of the operation, not from when the bar appeared.
            bar.start_t -= elapsed
            bar.last_print_t -= elapsed
            self._bar = bar
        if bar.total != self._total:
            bar.total = self._total
        bar.n = self._done
        bar.refresh(nolock=True)

    def _redraw_now_and_then(self) -> None:
        while not self._closed.wait(REDRAW_S):
            with self._lock:
                self._draw()

    @contextlib.contextmanager
    def aside(self) -> Iterator[None]:
        """Clears the bar for the block, which writes whole lines, and draws it again after."""
        with self._lock:
            if self._bar is None:
                yield
                return
            self._bar.clear(nolock=True)
            try:
                yield
            finally:
                self._bar.refresh(nolock=True)

    def close(self) -> None:
        """Stops drawing and takes the bar off the screen."""
        self._closed.set()
        self._redraw.join()
        with self._lock:
            if self._bar is not None:
                self._bar.close()
                self._bar = None
