"""Helpers the Python tests share: waveform records with their arrays assigned, as the
compatible face's capture operations need them; a calibration memory whose matrix reads back
without a repeated answer; a wait for a condition; and a TCP bridge to a simulated instrument's
line, as a serial server (ser2net) is one to a serial port.

Fixtures are in conftest.py; programs that tests run in a process of their own import this
module from the folder above their own.
"""

from __future__ import annotations

import os
import select
import socket
import threading
import time
import tty
from collections.abc import Callable
from typing import Any

from pyVOREL2_cpp import WaveformData, WaveformFlickerData, WaveformLvData, WaveformxyLvData, WaveformxyLvSample


def lv_record(samples: int = 8192, spectrum: int = 4096) -> WaveformData:
    """A luminance record with room for `samples` samples and `spectrum` spectrum points."""
    record = WaveformData()
    record.LvDatas = [WaveformLvData() for _ in range(samples)]
    record.FlickerDatas = [WaveformFlickerData() for _ in range(spectrum)]
    return record


def xy_record(samples: int = 8192, spectrum: int = 4096) -> WaveformxyLvData:
    """A colour record with room for `samples` samples and `spectrum` spectrum points."""
    record = WaveformxyLvData()
    record.Samples = [WaveformxyLvSample() for _ in range(samples)]
    record.FlickerDatas = [WaveformFlickerData() for _ in range(spectrum)]
    return record


def distinct_matrix(channel: int = 0) -> dict[int, dict[int, str]]:
    """A calibration memory (the simulator's `calibration_memory`) whose `channel` holds a matrix
    in which no item reads as the one before it. The factory's identity does ("0" twice in a
    row), and an answer that repeats the one before word for word is confirmed with a probe of
    the host's own; with this matrix a calibration's reads send nothing but their commands."""
    values = [1.02, 0.03, -0.01, 0.02, 0.98, 0.04, -0.03, 0.01, 1.05]
    return {channel: {item: f"{value:.6e}" for item, value in enumerate(values)}}


def png_size(path: str | os.PathLike[str]) -> tuple[int, int]:
    """Width and height in pixels of a PNG file, from its header."""
    with open(path, "rb") as file:
        header = file.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise ValueError(f"{os.fspath(path)} is not a PNG file")
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def wait_until(condition: Callable[[], Any], timeout: float = 10.0) -> None:
    """Returns once `condition()` is true; fails the test when it is not within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "the condition did not come true in time"
        time.sleep(0.005)


class PtyBridge:
    """A TCP server in a thread that carries bytes between the connection it accepts and a
    pseudo-terminal line, as a serial server (ser2net) carries them to a serial port."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        while not self._stop.is_set():
            if not select.select([self.server], [], [], 0.1)[0]:
                continue
            connection, _ = self.server.accept()
            line = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
            try:
                tty.setraw(line)
                self._relay(connection, line)
            finally:
                os.close(line)
                connection.close()

    def _relay(self, connection: socket.socket, line: int) -> None:
        while not self._stop.is_set():
            ready = select.select([connection, line], [], [], 0.1)[0]
            if connection in ready:
                data = connection.recv(65536)
                if not data:
                    return
                os.write(line, data)
            if line in ready:
                connection.sendall(os.read(line, 65536))

    def close(self) -> None:
        self._stop.set()
        self._thread.join(5)
        self.server.close()
