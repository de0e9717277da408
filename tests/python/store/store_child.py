"""A process that records into a store until it is killed: `store_child.py record URL PORT`
prints the run's id, then one line per result as each measuring call returns;
`store_child.py spool URL COUNT` records COUNT results and kills itself; `store_child.py push
SOURCE TARGET` pushes and prints the count."""

from __future__ import annotations

import os
import signal
import sys

import vorel2
from vorel2.store import Store


def say(line: str) -> None:
    os.write(1, f"{line}\n".encode())  # one write: a line is whole or not there


def record(url: str, port: str) -> None:
    with vorel2.Meter(port) as meter, Store(url) as store, store.run(meter, unit="killed") as run:
        say(run.id)
        for n in range(1, 1_000_000):
            if n % 3 == 0:
                wave = meter.waveform(256)
                say(f"{n} waveform {wave.Lv_ave!r}")
            else:
                result = meter.measure()
                say(f"{n} measurement {result.Lv!r}")


def spool(url: str, count: str) -> None:
    """Records `count` results, then is killed at once: what it recorded may still be in the
    run's spool alone."""
    from vorel2.readings import Measurement

    with Store(url) as store, store.run(unit="spooled") as run:
        say(run.id)
        for n in range(int(count)):
            run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=float(n)))
        os.kill(os.getpid(), signal.SIGKILL)


def push(source: str, target: str) -> None:
    with Store(source) as store:
        print(store.push(target), flush=True)


if __name__ == "__main__":
    {"record": record, "spool": spool, "push": push}[sys.argv[1]](*sys.argv[2:])
