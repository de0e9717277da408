"""The native side of vorel2: the instrument's facts, written once in C++."""

LIBRARY_VERSION: str
LINE_BAUD: int
LINE_BYTES_PER_SECOND: int
SOCKET_CONNECT_TIMEOUT_S: float
WAIT_SLICE_S: float
REPLIES: dict[str, tuple[int, int, int]]
"""Each command's reply: (capacity in bytes, time-out in seconds, lines)."""

MODE_XYLV: int
MODE_TCP: int
MODE_FLICKER: int
MODE_XYZ: int
MODE_JEITA: int

CHUNKED_BASE_RATE: int
SINGLE_REPLY_BASE_RATE: int
SAMPLES_PER_CHUNK: int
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
