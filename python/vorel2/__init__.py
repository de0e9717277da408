"""Drive a two-sensor colour and luminance meter from Python.

    import vorel2

    with vorel2.Meter("ttyUSB0") as meter:     # a port, "socket://host:port", or "sim"
        print(meter.identifier)
        print(meter.measure())

`vorel2.Meter` raises `vorel2.Error` and its kinds on failure and returns plain results
(`Measurement`, `Waveform`, `ColourWaveform`, `Jeita`) with NumPy arrays; `vorel2.AsyncMeter`
runs its calls as coroutines for asyncio programs. `vorel2.Simulator`
is a simulated instrument for trying things without hardware. The extension module
`pyVOREL2_cpp` is the compatible face for programs written against the instrument library.
"""

import importlib
import logging
from typing import TYPE_CHECKING, Any

from .exceptions import (
    BadReply,
    CalibrationError,
    CalibrationResult,
    Cancelled,
    Error,
    LinkError,
    NoReply,
    Refused,
)
from .readings import (
    ColourWaveform,
    Context,
    Jeita,
    Measurement,
    Peak,
    Spectrum,
    Waveform,
    read_measurements,
    to_csv,
    to_dataframe,
)
from ._version import __version__
from .colours import read_colours

if TYPE_CHECKING:
    from .aio import AsyncMeter
    from .flicker import Flicker, flicker
    from .meter import AuxiliaryChannels, Channel, Meter, Sync
    from .sim import SimulatedInstrument as Simulator
    from .store import Store

# What the package logs ("vorel2", and below it "vorel2.traffic" and "vorel2.journal") is the
# program's to show: without a handler of its own nothing is printed (logging's last resort
# would print warnings bare on standard error).
logging.getLogger(__name__).addHandler(logging.NullHandler())

_METER_NAMES = ("AuxiliaryChannels", "Channel", "Meter", "Sync")


def __getattr__(name: str) -> Any:
    # The meter needs the native module, loaded on first use: the simulated instrument's own
    # process imports this package too, and needs neither it nor a build of it.
    if name in _METER_NAMES:
        from . import meter

        return getattr(meter, name)
    if name in ("flicker", "Flicker"):
        # The module itself: calling it calls vorel2.flicker.flicker.
        module = importlib.import_module(".flicker", __name__)

        return module if name == "flicker" else module.Flicker
    if name == "AsyncMeter":
        from .aio import AsyncMeter

        return AsyncMeter
    if name == "Store":  # SQLAlchemy is imported when a store is first used
        from .store import Store

        return Store
    if name == "Simulator":
        # The simulator is a package of its own that the library does not depend on: it is
        # found by name, as the port handler of sim:// finds it.
        return importlib.import_module(f"{__name__}.sim").SimulatedInstrument
    raise AttributeError(f"module 'vorel2' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted([*globals(), *_METER_NAMES, "AsyncMeter", "Simulator", "Store", "Flicker", "flicker"])

__all__ = [
    "AsyncMeter",
    "AuxiliaryChannels",
    "BadReply",
    "CalibrationError",
    "CalibrationResult",
    "Cancelled",
    "Channel",
    "ColourWaveform",
    "Context",
    "Error",
    "Flicker",
    "Jeita",
    "LinkError",
    "Measurement",
    "Meter",
    "NoReply",
    "Peak",
    "Refused",
    "Simulator",
    "Spectrum",
    "Store",
    "Sync",
    "Waveform",
    "flicker",
    "__version__",
    "read_colours",
    "read_measurements",
    "to_csv",
    "to_dataframe",
]
