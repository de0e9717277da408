"""Measurement with both sensors: MeasureBoth, its commands, its two-line replies and the sensor
selection that it puts back."""

from __future__ import annotations

import time

import numpy as np
import pytest

from pyVOREL2_cpp import MeasData, MeasDataBoth, ktVorel2
from vorel2.sim import Rule, SimulatedInstrument


def f32(value: float) -> float:
    return float(np.float32(value))


def in_mode(device: ktVorel2, sim: SimulatedInstrument, mode: int) -> None:
    assert device.SetMeasureMode(mode)
    sim.clear_transcript()


def scripted(sim: SimulatedInstrument, reply: str | bytes | None, position: str = "OK00,1", **rule: object) -> None:
    """The instrument answers "STR,41" with `position` and "MES,1" with `reply`; "MAB" is accepted."""
    sim.script([Rule(command="STR,41", reply=position), Rule(command="MES,1", reply=reply, **rule),
                Rule(pattern=r"MAB,-?\d+", reply="OK00")])


def both_failed(result: MeasDataBoth) -> bool:
    return result.inner.bRet is False and result.outer.bRet is False


TEN_OUTER = "OK00,01,O,96,101,109,6400,0.003,0.1980,0.4690,101,0.3,0.3"
TEN_INNER = "OK00,01,I,94,99,107,6600,0.002,0.1970,0.4680,99,0.3,0.3"

# ---------------------------------------------------------------------------
# Commands


def test_after_connect_the_mode_is_selected_and_the_selection_put_back(device: ktVorel2,
                                                                        sim: SimulatedInstrument) -> None:
    sim.configure(sensor=1)
    result = device.MeasureBoth()
    assert sim.transcript() == ["STR,41", "MDS,0", "MAB,2", "MES,1", "MAB,1"]
    assert result.outer.bRet is True and result.inner.bRet is True
    # Read as mode 0: x, y, Lv; the first line is the outer sensor's.
    assert result.outer.Lv == pytest.approx(118.6) and result.inner.Lv == pytest.approx(120.0)
    assert result.outer.x == pytest.approx(0.3135, abs=1e-4)
    assert sim.settings()["sensor"] == 1
    sim.clear_transcript()
    device.MeasureBoth()
    assert sim.transcript() == ["STR,41", "MAB,2", "MES,1", "MAB,1"], "the mode is known now"


@pytest.mark.parametrize("mode", [2, 3, 4, 5, 6, 8])
def test_unsupported_modes_send_nothing_after_the_selection_query(device: ktVorel2, sim: SimulatedInstrument,
                                                                   mode: int) -> None:
    in_mode(device, sim, mode)
    result = device.MeasureBoth()
    assert sim.transcript() == ["STR,41"]
    message = f"Measure type {mode} is not support in MeasureBoth"
    assert (result.inner.ErrorCode, result.outer.ErrorCode) == (message, message)
    assert both_failed(result) and result.dt == 0


@pytest.mark.parametrize("reply", ["ER10", None])
def test_refused_mode_selection_leaves_the_sensors_alone(device: ktVorel2, sim: SimulatedInstrument,
                                                         reply: str | None) -> None:
    sim.script([Rule(command="STR,41", reply="OK00,0"), Rule(command="MDS,0", reply=reply)])
    result = device.MeasureBoth()
    assert sim.transcript() == ["STR,41", "MDS,0"]
    assert both_failed(result)
    assert result.dt == 0 and result.inner.ErrorCode == "" and result.outer.ErrorCode == ""


