"""`vorel2.AsyncMeter`: a meter for asyncio programs.

::

    import asyncio
    import vorel2

    async def main() -> None:
        async with await vorel2.AsyncMeter.open("ttyUSB0") as meter:
            print(await meter.measure())
            task = asyncio.create_task(meter.jeita(0.1))
            ...
            task.cancel()   # the JEITA measurement ends, and only it

Each coroutine runs one call of a `vorel2.Meter` in a worker thread, under a cancel token of its
own. Cancelling the awaiting task cancels that call and no other: a call that has not begun yet
(queued behind another operation on the same instrument) never begins, a running one ends as on
`Meter.cancel()` (what it changed on the instrument is put back). The task's CancelledError comes
only once the call has really ended, so that the next call never meets a capture still running in
the background. A `progress` callable is called on the worker thread.

A wrapper rather than awaitable methods on `Meter`: the meter stays a plain synchronous object
(its settings are properties, which cannot be awaited), and the token and the wait for the call's
end live in one place, `call()`, which also runs any other method of the meter.
"""

from __future__ import annotations

import asyncio
import contextvars
import functools
from collections.abc import Callable
from types import TracebackType
from typing import Any, TypeVar

import numpy as np
import numpy.typing as npt

from . import _native
from .meter import AuxiliaryChannels, Channel, Meter, Progress
from .readings import ColourWaveform, Jeita, Measurement, Waveform

T = TypeVar("T")


async def _wait_out(future: asyncio.Future[Any]) -> None:
    """Waits until `future` is done, however often the waiting task is cancelled meanwhile."""
    while not future.done():
        try:
            await asyncio.wait([future])
        except asyncio.CancelledError:
            continue
    if not future.cancelled():
        future.exception()  # retrieved: the task's cancellation is what the caller gets


async def _in_thread(function: Callable[[], T], abandoned: Callable[[T], object] | None = None) -> T:
    """Runs `function` in a worker thread under a cancel token of its own; a cancellation of the
    awaiting task cancels the token and returns once the function has returned. `abandoned` gets
    a result that came although the task was cancelled."""
    token = _native.CancelToken()

    def run() -> T:
        with token:
            return function()

    loop = asyncio.get_running_loop()
    future = loop.run_in_executor(None, functools.partial(contextvars.copy_context().run, run))
    try:
        return await asyncio.shield(future)
    except asyncio.CancelledError:
        token.cancel()
        await _wait_out(future)
        if abandoned is not None and not future.cancelled() and future.exception() is None:
            abandoned(future.result())
        raise


W = TypeVar("W", Waveform, ColourWaveform)


def _analysed(wave: W) -> W:
    """The waveform with its analysis (spectrum, peak, flicker figures) worked out here, in the
    worker thread, rather than on the event loop where it would first be read."""
    wave.flicker  # noqa: B018 - read for its effect
    return wave


