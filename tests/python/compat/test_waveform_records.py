"""The waveform record classes and JEITAResult from Python: fields, arrays, texts, repr."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import pytest

from pyVOREL2_cpp import (
    JEITAResult,
    WaveformData,
    WaveformFlickerData,
    WaveformLvData,
    WaveformxyLvData,
    WaveformxyLvSample,
)


def lv(value: float) -> WaveformLvData:
    item = WaveformLvData()
    item.Lv = value
    item.time = value / 100
    return item


# ---------------------------------------------------------------------------
# Construction, docstrings and repr


@pytest.mark.parametrize(
    ("cls", "doc", "text"),
    [
        (WaveformLvData, "WaveformLvData: Single Lv/time/weightedLv sample.",
         "<WaveformLvData time=0.000000 Lv=0.000000 weightedLv=0.000000>"),
        (WaveformFlickerData, "WaveformFlickerData: Single freq/flicker sample.",
         "<WaveformFlickerData freq=0.000000 flicker=0.000000>"),
        (WaveformxyLvSample, "WaveformxyLvSample: Single xyLv sample with XYZ values.",
         "<WaveformxyLvSample time=0.000000 x=0.000000 y=0.000000 Lv=0.000000 X=0.000000 Y=0.000000 Z=0.000000>"),
        (WaveformData, "WaveformData: Waveform measurement data.",
         "<WaveformData flicker_max=0.000000 freq=0.000000>"),
        (WaveformxyLvData, "WaveformxyLvData: Waveform measurement data with xyLv and XYZ values.",
         "<WaveformxyLvData flicker_max=0.000000 freq=0.000000 sampleLen=0>"),
        (JEITAResult, "JEITAResult: JEITA measurement result.", "<JEITAResult JEITA=0.000000 FreqResultLen=0>"),
    ],
)
def test_new_records_are_zero(cls: type, doc: str, text: str) -> None:
    assert cls.__doc__ == doc
    record = cls()
    assert repr(record) == text
    with pytest.raises(AttributeError):
        record.extra = 1


def test_new_result_records_have_no_entries_and_no_message() -> None:
    lv_record, xy_record, jeita = WaveformData(), WaveformxyLvData(), JEITAResult()
    assert (lv_record.lvLen, lv_record.flickerLen, lv_record.LvDatas, lv_record.FlickerDatas) == (0, 0, [], [])
    assert (xy_record.sampleLen, xy_record.flickerLen, xy_record.Samples, xy_record.FlickerDatas) == (0, 0, [], [])
    assert (lv_record.Lv_max, lv_record.Lv_min, lv_record.Lv_ave) == (0.0, 0.0, 0.0)
    assert lv_record.ErrorCode == xy_record.ErrorCode == jeita.ErrorCode == ""
    assert (jeita.JEITA, jeita.FreqStart, jeita.FreqStop, jeita.FreqInterval, jeita.FreqResult) == (0, 0, 0, 0, [])


def test_sample_repr_and_float_rounding() -> None:
    item = WaveformLvData()
    item.time, item.Lv, item.weightedLv = 0.5, 100, -1.25
    assert repr(item) == "<WaveformLvData time=0.500000 Lv=100.000000 weightedLv=-1.250000>"
    item.Lv = 0.1
    assert item.Lv == 0.10000000149011612  # stored as a 32-bit float
    xy = WaveformxyLvData()
    xy.sampleLen, xy.flicker_max, xy.freq = 7, -23.5, 30.25
    assert repr(xy) == "<WaveformxyLvData flicker_max=-23.500000 freq=30.250000 sampleLen=7>"
    jeita = JEITAResult()
    jeita.JEITA, jeita.FreqResultLen = -12.5, 930
    assert repr(jeita) == "<JEITAResult JEITA=-12.500000 FreqResultLen=930>"


@pytest.mark.parametrize(
    ("record", "name", "value"),
    [
        (WaveformData(), "lvLen", 2**31),
        (WaveformData(), "flickerLen", "3"),
        (WaveformxyLvData(), "sampleLen", 1.5),
        (WaveformData(), "Lv_ave", "1.0"),
        (WaveformLvData(), "Lv", None),
        (JEITAResult(), "FreqResultLen", -(2**31) - 1),
        (JEITAResult(), "JEITA", "x"),
    ],
)
def test_number_properties_refuse_other_values(record: Any, name: str, value: object) -> None:
    before = getattr(record, name)
    with pytest.raises(TypeError):
        setattr(record, name, value)
    assert getattr(record, name) == before


# ---------------------------------------------------------------------------
# List properties: the arrays the caller creates


def test_first_assignment_creates_the_array_and_copies_every_item() -> None:
    record = WaveformData()
    record.LvDatas = [lv(i) for i in range(4096)]
    assert record.lvLen == 4096
    items = record.LvDatas
    assert len(items) == 4096
    assert [item.Lv for item in items] == [float(i) for i in range(4096)]


def test_later_assignments_write_into_the_same_array() -> None:
    record = WaveformData()
    record.LvDatas = [lv(i) for i in range(10)]
    record.LvDatas = [lv(100 + i) for i in range(3)]
    assert record.lvLen == 3
    assert [item.Lv for item in record.LvDatas] == [100, 101, 102]
    record.lvLen = 10  # entries behind the copied ones kept the first assignment's values
    assert [item.Lv for item in record.LvDatas] == [100, 101, 102, 3, 4, 5, 6, 7, 8, 9]


def test_assigning_more_items_than_the_array_holds_is_refused() -> None:
    record = WaveformData()
    record.FlickerDatas = [WaveformFlickerData() for _ in range(5)]
    with pytest.raises(ValueError, match="FlickerDatas holds 5 entries; 6 were assigned"):
        record.FlickerDatas = [WaveformFlickerData() for _ in range(6)]
    assert record.flickerLen == 5


def test_counts_beyond_the_array_never_read_past_it() -> None:
    record = WaveformxyLvData()
    record.sampleLen = 5
    assert record.Samples == []  # no array yet
    record.Samples = [WaveformxyLvSample() for _ in range(3)]
    record.sampleLen = 1000
    assert len(record.Samples) == 3
    record.sampleLen = -1
    assert record.Samples == []


def test_empty_assignment_creates_a_one_entry_array() -> None:
    record = WaveformData()
    record.LvDatas = []
    assert record.lvLen == 0
    assert record.LvDatas == []
    record.LvDatas = [lv(7)]
    assert [item.Lv for item in record.LvDatas] == [7]
    with pytest.raises(ValueError, match="holds 1 entries"):
        record.LvDatas = [lv(1), lv(2)]


def _flicker(freq: float) -> WaveformFlickerData:
    item = WaveformFlickerData()
    item.freq = freq
    return item


@pytest.mark.parametrize(
    "make",
    [
        lambda: (_flicker(1), _flicker(2)),
        lambda: (_flicker(f) for f in (1, 2)),
        lambda: {1: _flicker(1), 2: _flicker(2)}.values(),
        lambda: {_flicker(1): None, _flicker(2): None}.keys(),
    ],
    ids=["tuple", "generator", "dict-values", "dict-keys"],
)
def test_any_iterable_of_the_element_class_is_accepted(make: Callable[[], Any]) -> None:
    record = WaveformData()
    record.FlickerDatas = make()
    assert [item.freq for item in record.FlickerDatas] == [1, 2]


@pytest.mark.parametrize("kind", [set, frozenset])
def test_a_set_is_accepted(kind: type) -> None:
    record = WaveformxyLvData()
    record.FlickerDatas = kind([_flicker(3)])
    assert [item.freq for item in record.FlickerDatas] == [3]


@pytest.mark.parametrize(
    ("name", "value"),
    [
        ("LvDatas", "abc"),
        ("LvDatas", [None]),
        ("LvDatas", [WaveformFlickerData()]),
        ("LvDatas", [lv(1), None]),
        ("FlickerDatas", 5),
        ("FlickerDatas", None),
        ("FlickerDatas", b"\x00\x01"),
    ],
)
def test_values_of_the_wrong_kind_raise_runtime_error_and_change_nothing(name: str, value: object) -> None:
    record = WaveformData()
    record.LvDatas = [lv(1), lv(2)]
    record.FlickerDatas = [_flicker(9)]
    with pytest.raises(RuntimeError, match=f"{name} takes"):
        setattr(record, name, value)
    assert [item.Lv for item in record.LvDatas] == [1, 2]
    assert [item.freq for item in record.FlickerDatas] == [9]


def test_items_read_from_a_record_are_copies() -> None:
    record = WaveformData()
    record.LvDatas = [lv(1)]
    item = record.LvDatas[0]
    item.Lv = 99
    assert record.LvDatas[0].Lv == 1
    source = lv(5)
    record.LvDatas = [source]
    source.Lv = 6
    assert record.LvDatas[0].Lv == 5


def test_samples_take_more_than_four_thousand_items() -> None:
    record = WaveformxyLvData()
    samples = [WaveformxyLvSample() for _ in range(8192)]
    samples[-1].Z = 3.5
    record.Samples = samples
    assert record.sampleLen == 8192
    assert record.Samples[-1].Z == 3.5


# ---------------------------------------------------------------------------
# ErrorCode


@pytest.mark.parametrize("cls", [WaveformData, WaveformxyLvData, JEITAResult])
def test_error_code_holds_255_bytes(cls: type) -> None:
    record = cls()
    record.ErrorCode = "x" * 300
    assert record.ErrorCode == "x" * 255
    record.ErrorCode = "short"
    assert record.ErrorCode == "short"


# ---------------------------------------------------------------------------
# JEITAResult's spectrum


def test_freq_result_keeps_at_most_4000_values() -> None:
    record = JEITAResult()
    record.FreqStart, record.FreqStop, record.FreqInterval = 0.42, 70.0, 0.07
    record.FreqResult = [float(i) for i in range(5000)]
    assert record.FreqResultLen == 4000
    assert record.FreqResult == [float(i) for i in range(4000)]
    assert (record.FreqStart, record.FreqStop, record.FreqInterval) == (0.42, 70.0, 0.07)


def test_freq_result_follows_its_count() -> None:
    record = JEITAResult()
    record.FreqResult = (1, 2.5, 3, 4, 5)
    record.FreqResultLen = 3
    assert record.FreqResult == [1.0, 2.5, 3.0]
    record.FreqResultLen = 4500
    assert len(record.FreqResult) == 4000
    record.FreqResultLen = -1
    with pytest.raises(ValueError):
        record.FreqResult


@pytest.mark.parametrize("value", ["abc", [1.0, None], 7, [1.0, "2"]])
def test_freq_result_of_the_wrong_kind_raises_runtime_error(value: object) -> None:
    record = JEITAResult()
    record.FreqResult = [1.0, 2.0]
    with pytest.raises(RuntimeError, match="FreqResult takes"):
        record.FreqResult = value
    assert record.FreqResult == [1.0, 2.0]