def test_unknown_selection_is_left_alone(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # A selection that could not be read could not be put back: both sensors are not selected.
    in_mode(device, sim, 0)
    scripted(sim, "OK00,00,O,0.3,0.3,100\rOK00,00,I,0.3,0.3,90", position="ER97")
    result = device.MeasureBoth()
    assert sim.transcript() == ["STR,41"]
    assert result.outer.bRet is False and result.inner.bRet is False
    assert result.outer.ErrorCode == "the sensor selection could not be read, so both sensors were not selected"


@pytest.mark.parametrize(("position", "error_code"), [
    ("OK00", "the line answered out of step: 'OK00' does not answer 'STR,41' (a status and one number expected)"),
    ("OK00,both", "the line answered out of step: 'OK00,both' does not answer 'STR,41' (a status and one number expected)"),
    ("OK00,1x", "sensor selection is not a number: '1x'"),
    ("OK00,4294967296", "sensor selection is out of range: '4294967296'"),
])
def test_selection_that_is_no_integer_fails_before_anything_else(device: ktVorel2, sim: SimulatedInstrument,
                                                                 position: str, error_code: str) -> None:
    scripted(sim, "never", position=position)
    result = device.MeasureBoth()
    assert sim.transcript() == ["STR,41"]
    assert both_failed(result)
    assert result.inner.ErrorCode == result.outer.ErrorCode == error_code


@pytest.mark.parametrize(
    ("reply", "ok", "error_code"),
    [("OK00,01,O,1e999,1,1,1,1,1,1,1,1,1\r" + TEN_INNER, False, "outer sensor: X is out of range: '1e999'"),
     ("OK00,01,O,1e39,1,1,1,1,1,1,1,1,1\r" + TEN_INNER, False, "outer sensor: X is out of range: '1e39'"),
     (TEN_OUTER + "\rOK00,01,I,1,1,1,1,1,-1e-400,1,1,1,1", True, "")],
    ids=["outer-beyond-a-double", "outer-beyond-a-float", "inner-underflow"],
)
def test_value_beyond_a_float_fails_after_the_selection_is_put_back(device: ktVorel2, sim: SimulatedInstrument,
                                                                    reply: str, ok: bool, error_code: str) -> None:
    in_mode(device, sim, 1)
    scripted(sim, reply, position="OK00,1")
    result = device.MeasureBoth()
    assert sim.transcript() == ["STR,41", "MAB,2", "MES,1", "MAB,1"]
    assert (result.outer.bRet, result.inner.bRet) == (ok, ok)
    assert result.inner.ErrorCode == result.outer.ErrorCode == error_code
    if ok:
        assert result.inner.ud == 0.0, "a number too small for a float reads as 0"


def test_selection_is_put_back_after_a_refusal(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 0)
    scripted(sim, "ER97\rER97", position="OK00,0")
    result = device.MeasureBoth()
    assert sim.transcript() == ["STR,41", "MAB,2", "MES,1", "MAB,0"]
    assert result.inner.ErrorCode == result.outer.ErrorCode == "ER97\rER97\r"


def test_measure_both_without_a_link(sim: SimulatedInstrument) -> None:
    result = ktVorel2().MeasureBoth()
    assert repr(result) == repr(MeasDataBoth())
    assert sim.transcript() == []


# ---------------------------------------------------------------------------
# Two-line replies


def test_mode_one_ten_values_outer_first(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 1)
    scripted(sim, TEN_OUTER + "\r" + TEN_INNER, delay=0.04)
    result = device.MeasureBoth()
    outer, inner = result.outer, result.inner
    assert outer.bRet is True and inner.bRet is True
    assert (outer.X, outer.Y, outer.Z, outer.tcp, outer.Lv) == (96.0, 101.0, 109.0, 6400.0, 101.0)
    assert (inner.X, inner.Y, inner.Z, inner.tcp, inner.Lv) == (94.0, 99.0, 107.0, 6600.0, 99.0)
    assert (outer.duv, outer.ud, outer.vd) == (f32(0.003), f32(0.198), f32(0.469))
    assert inner.x == f32(f32(94) / f32(f32(94 + 99) + 107))
    assert inner.R == f32((0.4185 * 94 - 0.1587 * 99) - 0.0828 * 107)
    assert 40 <= result.dt < 1000
    assert inner.dt == 0 and outer.dt == 0


REPLY_CASES = [
    # mode, reply, both succeed, (outer Lv, inner Lv), the ErrorCode of both
    pytest.param(1, "OK00,01,O,6400,0.003,101,0.1,0.4\rOK00,01,I,6600,0.002,99,0.1,0.4", True, (101, 99), "",
                 id="mode1-five"),
    pytest.param(1, TEN_OUTER + "\rOK00,01,I,6600,0.002,99,0.1,0.4", True, (101, 99), "", id="mode1-ten-and-five"),
    pytest.param(1, "OK00,01,O,1,2,3,4,5,6,7,8,x,10\r" + TEN_INNER, False, (0, 0),
                 "outer sensor: field 9 is not a number: 'x'", id="mode1-one-not-a-number"),
    pytest.param(1, TEN_OUTER + "\rOK00,01,I,1,2,3,4", False, (101, 0), "", id="mode1-inner-four"),
    pytest.param(1, TEN_OUTER + "\rOK00,01,I,1,2,3,4,5,6,7,8,9,10,11", False, (101, 0), "", id="mode1-inner-eleven"),
    pytest.param(7, "OK00,07,O,10,20,30,-,0\rOK00,07,I,1,2,3", False, (0, 0),
                 "outer sensor: field 4 is not a number: '-'", id="mode7-dash"),
    pytest.param(7, "OK00,07,O, 10 , 20,,30 \rOK00,07,I,1,2,3,4,5,6", True, (20, 2), "", id="mode7-spaces"),
    pytest.param(7, "OK00,07,O, 10 ,\t20,,30\rOK00,07,I,1,2,3,4,5,6", False, (0, 0),
                 "outer sensor: Y is not a number: '\\t20'", id="mode7-tab"),
    pytest.param(7, "OK00,07,O,10,20\rOK00,07,I,1,2,3", False, (0, 0), "", id="mode7-outer-two"),
    pytest.param(7, "OK00,07,O,10,20,30\rOK00,07,I,1,x,3", False, (20, 0),
                 "inner sensor: Y is not a number: 'x'", id="mode7-inner-letter"),
    pytest.param(0, "OK00,00,O,0.3,0.3,100\rOK00,00,I,0.3,0.3,90", True, (100, 90), "", id="mode0"),
    pytest.param(0, "OK04,00,O,0.3,0.3,9000\rOK00,00,I,0.3,0.3,90", True, (9000, 90),
                 ("Outside of measurement range", ""), id="mode0-out-of-range"),  # (outer, inner)
    pytest.param(0, "OK00,00,O,0.3,0.3,100\rOK00,1", False, (0, 0),
                 "the line answered out of step: 'OK00,1' does not answer 'MES,1' (a measurement expected)", id="inner-line-short"),
    pytest.param(0, "OK00,1\rOK00,00,I,0.3,0.3,90", False, (0, 0),
                 "the line answered out of step: 'OK00,1' does not answer 'MES,1' (a measurement expected)", id="outer-line-short"),
    pytest.param(0, "OK00,00,O,inf,0.3,100\rOK00,00,I,nan,0.3,90", False, (0, 0),
                 "outer sensor: x is not a number: 'inf'", id="inf-is-no-number"),
    pytest.param(0, "OK00,00,O,0.3,0.3,100\rOK00,00,I,0.3,0.3,nan", False, (100, 0),
                 "inner sensor: Lv is not a number: 'nan'", id="nan-is-no-number"),
    pytest.param(0, "OK00,00,O,0.3,0.3,100\rOK00,00,I,0.3,0,90", False, (100, 0),
                 "inner sensor: X, Z derived from 'OK00,00,I,0.3,0,90' are not finite numbers", id="inner-y-zero"),
]


@pytest.mark.parametrize(("mode", "reply", "ok", "lv", "error_code"), REPLY_CASES)
def test_two_line_replies(device: ktVorel2, sim: SimulatedInstrument, mode: int, reply: str, ok: bool,
                          lv: tuple[float, float], error_code: str | tuple[str, str]) -> None:
    in_mode(device, sim, mode)
    scripted(sim, reply)
    result = device.MeasureBoth()
    assert (result.outer.bRet, result.inner.bRet) == (ok, ok)
    assert (result.outer.Lv, result.inner.Lv) == lv
    expected = error_code if isinstance(error_code, tuple) else (error_code, error_code)
    assert (result.outer.ErrorCode, result.inner.ErrorCode) == expected
    assert sim.transcript()[-1] == "MAB,1"


def test_mode_zero_and_seven_derive_like_a_single_measurement(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 0)
    scripted(sim, "OK00,00,O,0.3,0.3,100,0,0\rOK00,00,I,0.6,0.4,50")
    result = device.MeasureBoth()
    assert result.outer.X == f32(f32(f32(0.3) / f32(0.3)) * 100)
    assert result.outer.Z == f32(f32(f32(f32(1 - f32(0.3)) - f32(0.3)) / f32(0.3)) * 100)
    assert (result.inner.X, result.inner.Y, result.inner.Z) == (75.0, 50.0, 0.0)
    in_mode(device, sim, 7)
    scripted(sim, "OK00,07,O,1,1,1\rOK00,07,I,95.047,100,108.883")
    result = device.MeasureBoth()
    assert result.outer.bRet is True and result.outer.x == f32(1 / 3)
    assert result.inner.y == f32(100 / f32(f32(f32(95.047) + 100) + f32(108.883)))
    assert result.inner.R == 0.0, "no RGB in mode 7"
    # No light: x and y would be 0 / 0.
    scripted(sim, "OK00,07,O,0,0,0\rOK00,07,I,95.047,100,108.883")
    result = device.MeasureBoth()
    assert both_failed(result) and result.outer.x == 0.0
    assert result.outer.ErrorCode == "outer sensor: x, y derived from 'OK00,07,O,0,0,0' are not finite numbers"


@pytest.mark.parametrize(
    ("reply", "error_code"),
    [("ER97\rER97", "ER97\rER97\r"), ("OK00,00,O,0.3,0.3,100\rER97", "OK00,00,O,0.3,0.3,100\rER97\r"),
     ("ER10\rER10", "ER10\rER10\r")],
    ids=["refused", "inner-refused", "error"],
)
def test_refusal_goes_into_both_error_codes(device: ktVorel2, sim: SimulatedInstrument, reply: str,
                                            error_code: str) -> None:
    in_mode(device, sim, 0)
    scripted(sim, reply)
    result = device.MeasureBoth()
    assert both_failed(result)
    assert result.inner.ErrorCode == result.outer.ErrorCode == error_code


def test_long_refusal_is_cut_to_whole_characters(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 0)
    scripted(sim, "ER97," + "€" * 80 + "\rER97")  # 245 bytes, then the 255-byte cut falls in a "€"
    result = device.MeasureBoth()
    assert result.outer.ErrorCode == "ER97," + "€" * 80 + "\rER97\r"
    scripted(sim, "ER97," + "€" * 100 + "\rER97")
    result = device.MeasureBoth()
    assert result.outer.ErrorCode == "ER97," + "€" * 83
    assert result.inner.ErrorCode == result.outer.ErrorCode


def test_time_out_before_the_second_line(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 0)
    scripted(sim, "OK00,00,O,0.3,0.3,100")  # one line only: the second never comes
    start = time.monotonic()
    result = device.MeasureBoth()
    # The time-out, then the wait for the second line, which may still come late, before the
    # selection is put back: two seconds of silence say that it will not.
    assert 10.0 <= time.monotonic() - start < 13.5
    assert both_failed(result)
    assert result.dt == 0
    assert result.inner.ErrorCode == "the reply ended before its CR (timed out): 'OK00,00,O,0.3,0.3,100\\r'"
    assert sim.transcript()[-2:] == ["TYP", "MAB,1"]


# ---------------------------------------------------------------------------
# Against the simulated instrument


@pytest.mark.parametrize("mode", [0, 1, 7])
def test_both_sensors_of_the_instrument(device: ktVorel2, sim: SimulatedInstrument, mode: int) -> None:
    in_mode(device, sim, mode)
    result = device.MeasureBoth()
    for record, (x, y, lv) in ((result.inner, (0.3127, 0.3290, 120.0)), (result.outer, (0.3135, 0.3302, 118.6))):
        assert record.bRet is True
        assert record.x == pytest.approx(x, abs=1e-4)
        assert record.y == pytest.approx(y, abs=1e-4)
        assert record.Lv == pytest.approx(lv, abs=1e-3)
        assert record.Y == pytest.approx(lv, abs=1e-3)
    assert sim.settings()["sensor"] == 0, "the selection is the inner sensor again"
    copy = MeasData()
    copy.Lv = result.outer.Lv
    assert copy.Lv == result.outer.Lv


def test_both_sensors_refused_and_out_of_range_on_the_instrument(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 0)
    sim.configure(outer_colour=(0.3135, 0.3302, 0.001))
    result = device.MeasureBoth()
    assert result.outer.bRet is True and result.outer.Lv == pytest.approx(0.001)
    sim.configure(refuse_measurement=True)
    result = device.MeasureBoth()
    assert both_failed(result) and result.inner.ErrorCode == "ER97\rER97\r"
    assert sim.settings()["sensor"] == 0


def test_measure_both_docstring() -> None:
    assert "Measure both sensors." in (ktVorel2.MeasureBoth.__doc__ or "")
    assert "-> pyVOREL2_cpp.MeasDataBoth" in (ktVorel2.MeasureBoth.__doc__ or "")
