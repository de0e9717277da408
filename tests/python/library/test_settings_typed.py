"""Settings as users type them: names for modes and sensors, a channel equal to its number,
numbers for frequencies and time-outs, errors that name the setting being changed."""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

import pytest

import vorel2
from vorel2.meter import CHANNELS, SETTING_RANGES, Mode, Sensor, frequency_text
from vorel2.sim import Rule, SimulatedInstrument


@pytest.fixture
def meter(sim: SimulatedInstrument) -> Iterator[vorel2.Meter]:
    m = vorel2.Meter(sim.path)
    sim.clear_transcript()
    yield m
    m.close()


@pytest.mark.parametrize(
    ("given", "command", "read"),
    [
        ("outer", "MAB,1", Sensor.OUTER),
        ("INNER", "MAB,0", Sensor.INNER),
        (Sensor.BOTH, "MAB,2", Sensor.BOTH),
        (1, "MAB,1", Sensor.OUTER),
    ],
)
def test_sensor_by_name_member_or_number(meter: vorel2.Meter, sim: SimulatedInstrument, given: Any,
                                         command: str, read: Sensor) -> None:
    meter.sensor = given
    assert sim.transcript() == [command]
    value = meter.sensor
    assert value == read and isinstance(value, Sensor) and value.name.lower() in ("inner", "outer", "both")


@pytest.mark.parametrize(("given", "number"), [("tcp", 1), ("XYZ", 7), (Mode.FLICKER, 6), (0, 0), (2, 2)])
def test_mode_by_name_member_or_number(meter: vorel2.Meter, given: Any, number: int) -> None:
    meter.mode = given
    mode = meter.mode
    assert mode == number and type(mode) is (int if number == 2 else Mode)  # mode 2 has no name


@pytest.mark.parametrize(
    ("setting", "value", "error", "message"),
    [
        ("sensor", "left", ValueError, "the sensor must be one of 'inner', 'outer', 'both' or a number, not 'left'"),
        ("sensor", 3, ValueError, r"the sensor must be 0 \(inner\), 1 \(outer\) or 2 \(both\), not 3"),
        ("mode", "colour", ValueError, "the measurement mode must be one of 'xylv', 'tcp'"),
        ("mode", 1.5, TypeError, "the measurement mode must be a whole number, not float"),
    ],
)
def test_bad_names_are_refused_before_anything_is_sent(meter: vorel2.Meter, sim: SimulatedInstrument,
                                                       setting: str, value: Any, error: type, message: str) -> None:
    with pytest.raises(error, match=message):
        setattr(meter, setting, value)
    assert sim.transcript() == []


def test_channel_equals_its_number(meter: vorel2.Meter) -> None:
    meter.channel = 3
    channel = meter.channel
    assert channel == 3 and channel != 4 and int(channel) == 3 and channel.number == 3
    assert channel == vorel2.Channel(3, channel.name) and channel != vorel2.Channel(3, channel.name + "x")
    number, name = channel
    assert (number, name) == (3, channel.name)
    assert {channel: "kept"}[3] == "kept"  # hashes as its number


@pytest.mark.parametrize(
    ("value", "text"),
    [(60, "60.00"), (59.94, "59.94"), (50.125, "50.125"), ("59.94", "59.94"), (1e-3, "0.001")],
)
def test_frequencies_as_numbers_are_formatted_for_the_instrument(value: Any, text: str, decimal_comma: None) -> None:
    assert frequency_text(value, "the sync frequency") == text


@pytest.mark.parametrize(("value", "error"), [(0, ValueError), (-1.0, ValueError), (float("nan"), ValueError),
                                             (True, TypeError), (None, TypeError)])
def test_bad_frequencies_are_refused(value: Any, error: type) -> None:
    with pytest.raises(error, match="the sync frequency"):
        frequency_text(value, "the sync frequency")


