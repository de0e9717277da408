"""Single measurement: Measure in every measurement mode, against scripted replies and against
the simulated instrument's model."""

from __future__ import annotations

import math
import time

import numpy as np
import pytest

from pyVOREL2_cpp import MeasData, ktVorel2
from vorel2.sim import Rule, SimulatedInstrument

FLOATS = ["X", "Y", "Z", "x", "y", "Lv", "R", "G", "B", "flicker", "jeita", "tcp", "duv", "ud", "vd"]


def f32(value: float) -> float:
    """`value` as the record stores it."""
    return float(np.float32(value))


def in_mode(device: ktVorel2, sim: SimulatedInstrument, mode: int) -> None:
    """Select `mode` through the instrument and forget the commands it took."""
    assert device.SetMeasureMode(mode)
    sim.clear_transcript()


def values(record: MeasData) -> dict[str, float]:
    return {name: getattr(record, name) for name in FLOATS}


def expect(record: MeasData, **given: float) -> None:
    """Every float of `record` is as given (at single precision) or else 0."""
    for name in FLOATS:
        want = given.get(name, 0.0)
        got = getattr(record, name)
        if isinstance(want, float) and math.isnan(want):
            assert math.isnan(got), name
        else:
            assert got == f32(want), f"{name}: {got} != {want}"


# ---------------------------------------------------------------------------
# The commands of a measurement


