"""An instrument that answers in order and marks its answers, for tests of which answer a call took.

The simulated instrument already answers every command once and in order: an answer held back
(`Rule(delay=...)`) holds back every answer after it. What this module adds is the marker: a
number that every field of an answer carries (the luminance of a measurement, the samples of a
chunk, the identifier), so that a result tells which command's answer it was made from, and
helpers that abort a call the three ways a program does (its time-out, `cancel()`, Ctrl-C).
"""

from __future__ import annotations

import os
import signal
import threading
import time
from collections.abc import Callable
from typing import Any

import vorel2

LINE_RATE = 11520
"""Bytes per second on the instrument's line: a duplicate sent at this rate arrives after the host
has taken the line before it."""


def measurement(marker: int, mode: int = 0, sensor: str = "I") -> str:
    """A measurement line in `mode` (0, 1 with ten fields, 7) whose every field carries `marker`
    (a whole number of four digits): the luminance is marker + 0.5 (mode 7: Y = marker + 0.2)."""
    d = str(marker)
    x, y, lv, ud, vd = f"0.1{d}", f"0.2{d}", f"{d}.5", f"0.1{d}", f"0.4{d}"
    X, Y, Z, tcp, duv = f"{d}.1", f"{d}.2", f"{d}.3", d, f"0.0{d}"
    fields = {0: [x, y, lv, ud, vd], 1: [X, Y, Z, tcp, duv, ud, vd, lv, x, y], 7: [X, Y, Z, x, y]}[mode]
    return f"OK00,{mode:02d},{sensor}," + ",".join(fields)


def marker_of(result: Any) -> int:
    """The marker a measurement (vorel2.Measurement or pyVOREL2_cpp.MeasData) was made from."""
    lv = result.Lv
    assert lv is not None
    return int(lv)


def identifier(marker: int) -> str:
    return f"FZ{marker}"


def chunk(marker: int, samples: int = 64) -> str:
    """A chunk of a chunked capture ("WDR,k"): its samples marker.000, marker.001, ..."""
    return "OK00,Lv," + ",".join(f"{marker}.{j:03d}" for j in range(samples))


def chunk_markers(lv: Any, samples: int = 64) -> list[int]:
    """The marker of each chunk of a captured waveform's luminance."""
    return [int(lv[i]) for i in range(0, len(lv), samples)]


ABORTS = ("time-out", "cancel", "ctrl-c")


class Aborted(Exception):
    """How an aborted call ended, when it did not raise what was expected."""


def abort_after(kind: str, call: Callable[[], Any], cancel: Callable[[], None] | None, after: float) -> BaseException:
    """Runs `call` and aborts it `after` seconds in: by `cancel()`, by SIGINT to this process
    (Ctrl-C), or not at all (the call's own time-out ends it). Returns what the call raised;
    fails the test when it returned."""
    timer: threading.Timer | None = None
    if kind == "cancel":
        assert cancel is not None
        timer = threading.Timer(after, cancel)
    elif kind == "ctrl-c":
        timer = threading.Timer(after, lambda: os.kill(os.getpid(), signal.SIGINT))
    if timer is not None:
        timer.start()
    try:
        result = call()
    except (vorel2.Error, KeyboardInterrupt) as exc:
        return exc
    finally:
        if timer is not None:
            timer.join()
    raise Aborted(f"the call to be aborted ({kind}) returned {result!r}")


def wait_until(moment: float) -> None:
    """Sleeps until `moment` on the monotonic clock."""
    delay = moment - time.monotonic()
    if delay > 0:
        time.sleep(delay)
