"""How long the long operations take: about, for the tool's notes, and at most, when the
instrument stops answering or trickles its replies."""

from __future__ import annotations

from .. import _native


def _wait_limit(reply: str) -> float:
    """Seconds an exchange waits at most: less than its time-out plus one second, or, while the
    reply keeps coming, that plus the time its capacity takes on the line."""
    return _native.REPLY_LONGEST_WAIT_S[reply]


MEASURE_TIME_LIMIT = _wait_limit("mode") + _wait_limit("measure")
"""Seconds a spot measurement waits at most: the mode selection, then "MES,1"."""

LINE_BYTES_PER_S = _native.LINE_BYTES_PER_SECOND
"""The serial line at 115200 baud carries about this many bytes per second."""
CHUNKED_RATE = _native.CHUNKED_BASE_RATE
SINGLE_REPLY_RATE = _native.SINGLE_REPLY_BASE_RATE
SAMPLE_TEXT_BYTES = 9
"""About how many bytes one luminance sample takes in a reply ("123.4567,")."""
REPLY_PREFIX_BYTES = 13
"""The status and the prefix before a capture reply's samples, and its CR ("OK00,JAA:Lv,")."""


def reply_bytes(samples: int, values_per_sample: int = 1) -> int:
    """About how many bytes a reply carrying `samples` samples of `values_per_sample` numbers
    takes on the line."""
    return REPLY_PREFIX_BYTES + samples * values_per_sample * SAMPLE_TEXT_BYTES


def waveform_time(samples: int, step: int, xylv: bool = False) -> tuple[float, float]:
    """(about how long a capture takes, the most it can take if the instrument stops answering
    or trickles its replies) in seconds. The single reply carries the samples as they are taken,
    so the slower of sampling and the line sets the pace."""
    line = reply_bytes(samples, 3 if xylv else 1) / LINE_BYTES_PER_S
    estimate = max(samples * step / SINGLE_REPLY_RATE, line) + 1.0
    query, mode, capture = _wait_limit("status"), _wait_limit("mode"), _wait_limit("single_capture")
    if xylv:
        return estimate, query + mode + capture + mode  # mode query, display mode, "JWA", display mode back
    probe = _wait_limit("capture_probe")
    single = query + probe + mode + capture + mode  # mode query, probe, display mode, "JAA", display mode back
    command = _wait_limit("command")
    chunked = (query + probe + 3 * command + _wait_limit("capture_trigger") + command
               + _wait_limit("chunk") * (samples // _native.SAMPLES_PER_CHUNK))  # set-up, "MES,1", "WDR,k"
    return estimate, max(single, chunked)


def jeita_blocks(resolution: float) -> int:
    """How many sample blocks the instrument hands over at this resolution (2^code / 64)."""
    return _native.jeita_block_count(_native.jeita_resolution_code(resolution))


def jeita_time(resolution: float) -> tuple[float, float]:
    """(about how long a JEITA measurement takes, the most it can take) in seconds: the
    instrument samples for 1 / resolution seconds, then hands over 64 samples a block."""
    blocks = jeita_blocks(resolution)
    line = blocks * reply_bytes(_native.SAMPLES_PER_CHUNK) / LINE_BYTES_PER_S
    estimate = 1.0 / resolution + line + 1.0
    # "ACS", "MES,1", "WDR,b,0" per block
    return estimate, _wait_limit("resolution") + _wait_limit("capture_trigger") + _wait_limit("chunk") * blocks


CALIBRATION_TIME = (5.0, _wait_limit("setting") + _wait_limit("mode") + 23 * _wait_limit("memory_read"))
"""About how long a calibration takes, and the most it can take (the channel, the mode and 23
memory reads and writes, each waiting out its time-out)."""
