"""Configuration round trips against the simulated instrument: what is set is read back."""

from __future__ import annotations

import pytest

from pyVOREL2_cpp import ktVorel2
from vorel2.sim import SimulatedInstrument


@pytest.mark.parametrize("mode", [0, 1, 3, 6, 7, 8])
def test_measurement_mode_round_trip(device: ktVorel2, sim: SimulatedInstrument, mode: int) -> None:
    assert device.SetMeasureMode(mode) is True
    assert device.GetMeasureMode() == (True, mode)
    assert sim.transcript() == [f"MDS,{mode}", "STR,0"]


def test_measurement_mode_outside_the_instruments_range(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.SetMeasureMode(12) is False
    assert device.SetMeasureMode(-1) is False
    assert device.GetMeasureMode() == (True, 0)


@pytest.mark.parametrize(
    ("sync", "para", "speed", "read_back"),
    [(4, "59.94", 2, (True, 4, "59.94")), (5, "12.5", 1, (True, 5, "12.5")), (0, "ignored", 3, (True, 0, "")),
     (2, None, 0, (True, 2, ""))],
)
def test_sync_and_speed_round_trip(device: ktVorel2, sim: SimulatedInstrument, sync: int, para: str | None,
                                   speed: int, read_back: tuple[bool, int, str]) -> None:
    assert device.SetSyncSpeedMode(sync, para, speed) is True
    assert device.GetSyncMode() == read_back
    assert device.GetSpeedMode() == (True, speed)


@pytest.mark.parametrize(("sync", "para", "speed", "sent"),
                         [(4, "fast", 1, ["SCS,4,fast"]), (6, None, 1, ["SCS,6"]), (4, "60", 9, ["SCS,4,60", "FSC,9"])])
def test_sync_and_speed_refused_by_the_instrument(device: ktVorel2, sim: SimulatedInstrument, sync: int,
                                                  para: str | None, speed: int, sent: list[str]) -> None:
    assert device.SetSyncSpeedMode(sync, para, speed) is False
    assert sim.transcript() == sent
    assert device.GetSpeedMode() == (True, 0)


def test_speed_takes_effect_only_with_ini(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.Command("FSC,3") is True
    assert device.GetSpeedMode() == (True, 0)
    assert device.Command("INI") is True
    assert device.GetSpeedMode() == (True, 3)


def test_sync_frequency_round_trip(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.SetSyncFreq("59.94") is True
    assert sim.transcript() == ["MVS,59.94", "SCS,4,59.94"]
    assert device.GetSyncMode() == (True, 4, "59.94")
    assert device.SetSyncFreq("60") is True
    assert device.GetSyncMode() == (True, 4, "60.00"), "the value the instrument reported"


@pytest.mark.parametrize("text", ["5", "1000", "sixty", "-60", ""])
def test_sync_frequency_refused_by_the_instrument(device: ktVorel2, sim: SimulatedInstrument, text: str) -> None:
    assert device.SetSyncFreq(text) is False
    assert sim.transcript() == [f"MVS,{text}"]


def test_averaging_and_zero_calibration(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.SetAvgTimes(16) is True
    assert sim.settings()["averaging"] == 16
    assert device.SetAvgTimes(0) is False
    assert sim.settings()["averaging"] == 16
    assert sim.settings()["zero_calibrated"] is False
    assert device.ZeroCalibration() is True
    assert sim.settings()["zero_calibrated"] is True


@pytest.mark.parametrize("selector", [0, 1, 2])
def test_sensor_round_trip(device: ktVorel2, sim: SimulatedInstrument, selector: int) -> None:
    assert device.SwitchInnerOuterSensor(selector) is True
    assert device.GetCurrentSensorPosition() == selector


def test_sensor_outside_the_instruments_range(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.SwitchInnerOuterSensor(3) is False
    assert device.GetCurrentSensorPosition() == 0


@pytest.mark.parametrize(("channel", "name"), [(0, "CH00"), (2, "CH02"), (42, "CH42"), (99, "CH99")])
def test_channel_round_trip(device: ktVorel2, sim: SimulatedInstrument, channel: int, name: str) -> None:
    assert device.SetChannel(channel) is True
    assert device.GetCurrentChannel() == (True, channel, name)


def test_channel_names_from_the_calibration_memory(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(calibration_memory={5: {11: "  Lab  monitor  "}})
    assert device.SetChannel(5) is True
    assert device.GetCurrentChannel() == (True, 5, "Lab  monitor")
    assert device.SetChannel(100) is False


def test_auxiliary_channels_round_trip(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # Channel 2 selected: its "OK00,2" does not repeat the switch's "OK00,1" (a repeat is confirmed).
    sim.configure(calibration_memory={2: {11: "Panel A"}, 3: {11: "OLED 55in "}})
    assert device.SetChannel(2) is True
    assert device.SetAuxiliaryChannels([3, 7]) is True
    assert device.EnableAuxiliaryChannels(1) is True
    sim.clear_transcript()
    assert device.GetCurrentAuxiliaryChannels() == (True, [3, 7], ["OLED 55in", "CH07"], [1, 0])
    assert sim.transcript() == ["STR,43", "STR,45", "STR,3", "MCH,3", "CMR,11", "MCH,7", "CMR,11", "MCH,2"]
    assert device.GetCurrentChannel() == (True, 2, "Panel A"), "the channel selected before"


def test_auxiliary_channels_refused_by_the_instrument(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # Five channels: the count says five, the command carries four; the instrument refuses.
    assert device.SetAuxiliaryChannels([1, 2, 3, 4, 5]) is False
    assert device.SetAuxiliaryChannels([1, 200]) is False
    assert device.SetAuxiliaryChannels([4]) is True
    assert device.EnableAuxiliaryChannels(2) is False
    assert sim.transcript()[-1] == "FOA,2", "no INI after a refusal"
    assert device.GetCurrentAuxiliaryChannels() == (True, [4], ["CH04"], [0])
