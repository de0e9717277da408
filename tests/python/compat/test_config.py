"""Setting the instrument up: measurement mode, synchronisation, speed, averaging, zero
calibration, sensor selection, measurement channel and auxiliary channels."""

from __future__ import annotations

import time

import pytest

from pyVOREL2_cpp import ktVorel2
from vorel2.sim import Rule, SimulatedInstrument

OK = "OK00"


# One reply, read differently by each mode (whose number it carries): mode 0 takes x, y, Lv
# (and derives X), mode 7 takes X, Y, Z, the others keep nothing.
PROBE_REPLY = "OK00,{mode:02d},I,10,20,70,0.1,0.2"
X_BY_MODE = {0: 35.0, 3: 0.0, 7: 10.0}


def mode_is_known(device: ktVorel2, sim: SimulatedInstrument, mode: int) -> bool:
    """Whether `device` holds `mode` as its measurement mode: a measurement then sends no
    mode selection and reads the reply as that mode."""
    sim.script([Rule(command="MES,1", reply=PROBE_REPLY.format(mode=mode))])
    sim.clear_transcript()
    record = device.Measure()
    sent = sim.transcript()
    sim.script(None)
    return sent == ["MES,1"] and record.bRet and record.X == X_BY_MODE[mode]


# ---------------------------------------------------------------------------
# SetMeasureMode


@pytest.mark.parametrize("mode", [0, 3, 7])
def test_set_measure_mode_acknowledged_keeps_the_mode(device: ktVorel2, sim: SimulatedInstrument, mode: int) -> None:
    sim.script([Rule(command=f"MDS,{mode}", reply=OK)])
    assert device.SetMeasureMode(mode) is True
    assert sim.transcript() == [f"MDS,{mode}"]
    assert mode_is_known(device, sim, mode)


@pytest.mark.parametrize("reply", ["ER10", "OK04", None])
def test_set_measure_mode_refused_keeps_the_earlier_mode(device: ktVorel2, sim: SimulatedInstrument,
                                                        reply: str | None) -> None:
    sim.script([Rule(command="MDS,3", reply=reply)])
    assert device.SetMeasureMode(3) is False
    # Still no mode known after Connect: the next measurement selects mode 0 first.
    sim.script([Rule(command="MDS,0", reply=OK), Rule(command="MES,1", reply="OK00,00,I,0.3,0.3,100,0,0")])
    sim.clear_transcript()
    assert device.Measure().bRet is True
    # A selection left unanswered may still be answered late: the probe puts the line back in
    # step first.
    # (The identifier's query: the owed "OK00" could not be told from the answer to "TYP".)
    assert sim.transcript() == (["RPR"] if reply is None else []) + ["MDS,0", "MES,1"]


def test_set_measure_mode_refused_after_a_known_mode_keeps_that_mode(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="MDS,7", reply=OK), Rule(command="MDS,3", reply="ER10")])
    assert device.SetMeasureMode(7) is True
    assert device.SetMeasureMode(3) is False
    assert mode_is_known(device, sim, 7)


def test_set_measure_mode_sends_negative_values(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(pattern=r"MDS,.*", reply="ER10")])
    assert device.SetMeasureMode(-5) is False
    assert sim.transcript() == ["MDS,-5"]


def test_set_measure_mode_waits_one_second_only(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="MDS,1", reply=OK, delay=2.3)])
    start = time.monotonic()
    assert device.SetMeasureMode(1) is False
    assert 1.0 <= time.monotonic() - start < 2.2


# ---------------------------------------------------------------------------
# SetSyncSpeedMode

