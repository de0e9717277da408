"""Each kind of failure, from a scripted reply to its kind on the native side, its exception in
`Meter` and its record in the compatible face."""

from __future__ import annotations

from collections.abc import Callable, Iterator
from typing import Any

import pytest

import pyVOREL2_cpp
import vorel2
from vorel2 import _native
from vorel2.sim import Rule, SimulatedInstrument

Kind = _native.FailureKind


@pytest.fixture
def native(sim: SimulatedInstrument) -> Iterator[_native.Device]:
    device = _native.Device()
    assert device.connect(sim.path).ok
    device.set_mode(0)
    yield device
    device.disconnect()


def set_mode(meter: vorel2.Meter) -> None:
    meter.mode = 1


def compat_set_mode(device: pyVOREL2_cpp.ktVorel2) -> tuple[bool, str]:
    return device.SetMeasureMode(1), ""


def compat_measure(device: pyVOREL2_cpp.ktVorel2) -> tuple[bool, str]:
    record = device.Measure()
    return record.bRet, record.ErrorCode


def compat_identifier(device: pyVOREL2_cpp.ktVorel2) -> tuple[bool, str]:
    ok, _ = device.GetDeviceID()
    return ok, ""


CASES = [
    # rule, native call, Meter call, compatible call, kind, exception, what the record's text holds
    pytest.param(Rule(command="MDS,1", reply="ER10"), lambda d: d.set_mode(1), set_mode, compat_set_mode,
                 Kind.REFUSED, vorel2.Refused, "", id="refused"),
    pytest.param(Rule(command="MES,1", reply="OK04"), lambda d: d.measure()[1], lambda m: m.measure(),
                 compat_measure, Kind.REFUSED, vorel2.Refused, "'OK04'", id="nothing-to-report"),
    pytest.param(Rule(command="MDS,1", reply=None), lambda d: d.set_mode(1), set_mode, compat_set_mode,
                 Kind.TIMED_OUT, vorel2.NoReply, "", id="timed-out"),
    pytest.param(Rule(command="MDS,1", reply="garbage"), lambda d: d.set_mode(1), set_mode, compat_set_mode,
                 Kind.UNREADABLE, vorel2.BadReply, "", id="unreadable"),
    pytest.param(Rule(command="RPR", reply="garbage"), lambda d: d.identifier()[1], lambda m: m.identifier,
                 compat_identifier, Kind.OUT_OF_STEP, vorel2.BadReply, "", id="no-identifier"),
    pytest.param(Rule(command="MDS,1", reply="OK00,00,I,1,2,3"), lambda d: d.set_mode(1), set_mode,
                 compat_set_mode, Kind.OUT_OF_STEP, vorel2.BadReply, "", id="out-of-step"),
]


@pytest.mark.parametrize(("rule", "native_call", "meter_call", "compat_call", "kind", "exception", "record"),
                         CASES)
def test_each_kind_reaches_both_faces(sim: SimulatedInstrument, rule: Rule,
                                      native_call: Callable[[_native.Device], _native.Report],
                                      meter_call: Callable[[vorel2.Meter], Any],
                                      compat_call: Callable[[pyVOREL2_cpp.ktVorel2], tuple[bool, str]],
                                      kind: _native.FailureKind, exception: type[vorel2.Error],
                                      record: str) -> None:
    device = _native.Device()
    assert device.connect(sim.path).ok
    device.set_mode(0)
    sim.script([rule])
    report = native_call(device)
    device.disconnect()
    assert not report.ok
    assert report.failure is not None
    assert report.failure.kind is kind

    sim.script(None)
    meter = vorel2.Meter(sim.path)
    try:
        meter.mode = 0
        sim.script([rule])
        with pytest.raises(exception):
            meter_call(meter)
    finally:
        meter.close()

    sim.script(None)
    compat = pyVOREL2_cpp.ktVorel2()
    assert compat.Connect(sim.path)
    try:
        assert compat.SetMeasureMode(0)
        sim.script([rule])
        ok, text = compat_call(compat)
        assert not ok
        assert record in text
    finally:
        compat.DisConnect()
        sim.script(None)


def test_a_line_that_hangs_up_is_gone_for_both_faces() -> None:
    hang_up = [Rule(command="MDS,1", reply="OK00", hangup_after=2)]
    with SimulatedInstrument(script=hang_up) as sim:
        device = _native.Device()
        assert device.connect(sim.path).ok
        report = device.set_mode(1)
        assert report.failure is not None
        assert report.failure.kind is Kind.LINE_GONE
        device.disconnect()
    with SimulatedInstrument(script=hang_up) as sim:
        with vorel2.Meter(sim.path) as meter:
            with pytest.raises(vorel2.LinkError):
                meter.mode = 1
    with SimulatedInstrument(script=hang_up) as sim:
        compat = pyVOREL2_cpp.ktVorel2()
        assert compat.Connect(sim.path)
        assert compat.SetMeasureMode(1) is False
        assert not compat.IsOpen()
        compat.DisConnect()


def test_a_device_never_connected_fails_as_not_connected() -> None:
    report = _native.Device().set_mode(1)
    assert report.failure is not None
    assert report.failure.kind is Kind.NOT_CONNECTED
    assert pyVOREL2_cpp.ktVorel2().SetMeasureMode(1) is False


def test_a_success_has_no_failure(native: _native.Device) -> None:
    report = native.set_mode(1)
    assert report.ok
    assert report.failure is None


def test_a_refusal_carries_its_status_and_command(native: _native.Device, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="MDS,1", reply="ER10")])
    failure = native.set_mode(1).failure
    assert failure is not None
    assert (failure.kind, failure.status, failure.command) == (Kind.REFUSED, "ER10", "MDS,1")