class AsyncMeter:
    """A `vorel2.Meter` whose operations are coroutines (see the module's description).

    `AsyncMeter(meter)` wraps a meter the program opened (closed with the wrapper), or
    `await AsyncMeter.open(port, ...)` opens one as `Meter(port, ...)` does."""

    def __init__(self, meter: Meter) -> None:
        self.meter = meter
        """The meter the coroutines run their calls on."""

    @classmethod
    async def open(cls, port: str, *, timeout: float | None = None, **sim_settings: Any) -> AsyncMeter:
        """Connect as `Meter(port, timeout=timeout, **sim_settings)` does, in a worker thread."""
        return cls(await _in_thread(lambda: Meter(port, timeout=timeout, **sim_settings), abandoned=Meter.close))

    async def call(self, function: Callable[[Meter], T]) -> T:
        """Run `function(meter)` in a worker thread, cancelled with the awaiting task (every
        operation it calls under the task's cancel token): `await m.call(lambda m: m.channel)`."""
        return await _in_thread(functools.partial(function, self.meter))

    async def close(self) -> None:
        """Close the meter; a running operation ends with `vorel2.Cancelled`. Returns once the
        port is closed."""
        future = asyncio.get_running_loop().run_in_executor(None, self.meter.close)
        try:
            await asyncio.shield(future)
        except asyncio.CancelledError:
            await _wait_out(future)
            raise

    async def __aenter__(self) -> AsyncMeter:
        return self

    async def __aexit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                        tb: TracebackType | None) -> None:
        await self.close()

    @property
    def is_open(self) -> bool:
        """`Meter.is_open` of the wrapped meter."""
        return self.meter.is_open

    def __repr__(self) -> str:
        return f"<vorel2.AsyncMeter {self.meter.path!r} {'open' if self.is_open else 'closed'}>"

    # --- the instrument and its settings ------------------------------------------------------

    async def identifier(self) -> str:
        """`Meter.identifier`, in a worker thread."""
        return await self.call(lambda m: m.identifier)

    async def raw(self, command: str, *, timeout: float = 5, size: int = 4096) -> str:
        """`Meter.raw`, in a worker thread."""
        return await self.call(lambda m: m.raw(command, timeout=timeout, size=size))

    async def get_mode(self) -> int:
        """`Meter.mode`, read in a worker thread."""
        return await self.call(lambda m: m.mode)

    async def set_mode(self, mode: int) -> None:
        """Set `Meter.mode`, in a worker thread."""
        await self.call(lambda m: setattr(m, "mode", mode))

    async def get_channel(self) -> Channel:
        """`Meter.channel`, read in a worker thread."""
        return await self.call(lambda m: m.channel)

    async def set_channel(self, channel: int) -> None:
        """Set `Meter.channel`, in a worker thread."""
        await self.call(lambda m: setattr(m, "channel", channel))

    async def get_sensor(self) -> int:
        """`Meter.sensor`, read in a worker thread."""
        return await self.call(lambda m: m.sensor)

    async def set_sensor(self, selector: int) -> None:
        """Set `Meter.sensor`, in a worker thread."""
        await self.call(lambda m: setattr(m, "sensor", selector))

    async def get_auxiliary_channels(self) -> AuxiliaryChannels:
        """`Meter.auxiliary_channels`, read in a worker thread."""
        return await self.call(lambda m: m.auxiliary_channels)

    async def zero_calibrate(self, *, timeout: float | None = None) -> None:
        """`Meter.zero_calibrate`, in a worker thread."""
        await self.call(lambda m: m.zero_calibrate(timeout=timeout))

    # --- measurements -------------------------------------------------------------------------

    async def measure(self, *, timeout: float | None = None) -> Measurement:
        """`Meter.measure`, in a worker thread."""
        return await self.call(lambda m: m.measure(timeout=timeout))

    async def measure_both(self, *, timeout: float | None = None) -> tuple[Measurement, Measurement]:
        """`Meter.measure_both`, in a worker thread."""
        return await self.call(lambda m: m.measure_both(timeout=timeout))

    async def waveform(self, samples: int, step: int = 1, *, progress: Progress | None = None,
                       timeout: float | None = None) -> Waveform:
        """`Meter.waveform`, in a worker thread; `progress` is called on that thread."""
        return await self.call(lambda m: _analysed(m.waveform(samples, step, progress=progress, timeout=timeout)))

    async def colour_waveform(self, samples: int, step: int = 1, *,
                              progress: Progress | None = None, timeout: float | None = None) -> ColourWaveform:
        """`Meter.colour_waveform`, in a worker thread; `progress` is called on that thread."""
        return await self.call(lambda m: _analysed(m.colour_waveform(samples, step, progress=progress,
                                                                     timeout=timeout)))

    async def jeita(self, resolution: float = 1.0, *, progress: Progress | None = None,
                    timeout: float | None = None) -> Jeita:
        """`Meter.jeita`, in a worker thread; `progress` is called on that thread."""
        return await self.call(lambda m: m.jeita(resolution, progress=progress, timeout=timeout))

    async def calibrate(self, channel: int, *, targets: npt.ArrayLike, measured: npt.ArrayLike,
                        name: str | None = None, progress: Progress | None = None,
                        timeout: float | None = None) -> npt.NDArray[np.float64]:
        """`Meter.calibrate`, in a worker thread; `progress` is called on that thread."""
        return await self.call(lambda m: m.calibrate(channel, targets=targets, measured=measured, name=name,
                                                     progress=progress, timeout=timeout))

    async def restore_calibration(self, channel: int) -> npt.NDArray[np.float64]:
        """`Meter.restore_calibration`, in a worker thread."""
        return await self.call(lambda m: m.restore_calibration(channel))


__all__ = ["AsyncMeter"]
