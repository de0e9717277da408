"""A program that forks while another of its threads runs an operation; run by test_fork.py in a
process of its own, with a time limit.

    python forked_child.py DEVICE FACE

FACE: "meter" (vorel2.Meter), "sim" (a vorel2.Meter on a simulated instrument of its own, DEVICE
unused) or "device" (pyVOREL2_cpp.ktVorel2). A thread waits for the answer to "HANG" (which the
instrument never gives) when the program forks. The child tries an
operation, looks whether the meter claims to be open, closes its copy and reports through a pipe;
the parent then looks whether its port is still locked and exclusive, cancels the waiting
operation and checks that its meter still answers. Prints one JSON line.
"""

from __future__ import annotations

import fcntl
import json
import os
import struct
import sys
import threading
import time
import warnings
from typing import Any

import vorel2
from pyVOREL2_cpp import ktVorel2

# Whether a terminal is in exclusive use (the Linux ioctl, which the termios module lacks).
TIOCGEXCL = 0x80045440
CHILD_LIMIT = 10.0


def child(path: str, face: str, meter: Any, dev: Any, out: int) -> None:
    report: dict[str, Any] = {}
    started = time.monotonic()
    try:
        report["returned"] = repr(meter.identifier if face == "meter" else dev.GetDeviceID())
    except Exception as exc:
        report["raised"] = f"{type(exc).__name__}: {exc}"
    report["refused_in_s"] = time.monotonic() - started
    report["open"] = meter.is_open if face == "meter" else dev.IsOpen()
    started = time.monotonic()
    if face == "meter":
        meter.close()
    else:
        dev.DisConnect()
    report["closed_in_s"] = time.monotonic() - started
    os.write(out, json.dumps(report).encode())


def port_state(path: str) -> dict[str, bool]:
    """Whether another program finds the port locked (flock) and in exclusive use (TIOCEXCL)."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)  # root passes TIOCEXCL
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            locked = False
        except BlockingIOError:
            locked = True
        exclusive = struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0] != 0
        return {"locked": locked, "exclusive": exclusive}
    finally:
        os.close(fd)


def main() -> None:
    path, face = sys.argv[1:3]
    meter = dev = None
    if face == "sim":
        from vorel2.sim import Rule

        meter = vorel2.Meter("sim", script=[Rule(command="HANG", reply=None)])
        path, face = meter.path, "meter"
    if face == "meter":
        meter = meter or vorel2.Meter(path)
        waiting = threading.Thread(target=lambda: report.update(waited=attempt(lambda: meter.raw("HANG"))))
    else:
        dev = ktVorel2()
        assert dev.Connect(path)
        waiting = threading.Thread(target=lambda: report.update(waited=attempt(
            lambda: dev.SendRecvCommand("HANG", 50, 30))))
    report: dict[str, Any] = {}
    waiting.start()
    time.sleep(0.3)  # the thread waits for the answer
    read, write = os.pipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads, on purpose
        pid = os.fork()
    if pid == 0:
        try:
            os.close(read)
            child(path, face, meter, dev, write)
        finally:
            os._exit(0)
    os.close(write)
    deadline = time.monotonic() + CHILD_LIMIT
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            report["child"] = "hung"
            break
        time.sleep(0.01)
    else:
        report["child"] = json.loads(os.read(read, 65536) or b"{}")
    report["port_after_child"] = port_state(path)
    # The parent's operation and meter are untouched.
    if face == "meter":
        meter.cancel()
    else:
        dev.DisConnect()
        assert dev.Connect(path)
    waiting.join(10.0)
    report["answers"] = repr(meter.identifier if face == "meter" else dev.GetDeviceID())
    if face == "meter":
        meter.close()
    else:
        dev.DisConnect()
    print(json.dumps(report), flush=True)


def attempt(call: Any) -> str:
    try:
        return repr(call())
    except Exception as exc:
        return type(exc).__name__


if __name__ == "__main__":
    main()