SYNC_SPEED_CASES = [
    # sync, para, speed, replies of the script, commands sent, result
    (4, "60", 1, {}, ["SCS,4,60", "FSC,1", "INI"], True),
    (5, "12.5", 0, {}, ["SCS,5,12.5", "FSC,0", "INI"], True),
    (0, "60", 1, {}, ["SCS,0", "FSC,1", "INI"], True),          # the text is dropped
    (2, "\r\n", 3, {}, ["SCS,2", "FSC,3", "INI"], True),        # ... whatever it holds
    (1, None, 2, {}, ["SCS,1", "FSC,2", "INI"], True),
    (-3, "x", -1, {}, ["SCS,-3", "FSC,-1", "INI"], True),       # no range check on the host
    (4, "", 1, {}, ["SCS,4,", "FSC,1", "INI"], True),
    (4, "60", 1, {"SCS,4,60": "ER10"}, ["SCS,4,60"], False),
    (4, "60", 1, {"FSC,1": "ER10"}, ["SCS,4,60", "FSC,1"], False),
    (4, "60", 1, {"INI": "ER10"}, ["SCS,4,60", "FSC,1", "INI"], False),
    (4, "60", 1, {"SCS,4,60": "OK04"}, ["SCS,4,60"], False),
]


@pytest.mark.parametrize(("sync", "para", "speed", "replies", "sent", "result"), SYNC_SPEED_CASES)
def test_set_sync_speed_mode(device: ktVorel2, sim: SimulatedInstrument, sync: int, para: str | None,
                             speed: int, replies: dict[str, str], sent: list[str], result: bool) -> None:
    sim.script([Rule(command=command, reply=reply) for command, reply in replies.items()]
               + [Rule(pattern=r"(SCS|FSC),.*|INI", reply=OK)])
    assert device.SetSyncSpeedMode(sync, para, speed) is result
    assert sim.transcript() == sent


@pytest.mark.parametrize("sync", [4, 5])
@pytest.mark.parametrize(
    "para",
    ["60\r", "60\rMDS,8", "\n60", "6\t0", "60\x7f", "60\x1b[0m", "6\x000", "x" * 43],
    ids=["cr", "second-command", "lf", "tab", "del", "escape", "nul", "too-long"],
)
def test_set_sync_speed_mode_refuses_unfit_text_before_sending(device: ktVorel2, sim: SimulatedInstrument,
                                                               sync: int, para: str) -> None:
    with pytest.raises(ValueError):
        device.SetSyncSpeedMode(sync, para, 1)
    assert sim.transcript() == []


def test_set_sync_speed_mode_longest_text_that_fits(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(pattern=r"(SCS|FSC),.*|INI", reply=OK)])
    para = "9" * 42  # "SCS,4," + 42 characters + CR = 49
    assert device.SetSyncSpeedMode(4, para, 1) is True
    assert sim.transcript() == [f"SCS,4,{para}", "FSC,1", "INI"]


@pytest.mark.parametrize("sync", [4, 5])
def test_set_sync_speed_mode_none_is_false_and_sends_nothing(device: ktVorel2, sim: SimulatedInstrument,
                                                             sync: int) -> None:
    assert device.SetSyncSpeedMode(sync, None, 1) is False
    assert sim.transcript() == []


def test_set_sync_speed_mode_sends_non_ascii_text_as_utf8(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(pattern=r"(SCS|FSC),.*|INI", reply=OK)])
    assert device.SetSyncSpeedMode(4, "µ", 1) is True
    assert sim.transcript()[0] == "SCS,4," + "µ".encode().decode("latin-1")


# ---------------------------------------------------------------------------
# SetSyncFreq

SYNC_FREQ_CASES = [
    # text, reply to MVS, commands sent, result
    ("59.94", "OK00,59.94", ["MVS,59.94", "SCS,4,59.94"], True),
    ("60", "OK00,60.00", ["MVS,60", "SCS,4,60.00"], True),       # the instrument's value is sent on
    ("60", "OK00,,60.00,,", ["MVS,60", "SCS,4,60.00"], True),    # runs of commas count as one
    ("60", "OK00,1,2", ["MVS,60"], False),                       # two numbers: no frequency
    ("60", "OK00", ["MVS,60"], False),                           # no value: a stray acknowledgement
    ("60", "  OK00,60 ", ["MVS,60", "SCS,4,60 "], True),         # blanks stay
    ("60", "ER10", ["MVS,60"], False),
    ("60", None, ["MVS,60"], False),
]


