"""Reading the instrument's configuration back: status items and channel names."""

from __future__ import annotations

import pytest

from pyVOREL2_cpp import ktVorel2
from vorel2.sim import Rule, SimulatedInstrument

# ---------------------------------------------------------------------------
# GetMeasureMode and GetSpeedMode: item 0 and item 7, read without trimming

INTEGER_ITEM_CASES = [
    # reply, result
    ("OK00,3", (True, 3)),
    ("OK00,0", (True, 0)),
    ("OK00,-2", (True, -2)),
    ("OK00, 5", (True, 5)),
    ("OK00,5 ", (True, 5)),
    ("ER10", (False, 0)),
    ("OK04,3", (False, 0)),
    (None, (False, 0)),
    # Not wholly an integer: no value at all rather than a wrong one.
    ("OK00,8xyz", (False, 0)),
    ("  OK00,3", (False, 0)),   # the value is read from the sixth character as received: "0,3"
    ("OK00", (False, 0)),
    ("OK00,", (False, 0)),
    ("OK00,x1", (False, 0)),
    ("OK00,3.0", (False, 0)),
    ("OK00,4294967296", (False, 0)),
]


@pytest.mark.parametrize(("method", "command"), [("GetMeasureMode", "STR,0"), ("GetSpeedMode", "STR,7")])
@pytest.mark.parametrize(("reply", "result"), INTEGER_ITEM_CASES)
def test_integer_items(device: ktVorel2, sim: SimulatedInstrument, method: str, command: str,
                       reply: str | None, result: tuple[bool, int]) -> None:
    sim.script([Rule(command=command, reply=reply)])
    assert getattr(device, method)() == result
    assert sim.transcript() == [command]


def test_mode_that_cannot_be_read_leaves_the_mode_unknown(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="STR,0", reply="OK00,8x"), Rule(command="MDS,0", reply="OK00"),
                Rule(command="MES,1", reply="OK00,00,I,0.3,0.3,100,0,0")])
    assert device.GetMeasureMode() == (False, 0)
    assert device.Measure().bRet is True
    assert sim.transcript() == ["STR,0", "MDS,0", "MES,1"], "mode 8 was not taken from '8x'"


def test_get_measure_mode_keeps_the_mode_it_read(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="STR,0", reply="OK00,7"), Rule(command="MES,1", reply="OK00,07,I,10,20,70,0,0")])
    assert device.GetMeasureMode() == (True, 7)
    record = device.Measure()
    assert sim.transcript() == ["STR,0", "MES,1"], "no mode selection: the mode is known"
    assert (record.X, record.Lv) == (10.0, 20.0)


def test_failed_get_measure_mode_leaves_the_mode_unknown(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="STR,0", reply="ER10"), Rule(command="MDS,0", reply="OK00"),
                Rule(command="MES,1", reply="OK00,00,I,0.3,0.3,100,0,0")])
    assert device.GetMeasureMode() == (False, 0)
    assert device.Measure().bRet is True
    assert sim.transcript() == ["STR,0", "MDS,0", "MES,1"]


def test_get_speed_mode_does_not_touch_the_measurement_mode(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="STR,7", reply="OK00,7"), Rule(command="MDS,0", reply="OK00"),
                Rule(command="MES,1", reply="OK00,00,I,0.3,0.3,100,0,0")])
    assert device.GetSpeedMode() == (True, 7)
    device.Measure()
    assert sim.transcript() == ["STR,7", "MDS,0", "MES,1"]


# ---------------------------------------------------------------------------
# GetSyncMode

SYNC_MODE_CASES = [
    # replies by command, result, commands sent
    ({"STR,1": "OK00,4", "STR,28": "OK00,ABCDE"}, (True, 4, "ABC"), ["STR,1", "STR,28"]),
    ({"STR,1": "OK00,5", "STR,17": "OK00,12.5Hz"}, (True, 5, "12.5"), ["STR,1", "STR,17"]),
    ({"STR,1": "  OK00,4  ", "STR,28": "  OK00,59.94Hz"}, (True, 4, "59.94"), ["STR,1", "STR,28"]),
    ({"STR,1": "OK00,4", "STR,28": "OK00,59.94Hz  "}, (True, 4, "59.94Hz"), ["STR,1", "STR,28"]),  # blanks before the CR stay
    ({"STR,1": "OK00,2"}, (True, 2, ""), ["STR,1"]),
    ({"STR,1": "OK00,0"}, (True, 0, ""), ["STR,1"]),
    ({"STR,1": "OK00,4", "STR,28": "OK00,AB"}, (True, 4, ""), ["STR,1", "STR,28"]),
    ({"STR,1": "OK00,4", "STR,28": "OK00,A"}, (True, 4, ""), ["STR,1", "STR,28"]),
    ({"STR,1": "OK00,4", "STR,28": "OK00,"}, (True, 4, ""), ["STR,1", "STR,28"]),
    ({"STR,1": "OK00,4", "STR,28": "ER10"}, (False, 4, ""), ["STR,1", "STR,28"]),
    ({"STR,1": "ER10"}, (False, 0, ""), ["STR,1"]),
]


