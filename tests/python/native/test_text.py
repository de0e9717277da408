"""Texts from the instrument as both faces hand them to Python: cut only at character boundaries,
and readable whatever their bytes, with each byte of no well-formed UTF-8 character shown as a
\\xNN escape (as bytes.decode("utf-8", "backslashreplace") shows it)."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import pytest

import vorel2
from pyVOREL2_cpp import ktVorel2
from vorel2.sim import Rule, SimulatedInstrument

E = "é"  # two bytes in UTF-8


def error_code_after_measure(device: ktVorel2) -> str:
    device.SetMeasureMode(0)
    record = device.Measure()
    assert record.bRet is False
    return record.ErrorCode


# ---------------------------------------------------------------------------
# An empty identifier: "OK00" and nothing after it. The sanitizer run fails on any undefined
# behaviour on the way, such as a copy from the empty text's missing storage.

def test_empty_identifier(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # A bare "OK00" carries no identifier: the query fails (and copies nothing from nowhere).
    sim.script([Rule(command="RPR", reply="OK00")])
    assert device.GetDeviceID() == (False, "")
    assert device.GetDeviceIDstr() == ""
    sim.script([Rule(command="RPR", reply="OK00,")])
    assert device.GetDeviceID() == (True, "")


def test_meter_empty_identifier(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="RPR", reply="OK00")])
    with pytest.raises(vorel2.BadReply):
        meter.identifier


# ---------------------------------------------------------------------------
# Texts cut by a reply's capacity, a fixed buffer or an offset keep whole characters.

CUT_CASES = [
    # rules, what reads the text, the text
    pytest.param([Rule(command="RPR", reply="OK00,x" + E * 30)], lambda d: d.GetDeviceID(),
                 (False, ""), id="identifier-cut-by-its-reply"),  # an identifier cut off is none
    pytest.param([Rule(command="RPR", reply="OK00," + E * 20)], lambda d: d.GetDeviceIDstr(),
                 E * 14, id="identifier-cut-to-29-bytes"),
    pytest.param([Rule(command="STR,3", reply="OK00,1"), Rule(command="CMR,11", reply="OK00,x" + E * 50)],
                 lambda d: d.GetCurrentChannel(), (True, 1, "x" + E * 46), id="channel-name"),
    pytest.param([Rule(command="STR,1", reply="OK00,4"), Rule(command="STR,28", reply="OK00,x" + E * 50)],
                 lambda d: d.GetSyncMode(), (True, 4, "x" + E * 46), id="sync-parameter"),
    pytest.param([Rule(command="STR,1", reply="OK00,5"), Rule(command="STR,17", reply="OK00,50€x")],
                 lambda d: d.GetSyncMode(), (True, 5, "50"), id="sync-parameter-end"),
    pytest.param([Rule(command="MES,1", reply="ER10,x" + E * 100)], error_code_after_measure,
                 "ER10,x" + E * 96, id="measure-error-code"),
    pytest.param([Rule(command="XYZ", reply="OK00," + E * 3)], lambda d: d.SendRecvCommand("XYZ", 9, 1),
                 (False, "OK00," + E), id="send-recv-outbuflen"),
]


@pytest.mark.parametrize(("rules", "read", "expected"), CUT_CASES)
def test_cut_texts_keep_whole_characters(device: ktVorel2, sim: SimulatedInstrument, rules: list[Rule],
                                         read: Callable[[ktVorel2], Any], expected: Any) -> None:
    sim.script(rules)
    assert read(device) == expected


# ---------------------------------------------------------------------------
# Bytes that are no UTF-8 reach Python as escapes, never as UnicodeDecodeError.

INVALID_CASES = [
    pytest.param([Rule(command="RPR", reply=b"OK00,ID\xff")], lambda d: d.GetDeviceID(), (True, "ID\\xff"),
                 id="identifier"),
    pytest.param([Rule(command="RPR", reply=b"OK00,\xc3")], lambda d: d.GetDeviceIDstr(), "\\xc3",
                 id="stored-identifier"),
    pytest.param([Rule(command="MES,1", reply=b"ER\xff10")], error_code_after_measure, "ER\\xff10\r",
                 id="measure-error-code"),
    pytest.param([Rule(command="MES,1", reply=b"ER\xff10")], lambda d: (d.SetMeasureMode(0), repr(d.Measure()))[1],
                 "<MeasData X=0.000000 Y=0.000000 Z=0.000000 x=0.000000 y=0.000000 Lv=0.000000 ErrorCode='ER\\xff10\r'>",
                 id="measure-repr"),
]


@pytest.mark.parametrize(("rules", "read", "expected"), INVALID_CASES)
def test_invalid_bytes_are_escaped(device: ktVorel2, sim: SimulatedInstrument, rules: list[Rule],
                                   read: Callable[[ktVorel2], Any], expected: Any) -> None:
    sim.script(rules)
    assert read(device) == expected


@pytest.mark.parametrize("raw", [b"", b"plain", "Ä-Kanal €".encode(), b"ER\xff10", b"\xc0\xaf\xed\xa0\x80",
                                 b"\xf4\x90\x80\x80", b"x\xe2\x82", b"\xe2\x82\xe2\x82\xac", b"back\\slash\x80"])
def test_error_code_reads_as_backslashreplace_decodes(device: ktVorel2, sim: SimulatedInstrument, raw: bytes) -> None:
    sim.script([Rule(command="MES,1", reply=b"ER10," + raw)])
    assert error_code_after_measure(device) == (b"ER10," + raw + b"\r").decode("utf-8", "backslashreplace")


def test_meter_texts_are_readable(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    sim.script([
        Rule(command="RPR", reply=b"OK00,ID\xff"),
        Rule(command="XYZ", reply=b"OK00,\xc3\xa9\xc3"),
        Rule(command="STR,3", reply="OK00,1"),
        Rule(command="CMR,11", reply=b"OK00,N\xfe"),
        Rule(command="STR,1", reply="OK00,4"),
        Rule(command="STR,28", reply=b"OK00,\xff60Hz"),
    ])
    assert meter.identifier == "ID\\xff"
    assert meter.raw("XYZ") == "OK00,é\\xc3"
    assert meter.channel.name == "N\\xfe"
    assert meter.sync == (4, "\\xff60")


def test_meter_error_carries_readable_replies(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    meter.mode = 0
    sim.script([Rule(command="MES,1", reply=b"ER\xff10," + "é".encode() * 150)])
    with pytest.raises(vorel2.Error) as raised:
        meter.measure()
    command, ending, reply = raised.value.exchanges[-1]
    assert (command, ending) == ("MES,1", "complete")
    # A measurement keeps 199 bytes of its reply: the é that would pass them is left out.
    assert reply == "ER\\xff10," + "é" * 96
    assert "ER\\xff10" in str(raised.value)