@pytest.mark.parametrize(("text", "reply", "sent", "result"), SYNC_FREQ_CASES)
def test_set_sync_freq(device: ktVorel2, sim: SimulatedInstrument, text: str, reply: str | None,
                       sent: list[str], result: bool) -> None:
    sim.script([Rule(command=f"MVS,{text}", reply=reply), Rule(pattern=r"SCS,4,.*", reply=OK)])
    assert device.SetSyncFreq(text) is result
    assert sim.transcript() == sent


def test_set_sync_freq_passes_on_no_value_cut_off(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="MVS,59.94", reply="OK00,59.9", cr=False), Rule(pattern=r"SCS,4,.*", reply=OK)])
    assert device.SetSyncFreq("59.94") is False
    assert sim.transcript() == ["MVS,59.94"], "not 'SCS,4,59.9'"


def test_set_sync_freq_result_is_that_of_the_sync_mode(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="MVS,50", reply="OK00,50.00"), Rule(command="SCS,4,50.00", reply="ER10")])
    assert device.SetSyncFreq("50") is False
    assert sim.transcript() == ["MVS,50", "SCS,4,50.00"]
    assert sim.unused_rules() == []


@pytest.mark.parametrize(
    ("value", "passed_on"),
    [("1" * 42, True), ("1" * 43, False), ("60\x1b", False)],
    ids=["fits", "too-long", "control-character"],
)
def test_set_sync_freq_passes_on_only_a_value_that_fits(device: ktVorel2, sim: SimulatedInstrument,
                                                        value: str, passed_on: bool) -> None:
    sim.script([Rule(command="MVS,60", reply=f"OK00,{value}"), Rule(pattern=r"SCS,4,.*", reply=OK)])
    assert device.SetSyncFreq("60") is passed_on
    assert sim.transcript() == (["MVS,60", f"SCS,4,{value}"] if passed_on else ["MVS,60"])


@pytest.mark.parametrize(
    "text",
    ["59.94\r", "59.94\rZRC", "\n", "59\t94", "\x7f", "5\x009", "9" * 45],
    ids=["cr", "second-command", "lf", "tab", "del", "nul", "too-long"],
)
def test_set_sync_freq_refuses_unfit_text_before_sending(device: ktVorel2, sim: SimulatedInstrument, text: str) -> None:
    with pytest.raises(ValueError):
        device.SetSyncFreq(text)
    assert sim.transcript() == []


def test_set_sync_freq_longest_text_that_fits(device: ktVorel2, sim: SimulatedInstrument) -> None:
    text = "9" * 44  # "MVS," + 44 characters + CR = 49
    sim.script([Rule(command=f"MVS,{text}", reply="OK00,60.00"), Rule(pattern=r"SCS,4,.*", reply=OK)])
    assert device.SetSyncFreq(text) is True
    assert sim.transcript() == [f"MVS,{text}", "SCS,4,60.00"]


