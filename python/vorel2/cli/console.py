"""Where the command-line tool and its tour write: results to standard output, what they are
doing, their progress bars and why they failed to standard error."""

from __future__ import annotations

import contextlib
import logging
import sys
from collections.abc import Callable, Iterator
from typing import IO

from .progress import ProgressBar

PROG = "vorel2"

Progress = Callable[[int, int], None]


def _is_terminal(stream: IO[str]) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


class _Lines:
    """A text stream that keeps clear of the console's progress bar: while a bar shows, text
    goes out a whole line at a time with the bar cleared around it."""

    def __init__(self, console: Console, stream: IO[str]) -> None:
        self._console = console
        self.stream = stream
        self._pending = ""

    def write(self, text: str, /) -> int:
        bar = self._console.bar
        if bar is None and not self._pending:
            self.stream.write(text)
            return len(text)
        self._pending += text
        if bar is None:
            self.flush_pending()
            return len(text)
        lines, newline, self._pending = self._pending.rpartition("\n")
        if newline:
            with bar.aside():
                self.stream.write(lines + newline)
                self.stream.flush()
        return len(text)

    def flush_pending(self) -> None:
        if self._pending:
            self.stream.write(self._pending)
            self._pending = ""
        self.stream.flush()

    def flush(self) -> None:
        if self._console.bar is None:
            self.flush_pending()

    def isatty(self) -> bool:
        return _is_terminal(self.stream)


class _NoteHandler(logging.Handler):
    """The package's log records as the tool's own lines: what it tells while it works (a
    record marked `notice`, such as a wait for the rest of an earlier reply) as a note, any
    other warning as a warning."""

    def __init__(self, con: Console) -> None:
        super().__init__()
        self.con = con

    def emit(self, record: logging.LogRecord) -> None:
        if getattr(record, "notice", False) or record.levelno < logging.WARNING:
            self.con.note(record.getMessage())
        else:
            self.con.warning(record.getMessage())


class Console:
    """Where the tool writes: results to `out`, what it is doing and failures to `err`.

    Progress bars (`progress`) show on `err` when it is a terminal and the tool is not quiet,
    unless `progress_bars` says otherwise."""

    def __init__(self, out: IO[str] | None = None, err: IO[str] | None = None, quiet: bool = False,
                 progress_bars: bool | None = None) -> None:
        out_stream = out if out is not None else sys.stdout
        err_stream = err if err is not None else sys.stderr
        self.bar: ProgressBar | None = None
        self.out = _Lines(self, out_stream)
        self.err = _Lines(self, err_stream)
        self.quiet = quiet
        self.progress_bars = (not quiet and _is_terminal(err_stream)) if progress_bars is None else progress_bars

    def say(self, message: str) -> None:
        """A note on what the tool is doing (left out with --quiet)."""
        if not self.quiet:
            self._line(message)

    def error(self, message: str) -> None:
        self._line(f"{PROG}: error: {message}")

    def note(self, message: str) -> None:
        self._line(f"{PROG}: note: {message}")

    def warning(self, message: str) -> None:
        """A result that may mislead, and why (shown with --quiet too)."""
        self._line(f"{PROG}: warning: {message}")

    def _line(self, text: str) -> None:
        self.err.write(text + "\n")
        self.err.flush()

    @contextlib.contextmanager
    def progress(self, what: str, unit: str, total: int | None = None) -> Iterator[Progress | None]:
        """A progress bar for the operation the block runs: the callable to feed it with
        (done, total), or None when no bar is shown (pass it on as the meter's `progress`)."""
        if not self.progress_bars or self.bar is not None:
            yield None
            return
        bar = ProgressBar(self.err.stream, what, unit, total)
        self.bar = bar
        try:
            yield bar
        finally:
            self.bar = None
            bar.close()
            self.out.flush_pending()
            self.err.flush_pending()

    @contextlib.contextmanager
    def notices(self) -> Iterator[None]:
        """Show what the package tells and warns of while it works (the logger vorel2: a wait
        for the rest of an earlier reply as a note, a warning as a warning) on `err`, for the
        time of the block."""
        handler = _NoteHandler(self)
        handler.setLevel(logging.WARNING)
        logger = logging.getLogger("vorel2")
        logger.addHandler(handler)
        try:
            yield
        finally:
            logger.removeHandler(handler)

    def trace_traffic(self) -> None:
        """Show the instrument's traffic (the logger vorel2.traffic) on `err`."""
        handler = logging.StreamHandler(self.err)
        handler.setFormatter(logging.Formatter("%(asctime)s.%(msecs)03d %(message)s", "%H:%M:%S"))
        logger = logging.getLogger("vorel2.traffic")
        logger.addHandler(handler)
        logger.setLevel(logging.DEBUG)
