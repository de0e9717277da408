"""A measurement holds the quantities of the form its reply came in, whatever their values."""

from __future__ import annotations

from collections.abc import Iterator

import pytest

import vorel2
from vorel2.readings import QUANTITIES
from vorel2.sim import Rule, SimulatedInstrument

FULL = {"X", "Y", "Z", "x", "y", "Lv", "R", "G", "B", "tcp", "duv", "ud", "vd"}


@pytest.fixture
def meter(sim: SimulatedInstrument) -> Iterator[vorel2.Meter]:
    m = vorel2.Meter(sim.path)
    yield m
    m.close()


@pytest.mark.parametrize(
    ("mode", "reply", "present", "expected"),
    [
        pytest.param(1, "OK00,01,I,0.0001,0.0001,0.0001,0,0,0.1978,0.4683,0.0001,9,9", FULL,
                     {"X": 0.0001, "tcp": 0.0, "Lv": 0.0001}, id="mode1-full-near-dark"),
        pytest.param(1, "OK00,01,I,1,0,0,0,0,0,0,0,9,9", FULL, {"X": 1.0, "Y": 0.0, "Lv": 0.0},
                     id="mode1-full-zeros"),
        pytest.param(1, "OK00,01,I,6504,-0.0012,98.5,0.1978,0.4683", {"tcp", "duv", "Lv"},
                     {"tcp": 6504.0, "Lv": 98.5}, id="mode1-short"),
        pytest.param(0, "OK00,00,I,0.3127,0.329,120,0,0", {"X", "Y", "Z", "x", "y", "Lv"}, {"Lv": 120.0},
                     id="mode0"),
    ],
)
def test_the_reply_form_decides_the_quantities(meter: vorel2.Meter, sim: SimulatedInstrument, mode: int,
                                               reply: str, present: set[str],
                                               expected: dict[str, float]) -> None:
    meter.mode = mode
    sim.script([Rule(command="MES,1", reply=reply)])
    measured = meter.measure()
    assert {name for name in QUANTITIES if getattr(measured, name) is not None} == present
    for name, value in expected.items():
        assert getattr(measured, name) == pytest.approx(value)
    assert measured.note == ""


def test_values_out_of_range_carry_their_note(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    meter.mode = 0
    sim.script([Rule(command="MES,1", reply="OK04,00,I,0.3127,0.329,120,0,0")])
    measured = meter.measure()
    assert measured.Lv == pytest.approx(120.0)
    assert measured.note == "Outside of measurement range"


def test_a_full_form_in_the_dark_is_no_short_form(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    # X, Y and Z all zero leave x and y undefined: the reply cannot be read as a full form, and
    # it is not taken for the short form either.
    meter.mode = 1
    sim.script([Rule(command="MES,1", reply="OK00,01,I,0,0,0,0,0,0.1978,0.4683,0,9,9")])
    with pytest.raises(vorel2.BadReply):
        meter.measure()