@pytest.mark.parametrize(("replies", "result", "sent"), SYNC_MODE_CASES)
def test_get_sync_mode(device: ktVorel2, sim: SimulatedInstrument, replies: dict[str, str],
                       result: tuple[bool, int, str], sent: list[str]) -> None:
    sim.script([Rule(command=c, reply=r) for c, r in replies.items()])
    assert device.GetSyncMode() == result
    assert sim.transcript() == sent


def test_get_sync_mode_escapes_invalid_utf8_in_the_parameter(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="STR,1", reply="OK00,4"), Rule(command="STR,28", reply=b"OK00,\xff\xfeHz")])
    assert device.GetSyncMode() == (True, 4, "\\xff\\xfe")


@pytest.mark.parametrize("reply", ["OK00,four", "OK00,4Hz", "OK00,"])
def test_get_sync_mode_without_an_integer_fails(device: ktVorel2, sim: SimulatedInstrument, reply: str) -> None:
    sim.script([Rule(command="STR,1", reply=reply)])
    assert device.GetSyncMode() == (False, 0, "")
    assert sim.transcript() == ["STR,1"]


# ---------------------------------------------------------------------------
# GetCurrentChannel

CHANNEL_CASES = [
    # reply to STR,3, reply to CMR,11, result, commands sent
    ("OK00,3", "OK00,  Panel A  ", (True, 3, "Panel A"), ["STR,3", "CMR,11"]),
    ("  OK00,12  ", "OK00,Standard", (True, 12, "Standard"), ["STR,3", "CMR,11"]),
    ("OK00,0", "OK00,", (True, 0, ""), ["STR,3", "CMR,11"]),
    ("OK00,0", "OK00,\tTab\t", (True, 0, "\tTab\t"), ["STR,3", "CMR,11"]),   # only blanks are trimmed
    ("OK00,4", "OK00,Ä-Kanal", (True, 4, "Ä-Kanal"), ["STR,3", "CMR,11"]),
    ("OK00,3", "ER10", (False, 3, ""), ["STR,3", "CMR,11"]),
    ("ER10", "OK00,never read", (False, 0, ""), ["STR,3"]),
    ("OK00,3x", "OK00,never read", (False, 0, ""), ["STR,3"]),
    ("OK00,", "OK00,never read", (False, 0, ""), ["STR,3"]),
]


@pytest.mark.parametrize(("channel_reply", "name_reply", "result", "sent"), CHANNEL_CASES)
def test_get_current_channel(device: ktVorel2, sim: SimulatedInstrument, channel_reply: str, name_reply: str,
                             result: tuple[bool, int, str], sent: list[str]) -> None:
    sim.script([Rule(command="STR,3", reply=channel_reply), Rule(command="CMR,11", reply=name_reply)])
    assert device.GetCurrentChannel() == result
    assert sim.transcript() == sent


def test_longest_channel_name_is_kept_whole(device: ktVorel2, sim: SimulatedInstrument) -> None:
    name = "N" * 93  # "OK00," + 93 + CR fills the 100-byte reply but its last byte
    sim.script([Rule(command="STR,3", reply="OK00,1"), Rule(command="CMR,11", reply=f"OK00,{name}")])
    assert device.GetCurrentChannel() == (True, 1, name)


def test_channel_name_escapes_invalid_utf8(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="STR,3", reply="OK00,1"), Rule(command="CMR,11", reply=b"OK00,\xc3")])
    assert device.GetCurrentChannel() == (True, 1, "\\xc3")


# ---------------------------------------------------------------------------
# GetCurrentAuxiliaryChannels