def test_sync_with_a_number(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    meter.set_sync(4, 60.0)
    assert "SCS,4,60.00" in sim.transcript()
    assert meter.sync == vorel2.Sync(4, "60.00")
    sim.clear_transcript()
    meter.set_sync_frequency(59.94)
    assert sim.transcript()[0] == "MVS,59.94"


def test_a_refused_speed_names_the_speed(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    with pytest.raises(vorel2.Error, match=r"^setting speed mode 9 \(sync mode \d+ kept\)"):
        meter.speed = 9


@pytest.mark.parametrize(("timeout", "error"), [(-0.1, ValueError), (3601, ValueError), (float("nan"), ValueError),
                                                ("1", TypeError), (True, TypeError)])
def test_raw_time_out_is_a_number_of_seconds(meter: vorel2.Meter, timeout: Any, error: type) -> None:
    with pytest.raises(error, match="the time-out"):
        meter.raw("RPR", timeout=timeout)


def test_raw_takes_a_fraction_of_a_second(meter: vorel2.Meter) -> None:
    assert "OK00" in meter.raw("RPR", timeout=0.5)


# What the instrument takes, as its protocol defines it: each refusal names the setting and the
# range, and nothing is sent.
OUT_OF_RANGE = [
    (lambda m: setattr(m, "channel", -1), r"^the channel must lie between 0 and 99 \(what the instrument takes\), "
                                          r"not -1$"),
    (lambda m: setattr(m, "channel", 100), r"^the channel must lie between 0 and 99 .*, not 100$"),
    (lambda m: setattr(m, "auxiliary_channels", [3, 100]), r"^an auxiliary channel must lie between 0 and 99"),
    (lambda m: m.calibrate(100, targets=[[0.3, 0.3, 1]] * 4, measured=[[0.3, 0.3, 1]] * 4),
     r"^the channel must lie between 0 and 99"),
    (lambda m: m.restore_calibration(-1), r"^the channel must lie between 0 and 99"),
    (lambda m: setattr(m, "mode", 100), r"^the measurement mode must lie between 0 and 99 .*, not 100; by name: "
                                        r"'xylv', 'tcp'"),
    (lambda m: setattr(m, "sensor", -1), r"^the sensor must be 0 \(inner\), 1 \(outer\) or 2 \(both\), not -1$"),
    (lambda m: setattr(m, "speed", 100), r"^the speed mode must lie between 0 and 99 .*, not 100$"),
    (lambda m: m.set_sync(-1), r"^the sync mode must lie between 0 and 99 .*, not -1$"),
    (lambda m: m.set_sync(0, speed=100), r"^the speed mode must lie between 0 and 99"),
    (lambda m: setattr(m, "averaging", 0), r"^the number of averaged readings must be 1 or more, not 0$"),
    (lambda m: setattr(m, "averaging", 2**31), r"^the number of averaged readings must be at most 2147483647"),
]


@pytest.mark.parametrize(("change", "message"), OUT_OF_RANGE, ids=[m.split(" must")[0].strip("^") + f"-{i}"
                                                                   for i, (_, m) in enumerate(OUT_OF_RANGE)])
def test_values_out_of_range_name_the_setting_and_what_the_instrument_takes(
        meter: vorel2.Meter, sim: SimulatedInstrument, change: Any, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        change(meter)
    assert sim.transcript() == []


def test_the_ranges_come_from_the_protocol() -> None:
    assert SETTING_RANGES["channel"] == (0, 99) and list(CHANNELS) == list(range(100))
    assert SETTING_RANGES["sensor"] == (min(Sensor), max(Sensor))
    assert SETTING_RANGES["averaging"] == (1, None)  # only the instrument knows its highest


@pytest.mark.parametrize("channel", [0, 99])
def test_the_first_and_the_last_channel_are_taken(meter: vorel2.Meter, channel: int) -> None:
    meter.channel = channel
    assert meter.channel == channel


def test_averaging_is_what_was_set_and_unknown_after_a_raw_command(meter: vorel2.Meter,
                                                                   sim: SimulatedInstrument) -> None:
    assert meter.averaging is None  # no status item reports it
    meter.averaging = 16
    assert meter.averaging == 16 and sim.settings()["averaging"] == 16
    meter.raw("MSC,4")
    assert meter.averaging is None
    meter.averaging = 8
    sim.script([Rule("INI", "ER10")])
    with pytest.raises(vorel2.Refused):
        meter.averaging = 32  # "MSC" taken, "INI" refused: the instrument's count is not known
    assert meter.averaging is None
