"""The native side of vorel2: the instrument's facts, written once in C++, and the device."""

import enum
from collections.abc import Callable
from typing import Any

import numpy as np
import numpy.typing as npt

LIBRARY_VERSION: str
LINE_BAUD: int
LINE_BYTES_PER_SECOND: int
SOCKET_CONNECT_TIMEOUT_S: float
WAIT_SLICE_S: float
REPLIES: dict[str, tuple[int, int, int]]
"""Each command's reply: (capacity in bytes, time-out in seconds, lines)."""
REPLY_LONGEST_WAIT_S: dict[str, float]
"""The longest each reply can keep its exchange waiting, in seconds: its time-out plus one
second, plus the time its capacity takes on the line while bytes keep coming."""
ORDINARY_REPLY_TIMEOUT_S: float
"""The time-out of an ordinary reply (the general command, a setting, a status item), in
seconds: a caller's time-out is given as this one's, every other reply's scaling with it."""
LONGEST_TIMEOUT_S: float
"""The longest a scaled reply's time-out may be, in seconds."""
SETTING_RANGES: dict[str, tuple[int, int | None]]
"""What the instrument takes for each numbered setting: (lowest, highest), highest None where
only the instrument knows it."""
COMMANDS: tuple[tuple[str, str, tuple[int, int, int]], ...]
"""Every command the driver sends: (name, an example of its text without the CR, its reply's
(capacity, time-out in seconds, lines))."""

MODE_XYLV: int
MODE_TCP: int
MODE_FLICKER: int
MODE_XYZ: int
MODE_JEITA: int

CHUNKED_BASE_RATE: int
SINGLE_REPLY_BASE_RATE: int
SAMPLES_PER_CHUNK: int
MAX_CAPTURE_SAMPLES: int
MAX_LUMINANCE_REPLY_SAMPLES: int
MAX_COLOUR_SAMPLES: int
CHUNKED_CAPTURE_MODE: int
WAVEFORM_DISPLAY_MODE: int
FLICKER_SPECTRUM_MAX_FREQ: float
FLICKER_MIN_SAMPLES: int
FLICKER_WEIGHT_MAX_FREQ: float

JEITA_MIN_RESOLUTION: float
JEITA_MAX_RESOLUTION: float
JEITA_SPECTRUM_CAPACITY: int

def jeita_resolution_code(resolution: float) -> int:
    """The resolution code sent with a frequency resolution in Hz."""

def jeita_block_count(code: int) -> int:
    """How many 64-sample blocks the instrument hands over for a resolution code."""

CALIBRATION_COLOURS: int
CHANNEL_NAME_LIMIT: int
MAX_AUXILIARY_CHANNELS: int
ERROR_TEXT_LIMIT: int
CALIBRATION_RESULTS: dict[str, int]


class FailureKind(enum.Enum):
    """The kind of an operation's failure."""

    NOT_CONNECTED = 0
    LINE_GONE = 1
    CANCELLED = 2
    INTERRUPTED = 3
    NOT_SENT = 4
    TIMED_OUT = 5
    OUT_OF_STEP = 6
    REFUSED = 7
    UNREADABLE = 8

class Failure:
    """Why an operation failed."""

    @property
    def kind(self) -> FailureKind: ...
    @property
    def command(self) -> str: ...
    @property
    def status(self) -> str: ...
    @property
    def detail(self) -> str: ...
    @property
    def reply(self) -> str: ...

class Report:
    """How an operation went."""

    @property
    def ok(self) -> bool: ...
    @property
    def failure(self) -> Failure | None: ...
    @property
    def cancelled(self) -> bool: ...
    @property
    def line_gone(self) -> bool: ...
    @property
    def connected(self) -> bool: ...
    @property
    def message(self) -> str: ...
    @property
    def exchanges(self) -> list[tuple[str, str, str]]: ...

class OperationRefused(RuntimeError):
    """The operation cannot run: its own thread runs one on the device already (it was called
    from that operation's callback, a signal handler or a log handler), or the device was
    connected by the parent of this process before fork()."""

class OperationCancelled(RuntimeError):
    """The operation's token was cancelled before the operation began: nothing was sent."""

