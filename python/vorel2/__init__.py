"""Drive a two-sensor colour and luminance meter from Python.

    import vorel2

    with vorel2.Meter("ttyUSB0") as meter:     # a port, "socket://host:port", or "sim"
        print(meter.identifier)
        print(meter.measure())

`vorel2.Meter` raises `vorel2.Error` and its kinds on failure and returns plain results
(`Measurement`, `Waveform`, `ColourWaveform`, `Jeita`) with NumPy arrays. `vorel2.Simulator`
is a simulated instrument for trying things without hardware. The extension module
`pyVOREL2_cpp` is the compatible face for programs written against the instrument library.
"""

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
from .meter import AuxiliaryChannels, Channel, Meter, Sync
from .readings import ColourWaveform, Jeita, Measurement, Peak, Spectrum, Waveform
from .sim import SimulatedInstrument as Simulator

__all__ = [
    "AuxiliaryChannels",
    "BadReply",
    "CalibrationError",
    "CalibrationResult",
    "Cancelled",
    "Channel",
    "ColourWaveform",
    "Error",
    "Jeita",
    "LinkError",
    "Measurement",
    "Meter",
    "NoReply",
    "Peak",
    "Refused",
    "Simulator",
    "Spectrum",
    "Sync",
    "Waveform",
]
