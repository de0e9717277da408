"""Measuring from asyncio: vorel2.AsyncMeter runs each call of a meter in a worker thread, so the
event loop goes on (here a ticker) while the meter waits for the instrument.

    python examples/async_measure.py [PORT]   without PORT, against the simulated instrument

A meter's operations run one at a time, so gathering two calls on one meter queues the second;
meters on different ports run in parallel. Cancelling an awaiting task cancels its call (one
still queued never starts) and ends the task once the call has ended.
"""

from __future__ import annotations

import asyncio
import sys

import vorel2


async def ticker(stop: asyncio.Event) -> int:
    ticks = 0
    while not stop.is_set():
        await asyncio.sleep(0.01)
        ticks += 1
    return ticks


async def main(port: str) -> None:
    async with await vorel2.AsyncMeter.open(port) as meter:  # connecting waits for the instrument too
        stop = asyncio.Event()
        ticks = asyncio.create_task(ticker(stop))
        m, w = await asyncio.gather(meter.measure(), meter.waveform(8192))
        stop.set()
        print(f"Lv {m.quantities['Lv']:.3f} cd/m2")
        peak = f"flicker peak {w.peak.level:.2f} dB at {w.peak.freq:.2f} Hz" if w.peak else "no flicker peak"
        print(f"waveform: {len(w)} samples, {peak}")
        print(f"the event loop ran {await ticks} ticks meanwhile")


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else "sim"))
    except vorel2.Error as error:
        raise SystemExit(f"{type(error).__name__}: {error}") from None