class CancelToken:
    """Cancels the operations run under it: `with token:` runs the operations the block calls
    under it, on this thread."""

    def __init__(self) -> None: ...
    def cancel(self) -> None:
        """Cancel: an operation not begun never begins, a running one ends as on cancel()."""
    @property
    def cancelled(self) -> bool: ...
    def __enter__(self) -> CancelToken: ...
    def __exit__(self, *args: object) -> None: ...

_Progress = Callable[[int, int], object] | None
"""Called with (done, total) as an operation goes on."""

class Device:
    """One instrument behind one link; the native side of vorel2.Meter."""

    def __init__(self) -> None: ...
    def connect(self, name: str) -> Report: ...
    def open_failure(self) -> tuple[int, str]: ...
    def disconnect(self) -> None: ...
    @property
    def is_open(self) -> bool: ...
    @property
    def inherited(self) -> bool: ...
    timeout_scale: float | None
    """The scale of every reply's time-out (None: each reply's own, in whole seconds)."""
    def cancel(self) -> None: ...
    @property
    def mode(self) -> int: ...
    @property
    def sensor(self) -> int: ...
    def identifier(self) -> tuple[str | None, Report]: ...
    def raw(self, command: str, capacity: int, timeout: int) -> tuple[str, Report]: ...
    def set_mode(self, mode: int) -> Report: ...
    def set_sync_speed(self, sync: int, para: str, speed: int) -> Report: ...
    def set_sync_frequency(self, freq: str) -> Report: ...
    def set_averaging(self, count: int) -> Report: ...
    def zero_calibrate(self, timeout_scale: float | None = None) -> Report: ...
    def set_sensor(self, selector: int) -> Report: ...
    def set_channel(self, channel: int) -> Report: ...
    def set_auxiliary(self, channels: list[int]) -> Report: ...
    def enable_auxiliary(self, on: bool) -> Report: ...
    def get_mode(self) -> tuple[int | None, Report]: ...
    def get_speed(self) -> tuple[int | None, Report]: ...
    def get_sync(self) -> tuple[tuple[int, str] | None, Report]: ...
    def get_sensor(self) -> tuple[int | None, Report]: ...
    def get_channel(self) -> tuple[tuple[int, str] | None, Report]: ...
    def get_auxiliary(self) -> tuple[tuple[list[int], list[str], bool, str] | None, Report]: ...
    def measure(self, timeout_scale: float | None = None) -> tuple[dict[str, Any], Report]: ...
    def measure_both(self, timeout_scale: float | None = None) -> tuple[dict[str, Any], dict[str, Any], Report]: ...
    def waveform(self, count: int, step: int, progress: _Progress = None,
                 timeout_scale: float | None = None) -> tuple[dict[str, Any], Report]: ...
    def colour_waveform(self, count: int, step: int, progress: _Progress = None,
                        timeout_scale: float | None = None) -> tuple[dict[str, Any], Report]: ...
    def jeita(self, resolution: float, progress: _Progress = None,
              timeout_scale: float | None = None) -> tuple[dict[str, Any], Report]: ...
    def restore_matrix(self, channel: int, matrix: npt.NDArray[np.float64]) -> Report: ...
    def calibrate(
        self,
        channel: int,
        name: str | None,
        target: npt.NDArray[np.float64] | list[list[float]],
        measured: npt.NDArray[np.float64] | list[list[float]],
        progress: _Progress = None,
        timeout_scale: float | None = None,
    ) -> tuple[dict[str, Any], Report]: ...

def band_spectrum(samples: npt.NDArray[np.float64], sample_rate: float, window: str = "none") -> tuple[
        bool, npt.NDArray[np.float64], npt.NDArray[np.float64], float, float]:
    """(ok, freq, level, peak_freq, peak_level): the whole-band flicker spectrum."""

def flicker_metrics(samples: npt.NDArray[np.float64], sample_rate: float) -> dict[str, Any]:
    """The flicker figures of a luminance waveform, as a dict; ValueError for unusable input."""

def ieee1789_low_risk_limit(freq: float) -> float: ...
def ieee1789_no_effect_limit(freq: float) -> float: ...

IEEE1789_CLASSES: tuple[str, ...]
IEEE1789_EXEMPT_ABOVE: float
NEAR_NYQUIST_FRACTION: float
SVM_MAX_FREQ: float
PST_LM_MIN_SECONDS: float
PST_LM_MIN_SAMPLE_RATE: float
