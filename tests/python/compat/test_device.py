"""The device object, its serial link and the command exchange, through Python."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import termios
import time
from collections.abc import Callable
from pathlib import Path

import pytest

import pyVOREL2_cpp
from pyVOREL2_cpp import ktVorel2
from vorel2.sim import Rule, SimulatedInstrument

# ---------------------------------------------------------------------------
# The object before any connection


def test_new_device_is_unconnected_and_harmless() -> None:
    dev = ktVorel2()
    assert dev.GetLibVer() == "1.0.0.10"
    assert dev.IsOpen() is False
    assert dev.GetDeviceIDstr() == ""
    assert dev.GetDeviceID() == (False, "")
    assert dev.Command("TYP") is False
    assert dev.SendRecvCommand("TYP", 50, 1) == (False, "")
    assert dev.DisConnect() is True
    assert dev.DisConnect() is True


def test_repr_names_the_native_object_in_hex() -> None:
    a, b = ktVorel2(), ktVorel2()
    assert re.fullmatch(r"<ktVorel2 at 0x[0-9a-f]+>", repr(a))
    assert repr(a) != repr(b)


def test_none_is_refused_without_touching_the_line(sim: SimulatedInstrument) -> None:
    dev = ktVorel2()
    assert dev.Connect(None) is False
    assert dev.IsOpen() is False
    assert dev.Command(None) is False
    with pytest.raises(TypeError):
        dev.SendRecvCommand(None, 50, 1)  # type: ignore[arg-type]
    assert sim.transcript() == []


def test_calls_while_closed_send_nothing(sim: SimulatedInstrument) -> None:
    dev = ktVorel2()
    assert dev.Connect(sim.path)
    assert dev.DisConnect() is True
    sim.clear_transcript()
    assert dev.IsOpen() is False
    assert dev.Command("TYP") is False
    assert dev.SendRecvCommand("RPR", 50, 1) == (False, "")
    assert dev.GetDeviceID() == (False, "")
    assert sim.transcript() == []


# ---------------------------------------------------------------------------
# Registration and binding conventions

MEMBERS = [
    "__init__", "Connect", "DisConnect", "IsOpen", "Measure", "SetChannel", "SetAuxiliaryChannels",
    "SetMeasureMode", "SetSyncSpeedMode", "SetSyncFreq", "SetAvgTimes", "ZeroCalibration",
    "EnableAuxiliaryChannels", "GetDeviceIDstr", "GetLibVer", "GetDeviceID", "GetCurrentChannel",
    "GetCurrentAuxiliaryChannels", "GetMeasureMode", "GetSyncMode", "GetSpeedMode", "Command",
    "SendRecvCommand", "MeasureWaveForm", "MeasureWaveformWithxyLv", "SwitchInnerOuterSensor",
    "GetCurrentSensorPosition", "MeasureBoth", "MeasureJEITAByFreqResolution",
    "IsJEITAFreqResolutionSupported", "CalibrationDevice", "__repr__",
]
CLASSES = [
    "WaveformLvData", "WaveformFlickerData", "WaveformxyLvSample", "MeasData", "MeasDataBoth",
    "WaveformData", "WaveformxyLvData", "JEITAResult", "ktVorel2",
]


def test_members_are_registered_in_their_fixed_order() -> None:
    registered = [name for name in vars(ktVorel2) if name in MEMBERS]
    assert registered == [name for name in MEMBERS if name in registered]
    for name in ("__init__", "Connect", "DisConnect", "IsOpen", "GetDeviceIDstr", "GetLibVer",
                 "GetDeviceID", "Command", "SendRecvCommand", "__repr__"):
        assert name in registered


def test_classes_are_registered_in_their_fixed_order() -> None:
    registered = [name for name in vars(pyVOREL2_cpp) if name in CLASSES]
    assert registered == [name for name in CLASSES if name in registered]
    assert registered[-1] == "ktVorel2"
    public = [name for name in vars(pyVOREL2_cpp) if not name.startswith("__")]
    assert sorted(public) == sorted(registered), "no module-level functions or attributes"
    assert pyVOREL2_cpp.__doc__ is None


@pytest.mark.parametrize(
    ("member", "doc"),
    [
        ("__init__", "Create a new ktVorel2 instance."),
        ("Connect", "Connect to device."),
        ("DisConnect", "Disconnect from device."),
        ("IsOpen", "Check if device is open."),
        ("GetDeviceIDstr", "Get device ID string."),
        ("GetLibVer", "Get library version."),
        ("GetDeviceID", "Get device ID, returns (success, id)."),
        ("Command", "Send command to device."),
        ("SendRecvCommand", "Send and receive command, returns (ret, response)."),
        ("__repr__", "String representation."),
    ],
)
def test_docstrings(member: str, doc: str) -> None:
    assert doc in (getattr(ktVorel2, member).__doc__ or "")


def test_class_docstring_and_no_dynamic_attributes() -> None:
    assert ktVorel2.__doc__ == "ktVorel2: Device control class."
    with pytest.raises(AttributeError):
        ktVorel2().extra = 1  # type: ignore[attr-defined]


def test_send_recv_command_takes_named_arguments(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.SendRecvCommand(cmd="TYP", outbuflen=50, timeout=1) == (True, "OK00")


# 3.13 no longer exports some symbols that a 3.12 build links against; with the
# interpreter's default eager binding the loader refuses the file before the
# module's own check can run, so there the file is loaded with lazy binding.
@pytest.mark.parametrize(
    ("other", "flags"), [("3.11", ""), ("3.13", "import os, sys; sys.setdlopenflags(os.RTLD_LAZY); ")]
)
def test_import_under_another_interpreter_fails_with_the_version_message(
    other: str, flags: str, tmp_path: Path
) -> None:
    pyenv_root = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv"))
    candidates = sorted(pyenv_root.glob(f"versions/{other}*/bin/python{other}"))
    if not candidates:
        pytest.skip(f"no Python {other} interpreter on this machine")
    # A copy without its ABI tag, so that the other interpreter tries to load it.
    shutil.copy(pyVOREL2_cpp.__file__, tmp_path / "pyVOREL2_cpp.so")
    result = subprocess.run(
        [str(candidates[-1]), "-c", flags + "import pyVOREL2_cpp"],
        cwd=tmp_path, capture_output=True, text=True, check=False,
        env={k: v for k, v in os.environ.items() if not k.startswith("PYTHON")},
    )
    assert result.returncode != 0
    message = result.stderr.strip().splitlines()[-1]
    assert message.startswith(
        "ImportError: Python version mismatch: module was compiled for Python 3.12, "
        f"but the interpreter version is incompatible: {other}."
    ), result.stderr


# ---------------------------------------------------------------------------
# Connect, DisConnect, IsOpen


def test_connect_probes_and_opens(sim: SimulatedInstrument) -> None:
    dev = ktVorel2()
    assert dev.Connect(sim.path) is True
    assert dev.IsOpen() is True
    assert sim.transcript() == ["TYP"]
    assert dev.DisConnect() is True
    assert dev.IsOpen() is False


def test_bare_node_name_is_looked_up_under_dev(sim: SimulatedInstrument) -> None:
    assert sim.path.startswith("/dev/")
    dev = ktVorel2()
    assert dev.Connect(sim.path.removeprefix("/dev/")) is True
    dev.DisConnect()


def test_absolute_path_outside_dev_is_used_as_it_stands(sim: SimulatedInstrument, tmp_path: Path) -> None:
    link = tmp_path / "ttyV0"
    link.symlink_to(sim.path)
    dev = ktVorel2()
    assert dev.Connect(str(link)) is True
    dev.DisConnect()


def test_long_paths_are_not_cut(sim: SimulatedInstrument, tmp_path: Path) -> None:
    link = tmp_path / ("usb-Maker_Colour_Luminance_Meter_0123456789ABCDEF-if00-port0" + "x" * 40)
    link.symlink_to(sim.path)
    assert len(str(link)) > 49
    dev = ktVorel2()
    assert dev.Connect(str(link)) is True
    dev.DisConnect()


def test_open_failure_prints_the_system_reason(capfd: pytest.CaptureFixture[str]) -> None:
    dev = ktVorel2()
    assert dev.Connect("/dev/no-such-vorel2-port") is False
    assert dev.IsOpen() is False
    assert capfd.readouterr().out == "错误信息：No such file or directory, 2\n"


def test_silent_node_fails_the_probe_and_closes(sim: SimulatedInstrument) -> None:
    sim.script([], fallback=None)
    dev = ktVorel2()
    start = time.monotonic()
    assert dev.Connect(sim.path) is False
    assert 1.0 <= time.monotonic() - start < 2.5
    assert dev.IsOpen() is False
    assert sim.transcript() == ["TYP"]


def test_wrong_probe_answer_fails(sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="TYP", reply="ER02")])
    dev = ktVorel2()
    assert dev.Connect(sim.path) is False
    assert dev.IsOpen() is False


def test_second_program_cannot_take_a_port_in_use(sim: SimulatedInstrument, capfd: pytest.CaptureFixture[str]) -> None:
    first, second = ktVorel2(), ktVorel2()
    assert first.Connect(sim.path)
    capfd.readouterr()
    assert second.Connect(sim.path) is False
    assert capfd.readouterr().out == "错误信息：Resource temporarily unavailable, 11\n"
    assert sim.transcript() == ["TYP"], "the second program sent nothing"
    first.DisConnect()
    assert second.Connect(sim.path) is True
    second.DisConnect()


def test_destruction_releases_the_port(sim: SimulatedInstrument) -> None:
    first = ktVorel2()
    assert first.Connect(sim.path)
    del first
    second = ktVorel2()
    assert second.Connect(sim.path) is True
    second.DisConnect()


def _open_descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


def test_repeated_connects_leak_no_descriptor(sim: SimulatedInstrument) -> None:
    dev = ktVorel2()
    assert dev.Connect(sim.path)
    before = _open_descriptors()
    for _ in range(20):
        assert dev.Connect(sim.path) is True
    assert _open_descriptors() == before
    dev.DisConnect()
    assert _open_descriptors() == before - 1


def test_failed_connects_leak_no_descriptor(sim: SimulatedInstrument) -> None:
    dev = ktVorel2()
    before = _open_descriptors()
    for _ in range(5):
        assert dev.Connect("/dev/no-such-vorel2-port") is False
    assert _open_descriptors() == before


def test_connect_makes_the_line_raw_at_115200_8n1(sim: SimulatedInstrument) -> None:
    # Start from a cooked line with every translation the kernel offers.
    fd = os.open(sim.path, os.O_RDWR | os.O_NOCTTY)
    try:
        iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(fd)
        iflag |= termios.ICRNL | termios.INLCR | termios.IXON | termios.IXOFF | termios.ISTRIP | termios.BRKINT
        cflag |= termios.PARENB | termios.CSTOPB
        cflag = (cflag & ~termios.CSIZE) | termios.CS7
        lflag |= termios.ICANON | termios.ECHO | termios.ISIG
        termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag | termios.OPOST, cflag, lflag,
                                                termios.B9600, termios.B9600, cc])
        dev = ktVorel2()
        assert dev.Connect(sim.path)
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
        dev.DisConnect()
    finally:
        os.close(fd)
    assert ispeed == ospeed == termios.B115200
    assert cflag & termios.CSIZE == termios.CS8
    assert cflag & (termios.PARENB | termios.CSTOPB | termios.CRTSCTS) == 0
    assert cflag & (termios.CREAD | termios.CLOCAL) == termios.CREAD | termios.CLOCAL
    for flag in ("ICRNL", "INLCR", "IGNCR", "ISTRIP", "IXON", "IXOFF", "IXANY", "BRKINT", "PARMRK"):
        assert iflag & getattr(termios, flag) == 0, flag
    for flag in ("ICANON", "ECHO", "ECHOE", "ISIG", "IEXTEN"):
        assert lflag & getattr(termios, flag) == 0, flag
    assert oflag & termios.OPOST == 0
    assert cc[termios.VMIN] == 0 and cc[termios.VTIME] == 0


# ---------------------------------------------------------------------------
# Command


@pytest.mark.parametrize(
    ("reply", "expected"),
    [
        ("OK00", True),
        ("OK00,1,2", True),
        ("  OK00", True),     # judged by substring anywhere
        ("XXOK00YY", True),
        ("OK04", False),
        ("ER10", False),
        ("OK0", False),
        (None, False),        # no answer: 5 s time-out
    ],
)
def test_command_needs_ok00(device: ktVorel2, sim: SimulatedInstrument, reply: str | None, expected: bool) -> None:
    sim.script([Rule(command="ABC,1", reply=reply)])
    assert device.Command("ABC,1") is expected
    assert sim.transcript() == ["ABC,1"]
    assert sim.unused_rules() == []


def test_command_accepts_junk_before_the_status(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="ABC", reply="OK00", junk=b"\x11\x13\xfe")])
    assert device.Command("ABC") is True


def test_command_sends_exactly_the_text_and_one_cr(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(pattern=r".*", reply="OK00")])
    assert device.Command("MCH,-1")
    assert device.Command("")
    assert sim.transcript() == ["MCH,-1", ""]


# ---------------------------------------------------------------------------
# SendRecvCommand

SEND_RECV_CASES = [
    # reply, outbuflen, expected
    ("OK00,1,2,3", 50, (True, "OK00,1,2,3")),
    ("ER12", 50, (False, "ER12")),
    ("ER97,OK", 50, (True, "ER97,OK")),           # "OK" anywhere in the line
    ("  OK00,7  ", 50, (True, "  OK00,7  ")),     # blanks stay
    ("OK00,123", 5, (False, "OK00")),             # the CR did not fit: cut off
    ("OK00,1\rOK00,2", 50, (True, "OK00,1")),     # only the first line
]


@pytest.mark.parametrize(("reply", "outbuflen", "expected"), SEND_RECV_CASES)
def test_send_recv_command(device: ktVorel2, sim: SimulatedInstrument, reply: str, outbuflen: int,
                           expected: tuple[bool, str]) -> None:
    sim.script([Rule(command="XYZ,1", reply=reply)])
    assert device.SendRecvCommand("XYZ,1", outbuflen, 1) == expected
    assert sim.transcript() == ["XYZ,1"]


def test_send_recv_command_without_cr_is_a_failure_with_what_arrived(
    device: ktVorel2, sim: SimulatedInstrument
) -> None:
    sim.script([Rule(command="XYZ", reply="OK00,partial", cr=False)])
    start = time.monotonic()
    assert device.SendRecvCommand("XYZ", 50, 0) == (False, "OK00,partial")
    assert time.monotonic() - start < 1.5


@pytest.mark.parametrize("outbuflen", [-1, -100])
def test_send_recv_command_refuses_negative_length(device: ktVorel2, sim: SimulatedInstrument, outbuflen: int) -> None:
    with pytest.raises(ValueError):
        device.SendRecvCommand("TYP", outbuflen, 1)
    assert sim.transcript() == []


def test_send_recv_command_with_no_room_sends_nothing(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.SendRecvCommand("TYP", 0, 1) == (False, "")
    assert sim.transcript() == []


def test_send_recv_command_negative_timeout_does_not_wait(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="TYP", reply="OK00", delay=0.3)])
    start = time.monotonic()
    assert device.SendRecvCommand("TYP", 50, -1) == (False, "")
    assert time.monotonic() - start < 0.25
    assert sim.transcript() == ["TYP"]


def test_send_recv_command_escapes_invalid_utf8(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="XYZ", reply=b"OK00,\xff\xfe")])
    assert device.SendRecvCommand("XYZ", 50, 1) == (True, "OK00,\\xff\\xfe")


@pytest.mark.parametrize("timeout", [0, 1, 2])
def test_time_out_waits_at_least_n_and_less_than_n_plus_one_seconds(
    device: ktVorel2, sim: SimulatedInstrument, timeout: int
) -> None:
    sim.script([], fallback=None)
    start = time.monotonic()
    assert device.SendRecvCommand("XYZ", 50, timeout) == (False, "")
    waited = time.monotonic() - start
    assert timeout <= waited < timeout + 1.2


def test_reply_paced_at_the_real_line_rate_arrives_whole(device: ktVorel2, sim: SimulatedInstrument) -> None:
    data = ",".join(f"{i:.3f}" for i in range(200))
    sim.script([Rule(command="WDR,1", reply="OK00,WDR:" + data, rate=11520)])
    ok, line = device.SendRecvCommand("WDR,1", 4000, 5)
    assert ok is True
    assert line == "OK00,WDR:" + data


def test_hang_up_in_the_middle_of_a_reply_ends_the_wait() -> None:
    with SimulatedInstrument(script=[Rule(command="MES,1", reply="OK00,1,2,3,4,5", hangup_after=6)]) as sim:
        dev = ktVorel2()
        assert dev.Connect(sim.path)
        start = time.monotonic()
        assert dev.SendRecvCommand("MES,1", 200, 10) == (False, "OK00,1")
        assert time.monotonic() - start < 2.0
        assert dev.Command("TYP") is False
        dev.DisConnect()


def test_late_reply_to_a_timed_out_command_is_not_taken_for_the_next(
    device: ktVorel2, sim: SimulatedInstrument
) -> None:
    sim.script([Rule(command="SLOW", reply="OK00,slow", delay=0.7), Rule(command="FAST", reply="OK00,fast")])
    assert device.SendRecvCommand("SLOW", 50, -1) == (False, "")
    time.sleep(1.0)
    assert device.SendRecvCommand("FAST", 50, 1) == (True, "OK00,fast")


# ---------------------------------------------------------------------------
# Identifier


@pytest.mark.parametrize(
    ("reply", "identifier"),
    [
        ("OK00,VR2-001", "VR2-001"),
        ("   OK00,VR2-001", "VR2-001"),
        ("OK00,VR2-001  ", "VR2-001  "),  # blanks before the CR are not trimmed
        ("OK00,", ""),
        ("OK00,Meter Model 7 SN 00123", "Meter Model 7 SN 00123"),
    ],
)
def test_get_device_id(device: ktVorel2, sim: SimulatedInstrument, reply: str, identifier: str) -> None:
    sim.script([Rule(command="RPR", reply=reply)])
    assert device.GetDeviceID() == (True, identifier)
    assert device.GetDeviceIDstr() == identifier


CUT_OFF = "the reply ended before its CR (line gone): "


@pytest.mark.parametrize(
    ("rules", "call", "result"),
    [
        pytest.param([Rule(command="RPR", reply="OK00,VOREL", hangup_after=10)], lambda d: d.GetDeviceID(),
                     (False, ""), id="identifier-then-a-hang-up"),
        pytest.param([Rule(command="RPR", reply="OK00,VOREL", hangup_after=10)], lambda d: d.GetDeviceIDstr(),
                     "", id="identifier-string-then-a-hang-up"),
        pytest.param([Rule(command="RPR", reply="OK00")], lambda d: d.GetDeviceID(), (False, ""),
                     id="a-stray-acknowledgement"),
        pytest.param([Rule(command="STR,3", reply="OK00,0"), Rule(command="CMR,11", reply="OK00,Pan", hangup_after=8)],
                     lambda d: d.GetCurrentChannel(), (False, 0, ""), id="channel-name-cut-off"),
        pytest.param([Rule(command="STR,0", reply="OK00,12", hangup_after=6)], lambda d: d.GetMeasureMode(),
                     (False, 0), id="mode-cut-off"),
    ],
)
def test_a_reply_cut_off_before_its_cr_fails(rules: list[Rule], call: Callable[[ktVorel2], object],
                                             result: object) -> None:
    with SimulatedInstrument(script=rules) as own:
        dev = ktVorel2()
        assert dev.Connect(own.path)
        assert call(dev) == result
        dev.DisConnect()


def test_a_measurement_cut_off_says_what_arrived() -> None:
    with SimulatedInstrument(script=[Rule(command="MES,1", reply="OK00,00,I,0.3127,0.3290,12", hangup_after=26)]) as own:
        dev = ktVorel2()
        assert dev.Connect(own.path)
        assert dev.SetMeasureMode(0)
        record = dev.Measure()
        dev.DisConnect()
    assert (record.bRet, record.Lv) == (False, 0.0)
    assert record.ErrorCode == CUT_OFF + "'OK00,00,I,0.3127,0.3290,12'"


def test_failed_identifier_query_keeps_the_last_one(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="RPR", reply=["OK00,FIRST", "ER10"])])
    assert device.GetDeviceID() == (True, "FIRST")
    assert device.GetDeviceID() == (False, "")
    assert device.GetDeviceIDstr() == "FIRST"
    assert sim.transcript() == ["RPR", "RPR", "RPR"]


def test_long_identifier_is_whole_in_the_tuple_and_cut_in_the_device(
    device: ktVorel2, sim: SimulatedInstrument
) -> None:
    long_id = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"  # 36 characters
    sim.script([Rule(command="RPR", reply="OK00," + long_id)])
    assert device.GetDeviceID() == (True, long_id)
    assert device.GetDeviceIDstr() == long_id[:29]


def test_identifier_from_the_instrument_model(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(identifier="LAB-METER 42")
    assert device.GetDeviceID() == (True, "LAB-METER 42")
    assert sim.transcript() == ["RPR"]
