"""A real instrument, checked against this software: run with `pytest --port PORT` (a device
name such as ttyUSB0, a path, a /dev/serial/by-id name or socket://host:port); skipped without.

Each test leaves the instrument's settings as it found them. Nothing here writes calibration
memory or changes a channel's name.
"""

from __future__ import annotations

import json
import math
from collections.abc import Callable, Iterator
from dataclasses import dataclass

import numpy as np
import pytest

from conftest import ToolRun
from vorel2 import Meter, NoReply, Refused, Sync

pytestmark = pytest.mark.hardware

WAVEFORM_SAMPLES = 256
SPOT_MODES = (0, 7)
"""Modes whose spot values are read back in the test of settings: x, y, Lv and X, Y, Z."""


@pytest.fixture(scope="module")
def meter(hardware_port: str) -> Iterator[Meter]:
    with Meter(hardware_port) as connected:
        yield connected


@dataclass(frozen=True)
class Found:
    """The settings a test may change, as the instrument reports them."""

    mode: int
    sync: Sync
    speed: int
    sensor: int
    channel: int


def _read(meter: Meter) -> Found:
    return Found(meter.mode, meter.sync, meter.speed, meter.sensor, meter.channel.number)


@pytest.fixture
def as_found(meter: Meter) -> Iterator[Found]:
    """The settings read before the test and put back after it; read again then, the
    instrument must report them as they were."""
    found = _read(meter)
    yield found
    meter.channel = found.channel
    meter.sensor = found.sensor
    if (meter.sync, meter.speed) != (found.sync, found.speed):
        meter.set_sync(found.sync.mode, found.sync.parameter, speed=found.speed)
    meter.mode = found.mode
    assert _read(meter) == found


def test_connects_and_identifies_itself(meter: Meter) -> None:
    identifier = meter.identifier
    assert isinstance(identifier, str) and identifier.strip() == identifier and identifier


def test_the_tool_reads_its_settings(hardware_port: str, tool: Callable[..., ToolRun]) -> None:
    run = tool("--port", hardware_port, "info", "--format", "json")
    assert run.status == 0, run.err
    settings = json.loads(run.out)
    assert settings["identifier"] and settings["unanswered"] == []


def test_settings_read_back_as_set(meter: Meter, as_found: Found) -> None:
    for mode in SPOT_MODES:
        meter.mode = mode
        assert meter.mode == mode
    channel = meter.channel
    meter.channel = channel.number
    assert meter.channel == channel
    meter.sensor = as_found.sensor
    assert meter.sensor == as_found.sensor


@pytest.mark.parametrize("mode", SPOT_MODES)
def test_a_spot_measurement(meter: Meter, as_found: Found, mode: int) -> None:
    meter.mode = mode
    try:
        measurement = meter.measure()
    except Refused as refusal:  # out of its range in the dark, say: a refusal with its status
        assert refusal.status
        return
    assert measurement.mode == mode
    values = (measurement.x, measurement.y, measurement.Lv) if mode == 0 else (measurement.X, measurement.Y,
                                                                               measurement.Z)
    assert all(value is not None and math.isfinite(value) for value in values)


def test_a_short_waveform(meter: Meter, as_found: Found) -> None:
    try:
        wave = meter.waveform(WAVEFORM_SAMPLES)
    except NoReply:
        pytest.fail("no waveform within the time the capture may take")
    assert len(wave.Lv) == WAVEFORM_SAMPLES
    assert np.all(np.isfinite(wave.Lv))
    assert wave.sample_rate > 0
    assert wave.Lv_min <= wave.Lv_ave <= wave.Lv_max