def test_first_measure_after_connect_selects_mode_zero(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # Two readings that differ: a reading that repeats the one before word for word is confirmed.
    sim.script([Rule(command="MDS,0", reply="OK00"),
                Rule(command="MES,1", reply=["OK00,00,I,0.3,0.3,100,0,0", "OK00,00,I,0.3,0.3,101,0,0"])])
    record = device.Measure()
    assert sim.transcript() == ["MDS,0", "MES,1"]
    assert record.bRet is True
    assert (record.x, record.y, record.Lv) == (f32(0.3), f32(0.3), 100.0)  # read as mode 0
    sim.clear_transcript()
    device.Measure()
    assert sim.transcript() == ["MES,1"], "the mode is known now"
    assert sim.unused_rules() == []


@pytest.mark.parametrize("reply", ["ER10", "OK04", None])
def test_refused_mode_selection_ends_the_measurement(device: ktVorel2, sim: SimulatedInstrument,
                                                     reply: str | None) -> None:
    sim.script([Rule(command="MDS,0", reply=reply)])
    start = time.monotonic()
    record = device.Measure()
    assert time.monotonic() - start < 2.2, "the selection waits one second"
    assert sim.transcript() == ["MDS,0"]
    assert record.bRet is False and record.ErrorCode == "" and record.dt == 0
    expect(record)
    sim.clear_transcript()
    device.Measure()
    # Still no mode known: selected again (after the probe that puts the line back in step when
    # the selection was left unanswered).
    # (The identifier's query puts the line back in step: the owed "OK00" could be taken for
    # the answer to "TYP".)
    assert sim.transcript() == (["RPR"] if reply is None else []) + ["MDS,0"]


def test_measure_after_a_reconnect_selects_mode_zero_again(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 7)
    assert device.Connect(sim.path)
    sim.clear_transcript()
    device.Measure()
    assert sim.transcript() == ["MDS,0", "MES,1"]


def test_measure_without_a_link_returns_an_empty_record(sim: SimulatedInstrument) -> None:
    record = ktVorel2().Measure()
    assert repr(record) == repr(MeasData())
    assert record.bRet is False
    assert sim.transcript() == []


@pytest.mark.parametrize("mode", [0, 1, 6, 7, 3])
def test_a_known_mode_is_kept_across_measurements(device: ktVorel2, sim: SimulatedInstrument, mode: int) -> None:
    in_mode(device, sim, mode)
    for k in range(3):
        # Each time another display, brighter and flickering more: no reading repeats the one
        # before word for word (such a reading is confirmed before it is taken).
        sim.configure(shown_colour=(0.3127, 0.329, 100.0 + k), flicker_depth=(0.1 + 0.01 * k, 1 / 30, 0.0125))
        assert device.Measure().bRet is True
    # A flicker level names no sensor: with none known, the selection is read once (two sensors
    # would each send a line).
    asked = ["STR,41"] if mode == 6 else []
    assert sim.transcript() == ["MES,1", *asked, "MES,1", "MES,1"]


# ---------------------------------------------------------------------------
# Replies to "MES,1", read by mode

D65 = dict(X=95.047, Y=100.0, Z=108.883)

MES_CASES = [
    # mode, reply, bRet, expected floats (all others 0)
    pytest.param(0, "OK00,00,I,0.3,0.3,100,0.2,0.4", True,
                 dict(x=0.3, y=0.3, Lv=100, Y=100, X=f32(f32(0.3) / f32(0.3)) * 100,
                      Z=f32(f32(f32(1 - f32(0.3)) - f32(0.3)) / f32(0.3)) * 100), id="mode0"),
    pytest.param(0, "OK00,00,I,0.6,0.4,50,0,0", True, dict(x=0.6, y=0.4, Lv=50, Y=50, X=75), id="mode0-no-room-for-Z"),
    pytest.param(0, "OK00,00,I,0.7,0.5,50,0,0", True, dict(x=0.7, y=0.5, Lv=50, Y=50, X=70), id="mode0-beyond"),
    pytest.param(0, "OK04,00,I,0.3,0.3,9000,0,0", True, dict(x=0.3, y=0.3, Lv=9000, Y=9000, X=9000,
                 Z=f32(f32(f32(1 - f32(0.3)) - f32(0.3)) / f32(0.3)) * 9000), id="mode0-out-of-range"),
    pytest.param(0, "  OK00,00,I,0.5,0.25,4,0,0  ", True, dict(x=0.5, y=0.25, Lv=4, Y=4, X=8, Z=4),
                 id="mode0-blanks-around"),
    pytest.param(0, "OK00,00,I,0.3,,,0.3,,100,0,0", True, dict(x=0.3, y=0.3, Lv=100, Y=100, X=100,
                 Z=f32(f32(f32(1 - f32(0.3)) - f32(0.3)) / f32(0.3)) * 100), id="mode0-runs-of-commas"),
    pytest.param(0, "OK00,00,I,0.3,0.3,100,0", False, {}, id="mode0-four-fields"),
    pytest.param(0, "OK00,00,I,0.3,0.3,100,0,0,0", False, {}, id="mode0-six-fields"),
    pytest.param(0, "OK00", False, {}, id="mode0-no-fields"),
    pytest.param(7, "OK00,07,I,95.047,100,108.883,0,0", True,
                 dict(D65, Lv=100, x=f32(f32(95.047) / f32(f32(f32(95.047) + 100) + f32(108.883))),
                      y=f32(100 / f32(f32(f32(95.047) + 100) + f32(108.883)))), id="mode7"),
    pytest.param(7, "OK00,07,I,1,2,3", False, {}, id="mode7-three-fields"),
    pytest.param(1, "OK00,01,I,1,0,0,6504,0.0032,0.1978,0.4683,120.5,9,9", True,
                 dict(X=1, tcp=6504, duv=0.0032, ud=0.1978, vd=0.4683, Lv=120.5, x=1, y=0,
                      R=0.4185, G=-0.0912, B=0.0009), id="mode1-ten-fields"),
    pytest.param(1, "OK00,01,I,6504,-0.0012,98.5,0.1978,0.4683", True, dict(tcp=6504, duv=-0.0012, Lv=98.5),
                 id="mode1-five-fields"),
    pytest.param(1, "OK00,01,I,6504,-0.0012,98.5,0.1978", False, {}, id="mode1-four-fields"),
    pytest.param(1, "OK00,01,I,1,2,3,4,5,6,7,8,9", False, {}, id="mode1-nine-fields"),
    pytest.param(1, "OK00,01,I,1,2,3,4,5,6,7,8,9,10,11", False, {}, id="mode1-eleven-fields"),
    pytest.param(6, "OK00,06,-42.75", True, dict(flicker=-42.75), id="mode6"),
    pytest.param(6, "OK00,06,  3.5e1 ", True, dict(flicker=35), id="mode6-exponent"),
    pytest.param(3, "OK00,03,I,1,2,3,4,5", True, {}, id="mode3-five-fields-kept-nowhere"),
    pytest.param(5, "OK00,05,I,1,2,3,4", False, {}, id="mode5-four-fields"),
    pytest.param(0, "ER97", False, {}, id="refused"),
    pytest.param(0, "OK00,00,I,0.3,0.3,100,0,0 ER97", False, {}, id="refusal-anywhere"),
    pytest.param(0, "ER10", False, {}, id="error"),
    pytest.param(0, "0.3,0.3,100,0,0,0,0,0,0", False, {}, id="no-status"),
]


@pytest.mark.parametrize(("mode", "reply", "ok", "expected"), MES_CASES)
def test_measure_reply_by_mode(device: ktVorel2, sim: SimulatedInstrument, mode: int, reply: str, ok: bool,
                               expected: dict[str, float]) -> None:
    in_mode(device, sim, mode)
    sim.script([Rule(command="MES,1", reply=reply, delay=0.03)])
    record = device.Measure()
    # (A flicker level read with no sensor known is checked against the selection.)
    assert sim.transcript() == ["MES,1", *(["STR,41"] if mode == 6 and ok else [])]
    assert record.bRet is ok
    expect(record, **expected)
    if reply == "OK00":
        # A status alone acknowledges some other command: the line answered out of step.
        assert record.ErrorCode == "the line answered out of step: 'OK00' does not answer 'MES,1' (a measurement expected)"
        return
    assert 30 <= record.dt < 1000, "the duration of the exchange"
    if ok or "OK" in reply and "ER97" not in reply:
        # A reply without the mode it was measured in cannot be read as any mode's.
        assert record.ErrorCode == ("" if ok or reply[5:7].isdigit()
                                    else f"the reply carries no measurement mode: '{reply}'")
    else:
        assert record.ErrorCode == reply + "\r", "the reply as it came, CR included"


UNREADABLE_CASES = [
    # mode, reply, ErrorCode: what could not be read, the field quoted with its control bytes escaped
    pytest.param(0, b"OK00,00,I,0.3127,0.3290,12\x7f0.0000,0.1978,0.4683", "Lv is not a number: '12\\x7f0.0000'",
                 id="mode0-control-byte-in-Lv"),
    pytest.param(0, "OK00,00,I,0.3127,0.3290,1e400,0.1978,0.4683", "Lv is out of range: '1e400'",
                 id="mode0-Lv-beyond-a-double"),
    pytest.param(0, "OK00,00,I,0.3127,0.3290,3.5e38,0.1978,0.4683", "Lv is out of range: '3.5e38'",
                 id="mode0-Lv-beyond-a-float"),
    pytest.param(0, "OK00,00,I,abc,0.25,4,0,0", "x is not a number: 'abc'", id="mode0-not-a-number"),
    pytest.param(0, "OK00,00,I,0.3127,0.3290,nan,0.1978,0.4683", "Lv is not a number: 'nan'", id="mode0-nan"),
    pytest.param(0, "OK00,00,I,0.3127,0.3290,120,0.1978,-inf", "field 5 is not a number: '-inf'",
                 id="mode0-inf-in-a-field-not-kept"),
    pytest.param(0, "OK00,00,I,0.3127,0,120.00,0.1978,0.4683",
                 "X, Z derived from 'OK00,00,I,0.3127,0,120.00,0.1978,0.4683' are not finite numbers", id="mode0-y-zero"),
    pytest.param(7, "OK00,07,I,0,0,0,0,0", "x, y derived from 'OK00,07,I,0,0,0,0,0' are not finite numbers",
                 id="mode7-zero"),
    pytest.param(1, "OK00,01,I,6504,0.0032,121x5,0.1978,0.4683", "Lv is not a number: '121x5'", id="mode1-short"),
    pytest.param(6, "OK00,06,1e39", "flicker is out of range: '1e39'", id="mode6-beyond-a-float"),
    pytest.param(6, "OK00,06,  3.5e1 dB", "flicker is not a number: '  3.5e1 dB'", id="mode6-unit"),
    # A status alone answers another command, never a measurement.
    pytest.param(6, "OK00", "the line answered out of step: 'OK00' does not answer 'MES,1' (a measurement expected)", id="mode6-status-only"),
    pytest.param(6, "OK00,06,n/a", "flicker is not a number: 'n/a'", id="mode6-no-number"),
]


@pytest.mark.parametrize(("mode", "reply", "error_code"), UNREADABLE_CASES)
def test_measure_reply_that_cannot_be_read(device: ktVorel2, sim: SimulatedInstrument, mode: int,
                                           reply: str | bytes, error_code: str) -> None:
    in_mode(device, sim, mode)
    sim.script([Rule(command="MES,1", reply=reply)])
    record = device.Measure()
    assert sim.transcript() == ["MES,1"]
    assert record.bRet is False
    assert record.ErrorCode == error_code
    expect(record)  # nothing kept


def test_rgb_follows_the_matrix_in_double_precision(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 1)
    sim.script([Rule(command="MES,1", reply="OK00,01,I,95.047,100,108.883,6504,0.0032,0.1978,0.4683,100,0,0")])
    record = device.Measure()
    X, Y, Z = (float(np.float32(v)) for v in (95.047, 100, 108.883))
    assert record.R == f32((0.4185 * X - 0.1587 * Y) - 0.0828 * Z)
    assert record.G == f32((-0.0912 * X + 0.2524 * Y) + 0.0157 * Z)
    assert record.B == f32((0.0009 * X - 0.0025 * Y) + 0.1786 * Z)


def test_a_refusal_keeps_an_earlier_error_code_out(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # Each call starts from an empty record: an earlier refusal does not stay.
    in_mode(device, sim, 0)
    sim.script([Rule(command="MES,1", reply=["ER97", "OK00,00,I,0.3,0.3,100,0,0"])])
    assert device.Measure().ErrorCode == "ER97\r"
    record = device.Measure()
    assert record.bRet is True and record.ErrorCode == ""


def test_measure_time_out_fails_with_what_arrived(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # The reply never ends with its CR: after ten seconds the measurement fails; the fields that
    # did arrive may be the start of longer numbers, so none of them is read.
    in_mode(device, sim, 0)
    sim.script([Rule(command="MES,1", reply="OK00,00,I,0.5,0.25,4,0,0", cr=False)])
    start = time.monotonic()
    record = device.Measure()
    waited = time.monotonic() - start
    assert 10.0 <= waited < 11.2
    assert record.bRet is False
    assert record.ErrorCode == "the reply ended before its CR (timed out): 'OK00,00,I,0.5,0.25,4,0,0'"
    assert (record.x, record.Lv, record.Z) == (0.0, 0.0, 0.0)
    assert record.dt == 0, "no duration for an exchange that did not complete"


def test_measure_line_that_hangs_up() -> None:
    with SimulatedInstrument(script=[Rule(command="MES,1", reply="ER97,measurement refused", hangup_after=4)]) as own:
        dev = ktVorel2()
        assert dev.Connect(own.path)
        assert dev.SetMeasureMode(0)
        record = dev.Measure()
        dev.DisConnect()
    assert record.bRet is False
    assert record.ErrorCode == "ER97"
    assert record.dt == 0


# ---------------------------------------------------------------------------
# Replies to "JAD" in the JEITA mode


def jad_reply(values: list[str], status: str = "OK00") -> str:
    return f"{status},08," + ";".join(values)


SIXTY = [f"{-40 - 0.5 * i:.2f}" for i in range(60)]

JAD_CASES = [
    # reply, bRet, jeita, ErrorCode
    pytest.param(jad_reply(SIXTY), True, 69.5, "", id="sixty"),
    pytest.param(jad_reply(SIXTY, "OK04"), True, 69.5, "Outside of measurement range", id="out-of-range"),
    pytest.param(jad_reply(SIXTY[:59]), False, 0.0, "", id="fifty-nine"),
    pytest.param(jad_reply(SIXTY + ["-1"]), False, 0.0, "", id="sixty-one"),
    pytest.param(jad_reply(SIXTY[:59], "OK04"), False, 0.0, "Outside of measurement range",
                 id="out-of-range-fifty-nine"),
    pytest.param("OK00,08,;" + ";;".join(SIXTY), True, 69.5, "", id="runs-of-separators"),
    pytest.param("ER97", False, 0.0, "ER97\r", id="refused"),
    pytest.param("ER10", False, 0.0, "ER10\r", id="error"),
    # No separate test for a refusal, but a line that does not start with the status and the
    # mode is no JEITA reply.
    pytest.param("ER97 " + jad_reply(SIXTY), False, 0.0,
                 f"the reply carries no measurement mode: '{('ER97 ' + jad_reply(SIXTY))[:60]}...'",
                 id="no-separate-refusal-test"),
    pytest.param(jad_reply(SIXTY[:41] + ["nan"] + SIXTY[42:]), False, 0.0, "JEITA value 42 is not a number: 'nan'",
                 id="nan"),
    pytest.param(jad_reply(SIXTY[:3] + ["abc"] + SIXTY[4:]), False, 0.0, "JEITA value 4 is not a number: 'abc'",
                 id="no-number"),
    pytest.param(jad_reply(SIXTY[:59] + ["-1e39"]), False, 0.0, "JEITA value 60 is out of range: '-1e39'",
                 id="beyond-a-float"),
]


@pytest.mark.parametrize(("reply", "ok", "jeita", "error_code"), JAD_CASES)
def test_jeita_mode_reads_sixty_values(device: ktVorel2, sim: SimulatedInstrument, reply: str, ok: bool,
                                       jeita: float, error_code: str) -> None:
    in_mode(device, sim, 8)
    sim.script([Rule(command="JAD", reply=reply, delay=0.03)])
    record = device.Measure()
    assert sim.transcript() == ["JAD"]
    assert (record.bRet, record.jeita, record.ErrorCode) == (ok, jeita, error_code)
    assert record.dt >= 30
    assert record.Lv == 0.0 and record.flicker == 0.0


def test_jeita_is_minus_the_smallest_value_wherever_it_stands(device: ktVorel2, sim: SimulatedInstrument) -> None:
    values_sent = ["-30"] * 60
    values_sent[17] = "-80.25"
    values_sent[3] = "-30.5"
    in_mode(device, sim, 8)
    sim.script([Rule(command="JAD", reply=jad_reply(values_sent))])
    record = device.Measure()
    assert record.bRet is True
    assert record.jeita == 80.25


def test_jeita_error_code_is_cut_to_whole_characters(device: ktVorel2, sim: SimulatedInstrument) -> None:
    reply = "ER1," + "é" * 200  # 404 bytes; 255 would end inside an "é"
    in_mode(device, sim, 8)
    sim.script([Rule(command="JAD", reply=reply)])
    record = device.Measure()
    assert record.ErrorCode == "ER1," + "é" * 125
    assert len(record.ErrorCode.encode()) == 254


# ---------------------------------------------------------------------------
# Against the simulated instrument


@pytest.mark.parametrize("mode", [0, 1, 7])
def test_measure_a_white_near_d65(device: ktVorel2, sim: SimulatedInstrument, mode: int) -> None:
    in_mode(device, sim, mode)
    record = device.Measure()
    assert record.bRet is True and record.ErrorCode == ""
    assert record.Lv == pytest.approx(120.0, abs=1e-3)
    assert record.x == pytest.approx(0.3127, abs=1e-4)
    assert record.y == pytest.approx(0.3290, abs=1e-4)
    assert (record.X, record.Y, record.Z) == pytest.approx((114.05, 120.0, 130.69), abs=0.01)
    if mode == 1:
        assert record.tcp == pytest.approx(6504, abs=10)
        assert record.duv == pytest.approx(0.0032, abs=3e-4)
        assert (record.ud, record.vd) == pytest.approx((0.1978, 0.4683), abs=1e-4)
        assert record.R > 0 and record.G > 0 and record.B > 0


def test_measure_follows_the_sensor_selection(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 0)
    inner = device.Measure()
    assert device.SwitchInnerOuterSensor(1)
    outer = device.Measure()
    assert inner.Lv == pytest.approx(120.0) and outer.Lv == pytest.approx(118.6)


def test_measure_other_modes_against_the_instrument(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 6)
    assert device.Measure().flicker == pytest.approx(-23.01)
    in_mode(device, sim, 8)
    record = device.Measure()
    assert record.bRet is True
    assert record.jeita == pytest.approx(-26.01)  # minus the smallest of the 60 values sent
    assert sim.transcript() == ["JAD"]
    in_mode(device, sim, 1)
    sim.configure(tcp_fields=5)
    record = device.Measure()
    assert record.bRet is True and record.tcp == pytest.approx(6504, abs=10) and record.X == 0.0


def test_measure_out_of_range_and_refused_on_the_instrument(device: ktVorel2, sim: SimulatedInstrument) -> None:
    in_mode(device, sim, 0)
    sim.configure(shown_colour=(0.3127, 0.329, 9000.0))
    record = device.Measure()
    assert record.bRet is True and record.Lv == 9000.0
    in_mode(device, sim, 8)
    assert device.Measure().ErrorCode == "Outside of measurement range"
    sim.configure(refuse_measurement=True)
    record = device.Measure()
    assert (record.bRet, record.ErrorCode) == (False, "ER97\r")
    in_mode(device, sim, 0)
    assert device.Measure().ErrorCode == "ER97\r"


def test_measure_in_a_decimal_comma_locale(device: ktVorel2, sim: SimulatedInstrument, decimal_comma: None) -> None:
    # The instrument writes a decimal point whatever the host's locale.
    record = device.Measure()
    assert record.bRet is True
    assert record.x == pytest.approx(0.3127, abs=1e-4)
    assert record.Lv == pytest.approx(120.0)
    assert " x=0.312700 " in repr(record)
    in_mode(device, sim, 1)
    assert device.Measure().duv == pytest.approx(0.0032, abs=3e-4)


def test_measure_docstring() -> None:
    assert "Perform measurement." in (ktVorel2.Measure.__doc__ or "")
    assert "-> pyVOREL2_cpp.MeasData" in (ktVorel2.Measure.__doc__ or "")
