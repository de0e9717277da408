"""A reply that the instrument sends twice never answers the compatible face's next command.

The second copy of a reply may still be arriving when the next command goes out, where it looks
just like that command's answer. Each case here lets the instrument send one answer twice, at
the line's rate and slowed down (the copy then still arriving), and checks that the operation
either succeeds with what its own commands' answers say or fails clearly: a calibration never
writes a matrix made from the wrong items, a measurement never returns the reading before.
"""

from __future__ import annotations

from collections.abc import Callable

import pytest

from pyVOREL2_cpp import ktVorel2
from vorel2.sim import Rule, SimulatedInstrument

LINE_RATE = 11520
"""Bytes per second of the instrument's line; at 200 a copy is still arriving when the host has
taken its first line and sent the next command."""
RATES = (LINE_RATE, 200)

CHANNEL = 3
# Red, green, blue and white of a display (rows x, y, Lv), and the same as the instrument
# reports them, its luminance 1 % high.
TARGET = [[0.6400, 0.3000, 0.1500, 0.3127], [0.3300, 0.6000, 0.0600, 0.3290], [21.26, 71.52, 7.22, 100.0]]
MEASURED = [TARGET[0], TARGET[1], [lv * 1.01 for lv in TARGET[2]]]
MATRIX = range(9)
"""The calibration-memory items of a channel's matrix."""
OLD = {item: f"{1.0 if item % 4 == 0 else 0.0:.6e}" for item in MATRIX}
"""The channel's matrix before the calibration: the identity. A copy of item 4 (a 1) read as
item 5 (a 0), and every later item shifted by one, would make another matrix."""


def calibration_item_4_twice(device: ktVorel2, sim: SimulatedInstrument, rate: int) -> None:
    sim.configure(calibration_memory={CHANNEL: OLD})
    assert device.CalibrationDevice(CHANNEL, "Panel", TARGET, MEASURED) == 0
    right = {item: sim.settings()["calibration_memory"][CHANNEL][item] for item in MATRIX}
    sim.configure(calibration_memory={CHANNEL: OLD})
    sim.script([Rule("CMR,4", f"OK00,{OLD[4]}\rOK00,{OLD[4]}", rate=rate)])

    result = device.CalibrationDevice(CHANNEL, "Panel", TARGET, MEASURED)
    written = sim.settings()["calibration_memory"].get(CHANNEL, {})
    if result == 0:
        assert {item: written.get(item) for item in MATRIX} == right
    else:
        # A clear failure leaves the old matrix (or puts it back): nothing made from the wrong items.
        assert all(written.get(item) in (OLD[item], right[item]) for item in MATRIX), written


def measurement(lv: int) -> str:
    return f"OK00,00,I,0.3127,0.3290,{lv}.0000,0.1978,0.4683"


def measurement_twice(device: ktVorel2, sim: SimulatedInstrument, rate: int) -> None:
    assert device.SetMeasureMode(0)
    # The first reply sent twice; each later one differs from the one before.
    sim.script([Rule("MES,1", [measurement(1001) + "\r" + measurement(1001), measurement(1002),
                               measurement(1003)], rate=rate)])
    assert device.Measure().Lv == 1001
    second = device.Measure()
    assert (second.bRet, second.Lv) in ((True, 1002), (False, 0)), "the reading of the measurement before"
    assert second.bRet or second.ErrorCode, "a failure without a message"
    # In step again: the next measurement returns its own reading.
    third = device.Measure()
    assert (third.bRet, third.Lv) == (True, 1003), third.ErrorCode


DUPLICATES: dict[str, Callable[[ktVorel2, SimulatedInstrument, int], None]] = {
    "CMR,4": calibration_item_4_twice,
    "MES,1": measurement_twice,
}


@pytest.mark.parametrize("rate", RATES)
@pytest.mark.parametrize("duplicated", DUPLICATES)
def test_a_duplicated_reply_never_answers_the_next_command(device: ktVorel2, sim: SimulatedInstrument,
                                                           duplicated: str, rate: int) -> None:
    DUPLICATES[duplicated](device, sim, rate)
