"""Where the command-line tool and its tour write: results to standard output, what they are
doing and why they failed to standard error."""

from __future__ import annotations

import logging
import sys
from typing import IO

PROG = "vorel2"


class Console:
    """Where the tool writes: results to `out`, what it is doing and failures to `err`."""

    def __init__(self, out: IO[str] | None = None, err: IO[str] | None = None, quiet: bool = False) -> None:
        self.out = out if out is not None else sys.stdout
        self.err = err if err is not None else sys.stderr
        self.quiet = quiet

    def say(self, message: str) -> None:
        """A note on what the tool is doing (left out with --quiet)."""
        if not self.quiet:
            print(message, file=self.err, flush=True)

    def error(self, message: str) -> None:
        print(f"{PROG}: error: {message}", file=self.err, flush=True)

    def note(self, message: str) -> None:
        print(f"{PROG}: note: {message}", file=self.err, flush=True)

    def trace_traffic(self) -> None:
        """Show the instrument's traffic (the logger vorel2.traffic) on `err`."""
        handler = logging.StreamHandler(self.err)
        handler.setFormatter(logging.Formatter("%(asctime)s.%(msecs)03d %(message)s", "%H:%M:%S"))
        logger = logging.getLogger("vorel2.traffic")
        logger.addHandler(handler)
        logger.setLevel(logging.DEBUG)
