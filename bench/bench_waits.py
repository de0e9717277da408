"""What a wait for the instrument costs, and how soon Ctrl-C and `cancel()` end it.

    .venv/bin/python bench/bench_waits.py [--repeat 5] [--skip-capture]

Against the simulated instrument, as the median (and the largest) of `--repeat` runs:

- the CPU time of this process divided by the wall time while a reply comes 2 s late, with the
  call in the main thread and in another thread (goal: at most 0.001), beside the C client
  bench/c_client.c (built as bench_link.py builds it) waiting for the same reply and a Python
  thread that only sleeps as long;
- the time from SIGINT (sent from another thread with `os.kill`, as a terminal sends it to the
  process) to the KeyboardInterrupt of a call waiting in the main thread for a reply that
  never comes (goal: within 0.1 s);
- the same with SIGINT sent to another thread alone (`signal.pthread_kill`), whose handler
  does not end the main thread's wait: seen when the wait looks again, once a slice;
- the time from `Meter.cancel()` in another thread to the `vorel2.Cancelled` of the waiting
  call, and from `Meter.close()` to the end of that call (goal: within 0.1 s);
- a paced luminance capture (`Meter.waveform(16384)` at 11,520 B/s) interrupted by SIGINT
  half a second into its reply: the time until the KeyboardInterrupt, and whether the next
  measurement succeeds and how long it takes (left out with `--skip-capture`).
"""

from __future__ import annotations

import argparse
import os
import signal
import statistics
import sys
import threading
import time
from collections.abc import Callable
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import vorel2  # noqa: E402
from bench_link import build_client, run_client  # noqa: E402
from pyVOREL2_cpp import ktVorel2  # noqa: E402
from vorel2.sim import Rule, SimulatedInstrument  # noqa: E402

LATE_DELAY = 2.0
SIGNAL_AFTER = 0.5
PACED_RATE = 11520
PACED_SAMPLES = 16384
LATENCY_GOAL = 0.1
CPU_GOAL = 0.001
SIGNAL_SLICE = 1.0  # kSignalSlice of src/device/transaction.h


def summary(values: list[float], scale: float = 1.0, unit: str = "") -> str:
    return f"median {statistics.median(values) * scale:.4g}{unit}, largest {max(values) * scale:.4g}{unit}"


# --- CPU while waiting -----------------------------------------------------------------------


def late_cpu(dev: ktVorel2, in_thread: bool) -> float:
    """CPU ÷ wall of this process while one reply comes LATE_DELAY late."""
    result: list[bool] = []

    def call() -> None:
        ok, _ = dev.SendRecvCommand("LATE", 100, 5)
        result.append(ok)

    cpu, wall = time.process_time(), time.perf_counter()
    if in_thread:
        worker = threading.Thread(target=call)
        worker.start()
        worker.join()
    else:
        call()
    wall = time.perf_counter() - wall
    cpu = time.process_time() - cpu
    if result != [True] or wall < LATE_DELAY:
        raise RuntimeError("the late reply did not come as scripted")
    return cpu / wall


def client_cpu(path: str) -> float:
    start = time.perf_counter()
    run = run_client("roundtrip", path, "LATE", "1")
    wall = time.perf_counter() - start
    return run["cpu_s"] / max(wall, LATE_DELAY)


def cpu_rows(sim: SimulatedInstrument, repeat: int) -> list[str]:
    build_client()
    sim.script([Rule(command="LATE", reply="OK00,LATE", delay=LATE_DELAY)])
    assert sim.path is not None
    main, other, client, sleeping = [], [], [], []
    for _ in range(repeat):
        dev = ktVorel2()
        if not dev.Connect(sim.path):
            raise RuntimeError("no instrument answers")
        main.append(late_cpu(dev, in_thread=False))
        other.append(late_cpu(dev, in_thread=True))
        dev.DisConnect()
        client.append(client_cpu(sim.path))
        sleeping.append(thread_sleep())
    rows = []
    for name, values in (("module, main thread", main), ("module, other thread", other)):
        met = "met" if statistics.median(values) <= CPU_GOAL else "NOT MET"
        rows.append(f"CPU ÷ wall while a reply is {LATE_DELAY:.0f} s late, {name}: {summary(values)} "
                    f"(goal ≤ {CPU_GOAL})  {met}")
    rows.append(f"  for scale, the C client waiting for it: {summary(client)}")
    rows.append(f"  for scale, a Python thread started to sleep as long: {summary(sleeping)}")
    return rows


def thread_sleep() -> float:
    """CPU ÷ wall of starting a thread that sleeps LATE_DELAY and joining it: what the other-thread
    figure holds beside the wait."""
    cpu, wall = time.process_time(), time.perf_counter()
    worker = threading.Thread(target=time.sleep, args=(LATE_DELAY,))
    worker.start()
    worker.join()
    return (time.process_time() - cpu) / (time.perf_counter() - wall)


# --- Ctrl-C, cancel, close -------------------------------------------------------------------


def after(delay: float, action: Callable[[], None]) -> tuple[list[float], threading.Thread]:
    """Runs `action` in another thread `delay` seconds from now; the list gets the moment it ran."""
    sent: list[float] = []

    def run() -> None:
        time.sleep(delay)
        sent.append(time.monotonic())
        action()

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return sent, thread