def test_set_sync_freq_none_is_false_and_sends_nothing(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.SetSyncFreq(None) is False
    assert sim.transcript() == []


def test_set_sync_freq_text_is_not_a_number_on_the_host(device: ktVorel2, sim: SimulatedInstrument,
                                                        decimal_comma: None) -> None:
    # The text goes out as it is given, whatever the process locale.
    sim.script([Rule(pattern=r"MVS,.*", reply="OK00,59.94"), Rule(pattern=r"SCS,4,.*", reply=OK)])
    assert device.SetSyncFreq("59.94") is True
    assert sim.transcript() == ["MVS,59.94", "SCS,4,59.94"]


# ---------------------------------------------------------------------------
# SetAvgTimes, ZeroCalibration, SwitchInnerOuterSensor

CHAIN_CASES = [
    # count, replies, commands sent, result
    (16, {}, ["MSC,16", "INI"], True),
    (-1, {}, ["MSC,-1", "INI"], True),
    (16, {"MSC,16": "ER10"}, ["MSC,16"], False),
    (16, {"INI": "ER10"}, ["MSC,16", "INI"], False),
]


@pytest.mark.parametrize(("count", "replies", "sent", "result"), CHAIN_CASES)
def test_set_avg_times(device: ktVorel2, sim: SimulatedInstrument, count: int, replies: dict[str, str],
                       sent: list[str], result: bool) -> None:
    sim.script([Rule(command=c, reply=r) for c, r in replies.items()] + [Rule(pattern=r"MSC,.*|INI", reply=OK)])
    assert device.SetAvgTimes(count) is result
    assert sim.transcript() == sent


@pytest.mark.parametrize(("reply", "result"), [(OK, True), ("ER10", False), ("OK04", False), (" OK00,0", True)])
def test_zero_calibration(device: ktVorel2, sim: SimulatedInstrument, reply: str, result: bool) -> None:
    sim.script([Rule(command="ZRC", reply=reply)])
    assert device.ZeroCalibration() is result
    assert sim.transcript() == ["ZRC"]


def test_zero_calibration_waits_longer_than_other_settings(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="ZRC", reply=OK, delay=6.5)])
    assert device.ZeroCalibration() is True


@pytest.mark.parametrize(("selector", "reply", "result"),
                         [(0, OK, True), (1, OK, True), (2, OK, True), (-1, "ER10", False), (7, "ER10", False)])
def test_switch_inner_outer_sensor(device: ktVorel2, sim: SimulatedInstrument, selector: int, reply: str,
                                   result: bool) -> None:
    sim.script([Rule(command=f"MAB,{selector}", reply=reply)])
    assert device.SwitchInnerOuterSensor(selector) is result
    assert sim.transcript() == [f"MAB,{selector}"]


@pytest.mark.parametrize(
    ("reply", "position"),
    [("OK00,1", 1), ("OK00,0", 0), ("OK00,2 ", 2), ("OK00, 2", 2), ("OK00,-1", -1),
     ("ER97", -1), ("OK04,1", -1)],
)
def test_get_current_sensor_position(device: ktVorel2, sim: SimulatedInstrument, reply: str, position: int) -> None:
    sim.script([Rule(command="STR,41", reply=reply)])
    assert device.GetCurrentSensorPosition() == position
    assert sim.transcript() == ["STR,41"]


@pytest.mark.parametrize("reply", [
    "OK00", "OK00,", "OK00,abc", "OK00,12abc", "OK00,99999999999",
    "  OK00,1",  # read from the sixth character of the reply as it came: "0,1" is no integer
])
def test_get_current_sensor_position_without_an_integer_fails(device: ktVorel2, sim: SimulatedInstrument,
                                                              reply: str) -> None:
    sim.script([Rule(command="STR,41", reply=reply)])
    assert device.GetCurrentSensorPosition() == -1
    assert sim.transcript() == ["STR,41"]


# ---------------------------------------------------------------------------
# Channels and auxiliary channels


@pytest.mark.parametrize(("channel", "reply", "result"), [(3, OK, True), (-1, "ER10", False), (0, "OK04", False)])
def test_set_channel(device: ktVorel2, sim: SimulatedInstrument, channel: int, reply: str, result: bool) -> None:
    sim.script([Rule(command=f"MCH,{channel}", reply=reply)])
    assert device.SetChannel(channel) is result
    assert sim.transcript() == [f"MCH,{channel}"]


