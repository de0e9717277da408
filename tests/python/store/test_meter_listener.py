"""The meter's listeners: every result a measuring call returns, once it has returned."""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

import numpy as np
import pytest

import vorel2
from vorel2.sim import Rule, SimulatedInstrument


@pytest.fixture
def meter(sim: SimulatedInstrument) -> Iterator[vorel2.Meter]:
    with vorel2.Meter(str(sim.path)) as opened:
        yield opened


CALIBRATION = [[0.64, 0.33, 20.0], [0.30, 0.60, 70.0], [0.15, 0.06, 8.0], [0.3127, 0.329, 100.0]]


@pytest.mark.parametrize(("call", "kinds"), [
    (lambda m: m.measure(), [vorel2.Measurement]),
    (lambda m: m.measure_both(), [vorel2.Measurement, vorel2.Measurement]),
    (lambda m: m.waveform(64), [vorel2.Waveform]),
    (lambda m: m.colour_waveform(64), [vorel2.ColourWaveform]),
    (lambda m: m.jeita(10.0), [vorel2.Jeita]),
    (lambda m: m.calibrate(1, targets=CALIBRATION, measured=CALIBRATION), [np.ndarray]),
], ids=["measure", "measure_both", "waveform", "colour_waveform", "jeita", "calibrate"])
def test_a_listener_hears_every_result(meter: vorel2.Meter, call: Any, kinds: list[type]) -> None:
    meter.mode = 0
    heard: list[Any] = []
    remove = meter.add_listener(heard.append)
    returned = call(meter)
    assert [type(r) for r in heard] == kinds
    assert heard[0] is (returned[0] if isinstance(returned, tuple) else returned)
    remove()
    call(meter)
    assert len(heard) == len(kinds)


def test_a_failed_call_and_a_setting_are_not_heard(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    heard: list[Any] = []
    meter.add_listener(heard.append)
    meter.mode = 0
    _ = meter.identifier
    sim.script([Rule(command="MES,1", reply="ER10")])
    with pytest.raises(vorel2.Refused):
        meter.measure()
    assert heard == []


def test_what_a_listener_raises_the_call_raises(meter: vorel2.Meter) -> None:
    def full(result: Any) -> None:
        raise OSError("disk full")

    later: list[Any] = []
    meter.add_listener(full)
    meter.add_listener(later.append)
    with pytest.raises(OSError, match="disk full"):
        meter.measure()
    assert later == []