AUX_CASES = [
    # replies by command (a list answers successive commands), result, commands sent
    pytest.param(
        {"STR,43": "OK00,2,3,7", "STR,45": "OK00,1", "STR,3": "OK00,5",
         "CMR,11": ["OK00,  Panel C  ", "OK00,Panel G"]},
        (True, [3, 7], ["Panel C", "Panel G"], [1, 0]),
        ["STR,43", "STR,45", "STR,3", "MCH,3", "CMR,11", "MCH,7", "CMR,11", "MCH,5"],
        id="two-channels"),
    pytest.param(
        {"STR,43": "  OK00,1,9  ", "STR,45": " OK00,0 ", "STR,3": "OK00,2", "CMR,11": "OK00,X"},
        (True, [9], ["X"], [0]),
        ["STR,43", "STR,45", "STR,3", "MCH,9", "CMR,11", "MCH,2"],
        id="trimmed-replies"),
    pytest.param(
        {"STR,43": "OK00,0", "STR,45": "OK00,1", "STR,3": "OK00,5"},
        (True, [], [], []),
        ["STR,43", "STR,45"],  # no name to read: the channel is neither read nor switched
        id="none"),
    pytest.param(
        {"STR,43": "OK00,-2,1,2", "STR,45": "OK00,1"},
        (False, [], [], []),
        ["STR,43"],
        id="negative-count"),
    pytest.param(
        {"STR,43": "OK00,2,3,7", "STR,45": "OK00,1", "STR,3": "OK00,5", "CMR,11": "ER10"},
        (False, [3, 7], ["", ""], [1, 0]),
        ["STR,43", "STR,45", "STR,3", "MCH,3", "CMR,11", "MCH,5"],  # the channel is put back
        id="names-not-readable"),
    pytest.param(
        {"STR,43": "OK00,2,3,7", "STR,45": "OK00,1", "STR,3": "OK00,5",
         "CMR,11": ["OK00,Panel C", "ER10"]},
        (False, [3, 7], ["Panel C", ""], [1, 0]),
        ["STR,43", "STR,45", "STR,3", "MCH,3", "CMR,11", "MCH,7", "CMR,11", "MCH,5"],
        id="name-of-second-fails-and-the-channel-is-put-back"),
    pytest.param(
        {"STR,43": "OK00,2,3,7", "STR,45": "OK00,1", "STR,3": "OK00,5", "MCH,7": "ER10", "CMR,11": "OK00,Panel C"},
        (False, [3, 7], ["Panel C", ""], [1, 0]),
        ["STR,43", "STR,45", "STR,3", "MCH,3", "CMR,11", "MCH,7", "MCH,5"],  # 7 refused: no name of 3 for it
        id="channel-refused"),
    pytest.param({"STR,43": "ER10"}, (False, [], [], []), ["STR,43"], id="list-refused"),
    pytest.param({"STR,43": "OK00,x,1"}, (False, [], [], []), ["STR,43"], id="count-no-number"),
    pytest.param({"STR,43": "OK00,"}, (False, [], [], []), ["STR,43"], id="count-missing"),
    pytest.param({"STR,43": "OK00,99999999999,1"}, (False, [], [], []), ["STR,43"], id="count-too-large"),
    pytest.param({"STR,43": "OK00,3,1,2"}, (False, [1, 2, 0], ["", "", ""], [0, 0, 0]), ["STR,43"],
                 id="channel-missing"),
    pytest.param({"STR,43": "OK00,3,1,b,4"}, (False, [1, 0, 0], ["", "", ""], [0, 0, 0]), ["STR,43"],
                 id="channel-no-number"),
    pytest.param({"STR,43": "OK00,2,1,,2"}, (False, [1, 0], ["", ""], [0, 0]), ["STR,43"],
                 id="channel-empty"),
    pytest.param({"STR,43": "OK00,2,1,4294967296"}, (False, [1, 0], ["", ""], [0, 0]), ["STR,43"],
                 id="channel-out-of-range"),
    pytest.param({"STR,43": "OK00,2,3,7", "STR,45": "ER10"}, (False, [3, 7], ["", ""], [0, 0]),
                 ["STR,43", "STR,45"], id="flag-refused"),
    pytest.param({"STR,43": "OK00,2,3,7", "STR,45": "OK00,1", "STR,3": "ER10"},
                 (False, [3, 7], ["", ""], [1, 0]), ["STR,43", "STR,45", "STR,3"], id="channel-unknown"),
    pytest.param({"STR,43": "OK00,2,3,7", "STR,45": "OK00,1", "STR,3": "OK00,-1"},
                 (False, [3, 7], ["", ""], [1, 0]), ["STR,43", "STR,45", "STR,3"],
                 id="current-channel-reads-as-minus-one"),
    pytest.param({"STR,43": "OK00,17," + ",".join(map(str, range(17)))}, (False, [], [], []), ["STR,43"],
                 id="more-than-sixteen"),
]