class Index:
    """Not an int, but usable as one."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


@pytest.mark.parametrize(
    ("channels", "sent"),
    [([], "NCH,0"), ([2, 5], "NCH,2,2,5"), ([1, 2, 3, 4, 5, 6], "NCH,6,1,2,3,4"), ([-7], "NCH,1,-7"),
     ([Index(9), 2**31 - 1], "NCH,2,9,2147483647")],
)
def test_set_auxiliary_channels(device: ktVorel2, sim: SimulatedInstrument, channels: list[object], sent: str) -> None:
    sim.script([Rule(command=sent, reply=OK)])
    assert device.SetAuxiliaryChannels(channels) is True
    assert sim.transcript() == [sent]


def test_set_auxiliary_channels_by_keyword_and_refused(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="NCH,1,3", reply="ER10")])
    assert device.SetAuxiliaryChannels(channels=[3]) is False
    assert sim.transcript() == ["NCH,1,3"]


@pytest.mark.parametrize(
    ("channels", "error"),
    [([1, 2.5], RuntimeError), (["1"], RuntimeError), ([2**31], RuntimeError), ([None], RuntimeError),
     ((1, 2), TypeError), ({1, 2}, TypeError), ("12", TypeError), (None, TypeError)],
)
def test_set_auxiliary_channels_refuses_other_arguments_before_sending(
    device: ktVorel2, sim: SimulatedInstrument, channels: object, error: type[Exception]
) -> None:
    with pytest.raises(error):
        device.SetAuxiliaryChannels(channels)  # type: ignore[arg-type]
    assert sim.transcript() == []


@pytest.mark.parametrize(
    ("flag", "replies", "sent", "result"),
    [(1, {}, ["FOA,1", "INI"], True), (0, {}, ["FOA,0", "INI"], True), (-2, {}, ["FOA,-2", "INI"], True),
     (1, {"FOA,1": "ER10"}, ["FOA,1"], False), (1, {"INI": "ER10"}, ["FOA,1", "INI"], False)],
)
def test_enable_auxiliary_channels(device: ktVorel2, sim: SimulatedInstrument, flag: int, replies: dict[str, str],
                                   sent: list[str], result: bool) -> None:
    sim.script([Rule(command=c, reply=r) for c, r in replies.items()] + [Rule(pattern=r"FOA,.*|INI", reply=OK)])
    assert device.EnableAuxiliaryChannels(flag) is result
    assert sim.transcript() == sent


# ---------------------------------------------------------------------------
# Without a link


def test_settings_without_a_link_fail_and_send_nothing(sim: SimulatedInstrument) -> None:
    dev = ktVorel2()
    assert dev.SetMeasureMode(1) is False
    assert dev.SetSyncSpeedMode(4, "60", 1) is False
    assert dev.SetSyncFreq("60") is False
    assert dev.SetAvgTimes(4) is False
    assert dev.ZeroCalibration() is False
    assert dev.SwitchInnerOuterSensor(1) is False
    assert dev.GetCurrentSensorPosition() == -1
    assert dev.SetChannel(1) is False
    assert dev.SetAuxiliaryChannels([1]) is False
    assert dev.EnableAuxiliaryChannels(1) is False
    assert sim.transcript() == []


@pytest.mark.parametrize(
    ("member", "doc"),
    [("SetChannel", "Set measurement channel."), ("SetAuxiliaryChannels", "Set auxiliary channels from a list of ints."),
     ("SetMeasureMode", "Set measurement mode."), ("SetSyncSpeedMode", "Set sync speed mode."),
     ("SetSyncFreq", "Set sync frequency."), ("SetAvgTimes", "Set average times."),
     ("ZeroCalibration", "Perform zero calibration."), ("EnableAuxiliaryChannels", "Enable auxiliary channel."),
     ("SwitchInnerOuterSensor", "Switch inner/outer sensor."),
     ("GetCurrentSensorPosition", "Get current sensor position.")],
)
def test_docstrings(member: str, doc: str) -> None:
    assert doc in (getattr(ktVorel2, member).__doc__ or "")
