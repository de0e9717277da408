"""The spot-measurement records MeasData and MeasDataBoth, from Python."""

from __future__ import annotations

import gc
import math

import pytest

import pyVOREL2_cpp
from pyVOREL2_cpp import MeasData, MeasDataBoth

FLOATS = ["X", "Y", "Z", "x", "y", "Lv", "R", "G", "B", "flicker", "jeita", "tcp", "duv", "ud", "vd"]
EMPTY = "<MeasData X=0.000000 Y=0.000000 Z=0.000000 x=0.000000 y=0.000000 Lv=0.000000 ErrorCode=''>"


def test_new_record_is_all_zero() -> None:
    record = MeasData()
    for name in FLOATS:
        value = getattr(record, name)
        assert type(value) is float and value == 0.0, name
    assert record.dt == 0 and type(record.dt) is int
    assert record.bRet is False
    assert record.ErrorCode == ""
    assert repr(record) == EMPTY


def test_new_pair_is_all_zero() -> None:
    both = MeasDataBoth()
    assert repr(both) == f"<MeasDataBoth inner={EMPTY} outer={EMPTY} dt=0>"
    assert both.dt == 0
    assert both.inner.bRet is False and both.outer.ErrorCode == ""


@pytest.mark.parametrize(
    ("cls", "doc"),
    [(MeasData, "MeasData: Measurement result structure."),
     (MeasDataBoth, "MeasDataBoth: Measurement result for both sensors.")],
)
def test_class_docstrings_and_no_dynamic_attributes(cls: type, doc: str) -> None:
    assert cls.__doc__ == doc
    with pytest.raises(AttributeError):
        cls().extra = 1


def test_records_come_between_the_sample_records_and_the_device() -> None:
    names = [name for name in vars(pyVOREL2_cpp) if not name.startswith("__")]
    assert names.index("MeasData") + 1 == names.index("MeasDataBoth")
    assert names.index("MeasDataBoth") < names.index("ktVorel2")
    for sample in ("WaveformLvData", "WaveformFlickerData", "WaveformxyLvSample"):
        if sample in names:
            assert names.index(sample) < names.index("MeasData")


@pytest.mark.parametrize(
    ("name", "doc"),
    [("X", "X tristimulus value."), ("Y", "Y tristimulus value."), ("Z", "Z tristimulus value."),
     ("x", "x chromaticity coordinate."), ("y", "y chromaticity coordinate."), ("Lv", "Luminance value."),
     ("R", "Red channel value."), ("G", "Green channel value."), ("B", "Blue channel value."),
     ("flicker", "Flicker value."), ("jeita", "Jeita value."), ("tcp", "TCP value."), ("duv", "Duv value."),
     ("ud", "ud coordinate."), ("vd", "vd coordinate."), ("dt", "dt value."), ("bRet", "Return status."),
     ("ErrorCode", "Error code string.")],
)
def test_property_docstrings(name: str, doc: str) -> None:
    assert getattr(MeasData, name).__doc__ == doc


def test_method_docstrings() -> None:
    assert "Create a new MeasData instance." in (MeasData.__init__.__doc__ or "")
    assert "String representation." in (MeasData.__repr__.__doc__ or "")
    for name in ("inner", "outer", "dt"):
        assert not getattr(MeasDataBoth, name).__doc__
    assert "jadValues" not in dir(MeasData)


@pytest.mark.parametrize("name", FLOATS)
@pytest.mark.parametrize(
    ("value", "stored"),
    [(0.1, 0.10000000149011612), (-2.5, -2.5), (1e40, math.inf), (1e-50, 0.0), (7, 7.0), (True, 1.0)],
)
def test_floats_are_kept_at_single_precision(name: str, value: float, stored: float) -> None:
    record = MeasData()
    setattr(record, name, value)
    assert getattr(record, name) == stored


def test_nan_is_kept() -> None:
    record = MeasData()
    record.x = math.nan
    assert math.isnan(record.x)
    assert "x=nan" in repr(record)


@pytest.mark.parametrize(
    ("name", "value"),
    [("X", "1.0"), ("Lv", None), ("dt", 1.5), ("dt", "3"), ("ErrorCode", 5), ("ErrorCode", None)],
)
def test_wrong_kinds_are_refused_and_change_nothing(name: str, value: object) -> None:
    record = MeasData()
    before = getattr(record, name)
    with pytest.raises(TypeError):
        setattr(record, name, value)
    assert getattr(record, name) == before


@pytest.mark.parametrize(("value", "stored"), [(2**31 - 1, 2**31 - 1), (-(2**31), -(2**31)), (-5, -5)])
def test_dt_is_a_32_bit_int(value: int, stored: int) -> None:
    record = MeasData()
    record.dt = value
    assert record.dt == stored