@pytest.mark.parametrize(("replies", "result", "sent"), AUX_CASES)
def test_get_current_auxiliary_channels(device: ktVorel2, sim: SimulatedInstrument, replies: dict[str, object],
                                        result: tuple[bool, list[int], list[str], list[int]], sent: list[str]) -> None:
    sim.script([Rule(command=c, reply=r) for c, r in replies.items()] + [Rule(pattern=r"MCH,-?\d+", reply="OK00")])
    assert device.GetCurrentAuxiliaryChannels() == result
    assert sim.transcript() == sent


@pytest.mark.parametrize("set_back", ["ER10", None], ids=["refused", "unanswered"])
def test_a_failed_put_back_is_told(sim: SimulatedInstrument, set_back: str | None,
                                   caplog: pytest.LogCaptureFixture) -> None:
    import vorel2

    sim.script([Rule(command="STR,43", reply="OK00,1,3"), Rule(command="STR,45", reply="OK00,1"),
                Rule(command="STR,3", reply="OK00,5"), Rule(command="MCH,3", reply="OK00"),
                Rule(command="CMR,11", reply="OK00,Panel C"), Rule(command="MCH,5", reply=set_back)])
    with vorel2.Meter(sim.path) as meter, caplog.at_level("WARNING", logger="vorel2"):
        aux = meter.auxiliary_channels
    assert aux.channels == (vorel2.Channel(3, "Panel C"),)
    why = "answered 'ER10'" if set_back else "timed out"
    assert aux.note == f"the channel could not be set back to 5 ({why})"
    assert aux.note in caplog.text


def test_sixteen_auxiliary_channels_fit(device: ktVorel2, sim: SimulatedInstrument) -> None:
    channels = list(range(20, 36))
    sim.script([Rule(command="STR,43", reply="OK00,16," + ",".join(map(str, channels))),
                Rule(command="STR,45", reply="OK00,1"), Rule(command="STR,3", reply="OK00,1"),
                Rule(command="CMR,11", reply="OK00,Name"), Rule(pattern=r"MCH,\d+", reply="OK00")])
    ok, numbers, names, enabled = device.GetCurrentAuxiliaryChannels()
    assert ok is True
    assert numbers == channels
    assert names == ["Name"] * 16
    assert enabled == [1] + [0] * 15
    assert sim.transcript()[-1] == "MCH,1"


@pytest.mark.parametrize(("replies", "result", "sent"), [
    ({"STR,43": "OK00,1,3", "STR,45": "OK00,on"}, (False, [3], [""], [0]), ["STR,43", "STR,45"]),
    ({"STR,43": "OK00,1,3", "STR,45": "OK00,1x"}, (False, [3], [""], [0]), ["STR,43", "STR,45"]),
    ({"STR,43": "OK00,1,3", "STR,45": "OK00,1", "STR,3": "OK00,x"}, (False, [3], [""], [1]),
     ["STR,43", "STR,45", "STR,3"]),
    ({"STR,43": "OK00,2,3,7x"}, (False, [3, 0], ["", ""], [0, 0]), ["STR,43"]),
    ({"STR,43": "OK00,1x,3"}, (False, [], [], []), ["STR,43"]),
])
def test_get_current_auxiliary_channels_fails_for_a_flag_or_channel_that_is_no_integer(
    device: ktVorel2, sim: SimulatedInstrument, replies: dict[str, str],
    result: tuple[bool, list[int], list[str], list[int]], sent: list[str]
) -> None:
    sim.script([Rule(command=c, reply=r) for c, r in replies.items()])
    assert device.GetCurrentAuxiliaryChannels() == result
    assert sim.transcript() == sent


# ---------------------------------------------------------------------------
# Without a link, docstrings


def test_queries_without_a_link(sim: SimulatedInstrument) -> None:
    dev = ktVorel2()
    assert dev.GetMeasureMode() == (False, 0)
    assert dev.GetSpeedMode() == (False, 0)
    assert dev.GetSyncMode() == (False, 0, "")
    assert dev.GetCurrentChannel() == (False, 0, "")
    assert dev.GetCurrentAuxiliaryChannels() == (False, [], [], [])
    assert sim.transcript() == []


@pytest.mark.parametrize(
    ("member", "doc"),
    [("GetCurrentChannel", "Get current channel, returns (success, channel, name)."),
     ("GetCurrentAuxiliaryChannels", "Get current auxiliary channels, returns (ret, channels, names, enabled)."),
     ("GetMeasureMode", "Get measure mode, returns (success, mode)."),
     ("GetSyncMode", "Get sync mode, returns (success, mode, para)."),
     ("GetSpeedMode", "Get speed mode, returns (success, mode).")],
)
def test_docstrings(member: str, doc: str) -> None:
    assert doc in (getattr(ktVorel2, member).__doc__ or "")