def ctrl_c_latency(dev: ktVorel2) -> float:
    sent, _ = after(SIGNAL_AFTER, lambda: os.kill(os.getpid(), signal.SIGINT))
    try:
        dev.SendRecvCommand("HANG", 50, 5)
    except KeyboardInterrupt:
        return time.monotonic() - sent[0]
    raise RuntimeError("the wait ended without KeyboardInterrupt")


def elsewhere_latency(dev: ktVorel2) -> float:
    """SIGINT handled by another thread (sent to it alone) while the main thread waits."""
    stop = threading.Event()
    sleeper = threading.Thread(target=stop.wait, daemon=True)
    sleeper.start()
    assert sleeper.ident is not None
    ident = sleeper.ident
    sent, _ = after(SIGNAL_AFTER, lambda: signal.pthread_kill(ident, signal.SIGINT))
    try:
        dev.SendRecvCommand("HANG", 50, 5)
    except KeyboardInterrupt:
        return time.monotonic() - sent[0]
    finally:
        stop.set()
    raise RuntimeError("the wait ended without KeyboardInterrupt")


def cancel_latency(meter: vorel2.Meter) -> float:
    sent, _ = after(SIGNAL_AFTER, meter.cancel)
    try:
        meter.raw("HANG", timeout=5)
    except vorel2.Cancelled:
        return time.monotonic() - sent[0]
    raise RuntimeError("the wait ended without Cancelled")


def close_latency(path: str) -> float:
    meter = vorel2.Meter(path)
    sent, closing = after(SIGNAL_AFTER, meter.close)
    try:
        meter.raw("HANG", timeout=5)
    except vorel2.Error:
        return time.monotonic() - sent[0]
    finally:
        closing.join()  # the port is free again once close() returned
    raise RuntimeError("the wait ended without an error")


def latency_rows(sim: SimulatedInstrument, repeat: int) -> list[str]:
    sim.script([Rule("HANG", None)])
    assert sim.path is not None
    ctrl_c, elsewhere, cancel, close = [], [], [], []
    for _ in range(repeat):
        dev = ktVorel2()
        if not dev.Connect(sim.path):
            raise RuntimeError("no instrument answers")
        ctrl_c.append(ctrl_c_latency(dev))
        elsewhere.append(elsewhere_latency(dev))
        dev.DisConnect()
        with vorel2.Meter(sim.path) as meter:
            cancel.append(cancel_latency(meter))
        close.append(close_latency(sim.path))
    rows = []
    for name, values in (("SIGINT to KeyboardInterrupt", ctrl_c), ("cancel() to Cancelled", cancel),
                         ("close() to the end of the call", close)):
        met = "met" if max(values) <= LATENCY_GOAL else "NOT MET"
        rows.append(f"{name}, waiting in the main thread: {summary(values, 1e3, ' ms')} "
                    f"(goal ≤ {LATENCY_GOAL * 1e3:.0f} ms)  {met}")
    rows.append(f"  SIGINT handled by another thread (sent to it alone), the main thread waiting: "
                f"{summary(elsewhere, 1e3, ' ms')} (seen at the end of the wait's slice of {SIGNAL_SLICE * 1e3:.0f} ms)")
    return rows


# --- a paced capture interrupted -------------------------------------------------------------


def paced_capture_rows(repeat: int) -> list[str]:
    latency, next_call, next_ok = [], [], []
    with SimulatedInstrument(rate=PACED_RATE) as sim:
        assert sim.path is not None
        for _ in range(repeat):
            with vorel2.Meter(sim.path) as meter:
                sim.clear_transcript()
                started = threading.Event()

                def progress(done: int, total: int) -> None:
                    started.set()

                def send() -> None:
                    started.wait(30)
                    time.sleep(SIGNAL_AFTER)
                    sent.append(time.monotonic())
                    os.kill(os.getpid(), signal.SIGINT)

                sent: list[float] = []
                threading.Thread(target=send, daemon=True).start()
                try:
                    meter.waveform(PACED_SAMPLES, progress=progress)
                    raise RuntimeError("the capture ended before SIGINT")
                except KeyboardInterrupt:
                    latency.append(time.monotonic() - sent[0])
                start = time.monotonic()
                try:
                    meter.measure()
                    next_ok.append(1.0)
                except vorel2.Error:
                    next_ok.append(0.0)
                next_call.append(time.monotonic() - start)
    return [
        f"paced capture ({PACED_SAMPLES} samples at {PACED_RATE} B/s), SIGINT to KeyboardInterrupt: "
        f"{summary(latency, 1e3, ' ms')} (goal ≤ {LATENCY_GOAL * 1e3:.0f} ms)  "
        f"{'met' if max(latency) <= LATENCY_GOAL else 'NOT MET'}",
        f"  the next measure(): {summary(next_call, 1e3, ' ms')}, succeeded {sum(next_ok):.0f} of {len(next_ok)}",
    ]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--skip-capture", action="store_true")
    args = parser.parse_args()
    rows: list[str] = []
    with SimulatedInstrument() as sim:
        rows += cpu_rows(sim, args.repeat)
        rows += latency_rows(sim, args.repeat)
    if not args.skip_capture:
        rows += paced_capture_rows(args.repeat)
    for row in rows:
        print(row)


if __name__ == "__main__":
    main()