@pytest.mark.parametrize("value", [2**31, -(2**31) - 1])
def test_dt_outside_32_bits_is_refused(value: int) -> None:
    with pytest.raises(TypeError):
        MeasData().dt = value


def test_bret_round_trips() -> None:
    record = MeasData()
    record.bRet = True
    assert record.bRet is True


ERROR_CODE_CASES = [
    # written, read back
    ("ER97\r", "ER97\r"),
    ("a" * 255, "a" * 255),
    ("a" * 300, "a" * 255),
    ("stop\0here", "stop"),
    ("Ä" * 127 + "b", "Ä" * 127 + "b"),      # 255 bytes exactly
    ("b" + "Ä" * 127 + "c", "b" + "Ä" * 127),  # 256 bytes: the cut falls after a whole character
    ("Ä" * 128, "Ä" * 127),                   # the cut falls inside "Ä": the whole character goes
    ("ab" + "€" * 90, "ab" + "€" * 84),       # three-byte characters: 2 + 84 * 3 = 254 bytes kept
    ("a" + "😀" * 70, "a" + "😀" * 63),        # four-byte characters: 1 + 63 * 4 = 253 bytes kept
    ("", ""),
]


@pytest.mark.parametrize(("written", "read"), ERROR_CODE_CASES)
def test_error_code_keeps_at_most_255_bytes_of_whole_characters(written: str, read: str) -> None:
    record = MeasData()
    record.ErrorCode = written
    assert record.ErrorCode == read
    assert len(record.ErrorCode.encode()) <= 255


def test_shorter_error_code_replaces_a_longer_one_completely() -> None:
    record = MeasData()
    record.ErrorCode = "x" * 200
    record.ErrorCode = "ok"
    assert record.ErrorCode == "ok"
    assert repr(record).endswith(" ErrorCode='ok'>")


def test_repr_shows_six_floats_and_the_error_code() -> None:
    record = MeasData()
    record.X, record.Y, record.Z = 95.047, -0.5, 1234567.0
    record.x, record.y, record.Lv = 0.3127, 0.329, 1e-7
    record.R, record.tcp, record.dt, record.bRet = 9.0, 6504.0, 12, True
    record.ErrorCode = "Outside of measurement range"
    assert repr(record) == (
        "<MeasData X=95.046997 Y=-0.500000 Z=1234567.000000 x=0.312700 y=0.329000 Lv=0.000000"
        " ErrorCode='Outside of measurement range'>"
    )


def test_repr_does_not_follow_a_decimal_comma_locale(decimal_comma: None) -> None:
    record = MeasData()
    record.Lv = 120.5
    assert " Lv=120.500000 " in repr(record)


def test_inner_and_outer_write_through_to_the_parent() -> None:
    both = MeasDataBoth()
    both.inner.Lv = 5.0
    both.outer.ErrorCode = "ER97\r"
    both.outer.bRet = True
    assert both.inner.Lv == 5.0
    assert both.outer.ErrorCode == "ER97\r"
    assert both.outer.bRet is True
    assert both.inner.bRet is False


def test_a_reference_keeps_its_parent_alive() -> None:
    both = MeasDataBoth()
    both.dt = 77
    inner = both.inner
    del both
    gc.collect()
    inner.Lv = 3.0
    assert inner.Lv == 3.0
    assert repr(inner).startswith("<MeasData X=0.000000")


def test_references_outlive_a_pair_returned_by_a_call() -> None:
    outer = MeasDataBoth().outer
    gc.collect()
    outer.X = 1.0
    assert outer.X == 1.0


def test_assigning_a_record_copies_it() -> None:
    both = MeasDataBoth()
    record = MeasData()
    record.X = 2.0
    record.ErrorCode = "copied"
    both.outer = record
    record.X = 9.0
    assert both.outer.X == 2.0
    assert both.outer.ErrorCode == "copied"
    assert both.inner.X == 0.0


def test_assigning_from_the_other_half_copies_it() -> None:
    both = MeasDataBoth()
    both.inner.Lv = 4.0
    both.outer = both.inner
    both.inner.Lv = 8.0
    assert both.outer.Lv == 4.0


@pytest.mark.parametrize("value", [None, 3, MeasDataBoth()])
def test_only_a_measdata_can_be_assigned(value: object) -> None:
    both = MeasDataBoth()
    both.inner.X = 1.0
    with pytest.raises(TypeError):
        both.inner = value
    assert both.inner.X == 1.0


def test_pair_repr_shows_both_records_and_dt() -> None:
    both = MeasDataBoth()
    both.inner.Lv = 1.0
    both.outer.ErrorCode = "E"
    both.dt = -3
    text = repr(both)
    assert text.startswith("<MeasDataBoth inner=<MeasData X=0.000000 ")
    assert " Lv=1.000000 ErrorCode=''> outer=<MeasData " in text
    assert text.endswith(" ErrorCode='E'> dt=-3>")
