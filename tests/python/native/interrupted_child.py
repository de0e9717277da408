"""A program that a user stops with Ctrl-C, run by test_interrupt.py in a process of its own.

    python interrupted_child.py DEVICE OPERATION THREAD [DIRECTION:COMMAND]

Connects to the simulated instrument at DEVICE, prints "waiting" and calls OPERATION (a name of
OPERATIONS) in the main thread; with THREAD "other" in a thread of its own while the main thread
sleeps; with THREAD "queued" in a thread of its own while the main thread asks for the
identifier, which waits for that operation to end. With DIRECTION:COMMAND ("sent:WDR,3,0") the
program sends itself SIGINT while the traffic log reports that command as sent, or its reply as
received: the signal arrives while the logging code runs. Then it prints one JSON line: when the call (or the main thread's sleep) was
interrupted and by what, what the call returned, the endings of the replies in the traffic log,
and whether the device still answers afterwards.
"""

from __future__ import annotations

import json
import logging
import os
import signal
import sys
import threading
import time
from typing import Any, Callable

from pyVOREL2_cpp import JEITAResult, ktVorel2
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # support.py
from support import lv_record, xy_record

REFERENCES = [[0.6400, 0.3000, 0.1500, 0.3127], [0.3300, 0.6000, 0.0600, 0.3290], [21.26, 71.52, 7.22, 100.0]]


def lv_waveform(dev: ktVorel2) -> Any:
    record = lv_record(4096, 2048)
    return dev.MeasureWaveForm(4096, 1, record), record.ErrorCode


def xy_waveform(dev: ktVorel2) -> Any:
    record = xy_record(4096, 2048)
    return dev.MeasureWaveformWithxyLv(4096, 1, record), record.ErrorCode


def measure_both(dev: ktVorel2) -> Any:
    result = dev.MeasureBoth()
    return result.outer.bRet, result.inner.bRet


def jeita(dev: ktVorel2) -> Any:
    result = JEITAResult()
    return dev.MeasureJEITAByFreqResolution(0.5, result), result.ErrorCode


OPERATIONS: dict[str, Callable[[ktVorel2], Any]] = {
    "SendRecvCommand": lambda dev: dev.SendRecvCommand("HANG", 50, 5),
    "SendRecvCommand LATE": lambda dev: dev.SendRecvCommand("LATE", 50, 5),
    "MeasureWaveForm": lv_waveform,
    "MeasureWaveformWithxyLv": xy_waveform,
    "MeasureBoth": measure_both,
    "GetCurrentAuxiliaryChannels": lambda dev: dev.GetCurrentAuxiliaryChannels(),
    "CalibrationDevice": lambda dev: dev.CalibrationDevice(0, "Panel", REFERENCES, REFERENCES),
    "MeasureJEITAByFreqResolution": jeita,
}


class Replies(logging.Handler):
    """Keeps the ending of every reply that the traffic log reports; sends SIGINT on `trigger`,
    (direction, command)."""

    def __init__(self, trigger: tuple[str, str] | None) -> None:
        super().__init__()
        self.endings: list[str] = []
        self.trigger = trigger
        self.command = ""
        self.signalled_at: float | None = None

    def emit(self, record: logging.LogRecord) -> None:
        direction = getattr(record, "direction", None)
        if direction == "received":
            self.endings.append(getattr(record, "ending"))
        else:
            self.command = getattr(record, "data").decode().rstrip("\r")
        if (direction, self.command) == self.trigger and self.signalled_at is None:
            self.signalled_at = time.monotonic()
            os.kill(os.getpid(), signal.SIGINT)


class Stopped(Exception):
    """Raised by the SIGUSR1 handler."""


def stop(signum: int, frame: object) -> None:
    raise Stopped(f"signal {signum}")


def main() -> None:
    path, name, thread = sys.argv[1:4]
    trigger = tuple(sys.argv[4].split(":", 1)) if len(sys.argv) > 4 else None
    signal.signal(signal.SIGUSR1, stop)
    replies = Replies(trigger)  # type: ignore[arg-type]
    traffic = logging.getLogger("vorel2.traffic")
    traffic.setLevel(logging.DEBUG)
    traffic.addHandler(replies)
    dev = ktVorel2()
    if not dev.Connect(path):
        raise SystemExit(f"no instrument answers on {path}")
    operation = OPERATIONS[name]
    report: dict[str, Any] = {}
    if thread == "main":
        print("waiting", flush=True)
        try:
            report["returned"] = operation(dev)
        except (KeyboardInterrupt, Stopped) as exc:
            report["interrupted_at"] = time.monotonic()
            report["raised"] = type(exc).__name__
    else:
        worker = threading.Thread(target=lambda: report.update(returned=operation(dev)))
        worker.start()
        if thread == "queued":
            time.sleep(0.2)  # the operation has begun
        print("waiting", flush=True)
        try:
            if thread == "queued":
                report["queued"] = dev.GetDeviceID()
            while worker.is_alive():
                time.sleep(0.01)
        except KeyboardInterrupt as exc:
            report["interrupted_at"] = time.monotonic()
            report["raised"] = type(exc).__name__
        worker.join()
    report["endings"] = replies.endings
    report["signalled_at"] = replies.signalled_at
    report["afterwards"] = dev.GetDeviceID()
    dev.DisConnect()
    print(json.dumps(report), flush=True)


if __name__ == "__main__":
    main()
