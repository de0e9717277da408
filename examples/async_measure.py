"""Measuring from asyncio: each blocking call runs in a worker thread with asyncio.to_thread, so
the event loop goes on (here a ticker) while the meter waits for the instrument.

    python examples/async_measure.py [PORT]   without PORT, against the simulated instrument

A meter's operations run one at a time, so gathering two calls on one meter queues the second;
meters on different ports run in parallel. Cancelling the awaiting task does not stop the worker
thread: call meter.cancel(), which ends the running operation with vorel2.Cancelled.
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
    meter = await asyncio.to_thread(vorel2.Meter, port)  # connecting waits for the instrument too
    try:
        stop = asyncio.Event()
        ticks = asyncio.create_task(ticker(stop))
        m, w = await asyncio.gather(asyncio.to_thread(meter.measure), asyncio.to_thread(meter.waveform, 8192))
        stop.set()
        print(f"Lv {m.quantities['Lv']:.3f} cd/m2")
        print(f"waveform: {len(w)} samples, flicker peak {w.peak.level:.2f} dB at {w.peak.freq:.2f} Hz")
        print(f"the event loop ran {await ticks} ticks meanwhile")
    finally:
        await asyncio.to_thread(meter.close)


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else "sim"))
    except vorel2.Error as error:
        raise SystemExit(f"{type(error).__name__}: {error}") from None
