"""A program whose own callbacks close its meter, or start another operation, while an operation
runs on the same thread; run by test_close_reentrant.py in a process of its own, with a time limit.

    python reentrant_child.py DEVICE FACE WHERE ACTION

FACE: "meter" (vorel2.Meter) or "device" (pyVOREL2_cpp.ktVorel2). The operation is a luminance
waveform capture. WHERE the program acts: "sigterm" / "sigint" (a signal handler; the SIGINT one
raises KeyboardInterrupt after acting), "progress" (the capture's progress callable, meter only)
or "traffic" (a handler of the logger vorel2.traffic, once the capture's command "JAA" is sent).
ACTION: "close" closes the meter (DisConnect), "operation" asks for the identifier. Prints one
JSON line: what the capture returned or raised, what the action met, whether the meter is open
afterwards, and whether the port is free for another program once the capture returned.
"""

from __future__ import annotations

import fcntl
import json
import logging
import os
import signal
import sys
import threading
from typing import Any

import vorel2
from pyVOREL2_cpp import ktVorel2
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # support.py
from support import lv_record

SAMPLES = 4096


def released(path: str) -> bool:
    """Whether the port is free: it opens (not in exclusive use) and its lock can be taken."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


def main() -> None:
    path, face, where, action = sys.argv[1:5]
    report: dict[str, Any] = {"acted": 0}
    if face == "meter":
        meter = vorel2.Meter(path)
        close = meter.close
        other: Any = lambda: meter.identifier  # noqa: E731
    else:
        dev = ktVorel2()
        assert dev.Connect(path)
        close = dev.DisConnect
        other = dev.GetDeviceID

    def act() -> None:
        if report["acted"]:
            return
        report["acted"] += 1
        if action == "close":
            close()
            report["action"] = "closed"
            return
        try:
            report["action"] = repr(other())
        except Exception as exc:  # what the refusal says
            report["action"] = f"{type(exc).__name__}: {exc}"

    if where in ("sigterm", "sigint"):
        def handler(signum: int, frame: object) -> None:
            act()
            if signum == signal.SIGINT:
                raise KeyboardInterrupt

        signal.signal(signal.SIGTERM if where == "sigterm" else signal.SIGINT, handler)
        signum = signal.SIGTERM if where == "sigterm" else signal.SIGINT
        threading.Timer(0.3, os.kill, (os.getpid(), signum)).start()
    elif where == "traffic":
        class Acting(logging.Handler):
            def emit(self, record: logging.LogRecord) -> None:
                if getattr(record, "direction", None) == "sent" and record.getMessage().find("JAA") >= 0:
                    act()

        traffic = logging.getLogger("vorel2.traffic")
        traffic.setLevel(logging.DEBUG)
        traffic.addHandler(Acting())

    def progress(done: int, total: int) -> None:
        if where == "progress":
            act()

    print("waiting", flush=True)
    try:
        if face == "meter":
            wave = meter.waveform(SAMPLES, progress=progress)
            report["returned"] = len(wave.Lv)
        else:
            record = lv_record(SAMPLES, SAMPLES // 2)
            report["returned"] = [dev.MeasureWaveForm(SAMPLES, 1, record), record.ErrorCode]
    except (vorel2.Error, KeyboardInterrupt) as exc:
        report["raised"] = type(exc).__name__
        report["message"] = str(exc)
    logging.getLogger("vorel2.traffic").handlers.clear()
    report["open"] = meter.is_open if face == "meter" else dev.IsOpen()
    if action != "close":
        close()
    # Closed as the capture returned: another program may take the port at once.
    report["released"] = released(path)
    close()
    print(json.dumps(report), flush=True)


if __name__ == "__main__":
    main()
