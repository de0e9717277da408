"""MeasureJEITAByFreqResolution and IsJEITAFreqResolutionSupported against the simulated instrument."""

from __future__ import annotations

import math

import numpy as np
import pytest

from pyVOREL2_cpp import JEITAResult, ktVorel2
from vorel2.sim import Rule, SimulatedInstrument

HALF_POWER_DB = 10 * math.log10(2)
WEIGHT_30_HZ = -3.0011759  # the JEITA weighting at 30 Hz


def block(values: list[float] | None = None) -> str:
    values = [100.0] * 64 if values is None else values
    return "OK00,Lv," + ",".join(f"{v:.4f}" for v in values)


def scripted_exchange(acs: str = "OK00,0.42,70.00,0.07",
                      blocks: str | list[str | bytes | None] | None = None) -> list[Rule]:
    """"ACS" with the given reply, "MES,1" accepted, every block the same unless given."""
    return [
        Rule(pattern=r"ACS,.*", reply=acs),
        Rule(command="MES,1", reply="OK00"),
        Rule(pattern=r"WDR,\d+,0", reply=block() if blocks is None else blocks),
    ]


@pytest.fixture
def device(device: ktVorel2, sim: SimulatedInstrument) -> ktVorel2:
    """The connected device in mode 0, known to the host: a JEITA measurement selects that mode
    again afterwards without asking for it first."""
    assert device.SetMeasureMode(0)
    sim.clear_transcript()
    return device


def block_commands(transcript: list[str]) -> list[str]:
    return [command for command in transcript if command.startswith("WDR,")]


# ---------------------------------------------------------------------------
# Before anything is sent


@pytest.mark.parametrize(
    ("resolution", "text"),
    [(0.0699, "0.069900"), (10.0001, "10.000100"), (0.05, "0.050000"), (-1, "-1.000000"), (1e6, "1000000.000000")],
)
def test_resolution_out_of_range_sends_nothing(
    device: ktVorel2, sim: SimulatedInstrument, resolution: float, text: str
) -> None:
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(resolution, result) is False
    assert result.ErrorCode == f"FreqResolution {text} is not supported!"
    assert repr(result) == "<JEITAResult JEITA=0.000000 FreqResultLen=0>"
    assert sim.transcript() == []


@pytest.mark.parametrize("resolution", [0.07, 0.05])
def test_none_in_place_of_the_record(device: ktVorel2, sim: SimulatedInstrument, resolution: float) -> None:
    assert device.MeasureJEITAByFreqResolution(resolution, None) is False
    assert sim.transcript() == []


# ---------------------------------------------------------------------------
# The resolution command and the number of blocks


@pytest.mark.parametrize(
    ("resolution", "command", "blocks"),
    [
        (0.07, "ACS,0.07,15", 512),
        (0.075, "ACS,0.07,15", 512),  # the double nearest 0.075 lies just below it
        (0.0999, "ACS,0.10,15", 512),
        (0.1, "ACS,0.10,14", 256),
        (0.2, "ACS,0.20,13", 128),
        (0.3, "ACS,0.30,12", 64),
        (0.5, "ACS,0.50,11", 32),
        (0.9, "ACS,0.90,10", 16),
        (1, "ACS,1.00,10", 16),
        (2, "ACS,2.00,9", 8),
        (4, "ACS,4.00,8", 4),
        (7, "ACS,7.00,8", 4),
        (10, "ACS,10.00,8", 4),
    ],
)
def test_resolution_code_and_block_count(
    device: ktVorel2, sim: SimulatedInstrument, resolution: float, command: str, blocks: int
) -> None:
    sim.script(scripted_exchange())
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(resolution, result) is True, result.ErrorCode
    transcript = sim.transcript()
    assert transcript[:2] == [command, "MES,1"]
    assert block_commands(transcript) == [f"WDR,{b},0" for b in range(1, blocks + 1)]
    assert sim.unused_rules() == []


def test_numbers_in_the_command_do_not_follow_a_decimal_comma_locale(
    device: ktVorel2, sim: SimulatedInstrument, decimal_comma: None
) -> None:
    sim.script(scripted_exchange())
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(2.5, result) is True
    assert sim.transcript()[0] == "ACS,2.50,9"
    assert result.FreqStart == pytest.approx(0.42)
    assert device.MeasureJEITAByFreqResolution(0.05, result) is False
    assert result.ErrorCode == "FreqResolution 0.050000 is not supported!"


# ---------------------------------------------------------------------------
# The resolution reply


def test_frequencies_are_read_as_floats(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(scripted_exchange(blocks="ER10"))
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(0.07, result) is False
    # Written before the sampling failed, each through a 32-bit float.
    assert result.FreqStart == np.float32(0.42)
    assert result.FreqStop == 70.0
    assert result.FreqInterval == 0.07000000029802322
    assert result.ErrorCode == "Send WDR cmd failed!"


def test_missing_fields_leave_the_record_as_it_was(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(scripted_exchange(acs="OK00,1.5", blocks="ER10"))
    result = JEITAResult()
    result.FreqStop, result.FreqInterval = 33.0, 0.25
    assert device.MeasureJEITAByFreqResolution(0.5, result) is False
    assert (result.FreqStart, result.FreqStop, result.FreqInterval) == (1.5, 33.0, 0.25)


@pytest.mark.parametrize(
    ("acs", "message"),
    [("OK00,abc,70,0.07", "FreqStart is not a number: 'abc'"),
     ("OK00,0.42,,0.07", "FreqStop is not a number: ''"),
     ("OK00,0.42,70.00,0.07x", "FreqInterval is not a number: '0.07x'"),
     ("OK00,0.42,nan,0.07", "FreqStop is not a number: 'nan'"),
     ("OK00,0.42,1e50,0.07", "FreqStop is out of range: '1e50'")],
)
def test_a_frequency_that_is_no_number_fails_before_the_sampling(
    device: ktVorel2, sim: SimulatedInstrument, acs: str, message: str
) -> None:
    sim.script(scripted_exchange(acs=acs))
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(0.07, result) is False
    assert sim.transcript() == ["ACS,0.07,15", "MDS,0"]  # the JEITA set-up ended all the same
    assert result.ErrorCode == message
    assert (result.FreqStart, result.FreqStop, result.FreqInterval) == (0, 0, 0), "none of them kept"


@pytest.mark.parametrize(
    ("rules", "message", "sent"),
    [
        ([Rule(pattern=r"ACS,.*", reply="ER02")], "MeasureJEITAByFreqResolution is not supported by this device!",
         ["ACS,0.07,15"]),
        # Only a refusal sets nothing up; after any other answer the spot measurement is selected again.
        ([Rule(pattern=r"ACS,.*", reply="OK00")], "MeasureJEITAByFreqResolution is not supported by this device!",
         ["ACS,0.07,15", "MDS,0"]),
        (scripted_exchange()[:1] + [Rule(command="MES,1", reply="ER97")], "Sampling measure is failed!",
         ["ACS,0.07,15", "MES,1", "MDS,0"]),
        # (Two blocks that differ: a block that repeats the one before word for word is confirmed.)
        (scripted_exchange(blocks=[block(), block([101.0] * 64), "ER10"]), "Send WDR cmd failed!",
         ["ACS,0.07,15", "MES,1", "WDR,1,0", "WDR,2,0", "WDR,3,0", "MDS,0"]),
    ],
    ids=["acs-refused", "acs-without-comma", "mes-failed", "block-failed"],
)
def test_failures(
    device: ktVorel2, sim: SimulatedInstrument, rules: list[Rule], message: str, sent: list[str]
) -> None:
    sim.script(rules)
    result = JEITAResult()
    result.FreqResult = [1.0, 2.0]
    assert device.MeasureJEITAByFreqResolution(0.07, result) is False
    assert result.ErrorCode == message
    assert sim.transcript() == sent
    assert result.FreqResult == [1.0, 2.0]
    assert result.JEITA == 0


def test_a_failure_message_replaces_a_longer_one(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(pattern=r"ACS,.*", reply="ER02")])
    result = JEITAResult()
    result.ErrorCode = "x" * 200
    assert device.MeasureJEITAByFreqResolution(0.07, result) is False
    assert result.ErrorCode == "MeasureJEITAByFreqResolution is not supported by this device!"


# ---------------------------------------------------------------------------
# The blocks


@pytest.mark.parametrize(
    ("blocks", "message"),
    [("OK00,Lv,1,,2", "sample 2 of block 1 is not a number: ''"),
     ("OK00,Lv,12.5,x", "sample 2 of block 1 is not a number: 'x'"),
     ("OK00,Lv,1e999", "sample 1 of block 1 is out of range: '1e999'"),
     ([block(), "OK00,Lv,100,nan,100"], "sample 2 of block 2 is not a number: 'nan'"),
     ([block(), b"OK00,Lv,100,10\x1a0,100"], "sample 2 of block 2 is not a number: '10\\x1a0'")],
)
def test_a_sample_that_is_no_number_fails_the_measurement(
    device: ktVorel2, sim: SimulatedInstrument, blocks: str | list[str | bytes | None], message: str
) -> None:
    sim.script(scripted_exchange(blocks=blocks))
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(4, result) is False
    assert result.ErrorCode == message
    assert result.JEITA == 0 and result.FreqResultLen == 0
    assert block_commands(sim.transcript())[-1] == ("WDR,1,0" if isinstance(blocks, str) else "WDR,2,0")


def test_a_spectrum_without_a_weighted_level_gives_no_jeita_value(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # From 70 Hz to 80 Hz: every level lies above 65 Hz, where nothing is weighted. (Each block
    # differs from the one before: a repeated one is confirmed.)
    sim.script(scripted_exchange(acs="OK00,70.00,80.00,10.00", blocks=[block([100.0 + k] * 64) for k in range(4)]))
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(10, result) is False
    assert result.ErrorCode == "The spectrum holds no level at or below 65 Hz to weight: no JEITA value!"
    assert result.JEITA == 0 and result.FreqResultLen == 0
    assert sim.transcript() == ["ACS,10.00,8", "MES,1", "WDR,1,0", "WDR,2,0", "WDR,3,0", "WDR,4,0", "MDS,0"]


def test_block_tokens_lose_one_trailing_full_stop(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(scripted_exchange(acs="OK00,1.00,20.00,1.00", blocks="OK00,Lv,12.5,13.,14,13.,"))
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(4, result) is True, result.ErrorCode
    # 4 blocks of 4 samples: bins 1 .. 7 at 1 Hz, from 1 Hz up to 7 Hz.
    assert result.FreqResultLen == 7
    assert result.FreqStop == 7.0


@pytest.mark.parametrize(
    ("acs", "blocks", "message"),
    [
        ("OK00,0.42,70.00,0.07", "OK00,Lv,", "Too few samples for a JEITA spectrum: 0 received, at least 4 needed!"),
        ("OK00,0.42,70.00,-0.07", None, "The instrument reported no usable frequency interval!"),
        ("OK00,0.42,70.00,0", None, "The instrument reported no usable frequency interval!"),
    ],
)
def test_what_cannot_be_evaluated_fails_with_a_message(
    device: ktVorel2, sim: SimulatedInstrument, acs: str, blocks: str | None, message: str
) -> None:
    sim.script(scripted_exchange(acs=acs, blocks=blocks))
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(10, result) is False
    assert result.ErrorCode == message
    assert result.FreqResultLen == 0


def test_sample_counts_that_are_not_powers_of_two_are_evaluated(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # 4 blocks of 50 samples of a 30 Hz tone at 200 Hz: bins 1 Hz apart, 30 Hz is bin 30.
    t = np.arange(200) / 200.0
    samples = 100 + 10 * np.sin(2 * np.pi * 30 * t)
    blocks = [block(list(samples[i : i + 50])) for i in range(0, 200, 50)]
    sim.script(scripted_exchange(acs="OK00,6.00,70.00,1.00", blocks=blocks))
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(4, result) is True, result.ErrorCode
    assert result.JEITA == pytest.approx(20 * math.log10(0.1) - HALF_POWER_DB + WEIGHT_30_HZ, abs=0.05)
    assert result.FreqResult[24] == result.JEITA  # 6 Hz + 24 * 1 Hz
    # Bins 6 .. 70 Hz were reported; the spectrum stops at 65 Hz.
    assert result.FreqResultLen == 60
    assert result.FreqStop == 65.0


# ---------------------------------------------------------------------------
# Against the display model


def test_full_resolution_spectrum_of_the_simulated_display(device: ktVorel2, sim: SimulatedInstrument) -> None:
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(0.07, result) is True, result.ErrorCode
    transcript = sim.transcript()
    assert transcript[:2] == ["ACS,0.07,15", "MES,1"] and len(block_commands(transcript)) == 512
    assert result.FreqStart == np.float32(0.42)
    # From 0.42 Hz in steps of 0.07 Hz while at most 65.005 Hz: 923 entries, the last at 64.96 Hz.
    assert result.FreqResultLen == 923
    assert result.FreqStop == pytest.approx(64.96, abs=1e-5)
    assert len(result.FreqResult) == 923
    assert result.JEITA == max(result.FreqResult)


def test_jeita_value_of_a_30_hz_flicker(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(flicker_noise=0.0)
    result = JEITAResult()
    # 0.1 Hz: 16384 samples at 1638.4 Hz, so 30 Hz lies on bin 300.
    assert device.MeasureJEITAByFreqResolution(0.1, result) is True, result.ErrorCode
    assert result.JEITA == pytest.approx(20 * math.log10(12 / 120) - HALF_POWER_DB + WEIGHT_30_HZ, abs=0.01)
    peak = int(np.argmax(result.FreqResult))
    assert result.FreqStart + peak * result.FreqInterval == pytest.approx(30.0, abs=1e-3)
    assert result.FreqResultLen == 645  # 0.6 Hz .. 65.0 Hz


def test_an_old_message_stays_after_a_success(device: ktVorel2, sim: SimulatedInstrument) -> None:
    result = JEITAResult()
    assert device.MeasureJEITAByFreqResolution(20, result) is False
    assert device.MeasureJEITAByFreqResolution(10, result) is True
    assert result.ErrorCode == "FreqResolution 20.000000 is not supported!"


def test_measurement_selects_the_mode_in_force_again(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(measure_mode=3)
    assert device.GetMeasureMode() == (True, 3)
    sim.clear_transcript()
    assert device.MeasureJEITAByFreqResolution(1, JEITAResult()) is True
    assert [c for c in sim.transcript() if c.startswith(("MDS", "STR"))] == ["MDS,3"]
    assert sim.settings()["measure_mode"] == 3


@pytest.mark.parametrize("operation", ["jeita", "chunked-waveform", "jeita-in-an-unknown-mode"])
def test_a_spot_measurement_works_after_a_capture_set_up(sim: SimulatedInstrument, operation: str) -> None:
    import vorel2

    sim.configure(measure_mode=11 if operation == "chunked-waveform" else 7)
    with vorel2.Meter(sim.path) as meter:
        if operation != "jeita-in-an-unknown-mode":
            assert meter.mode in (7, 11)  # the host knows the mode
        if operation == "chunked-waveform":
            meter.waveform(128)
            meter.mode = 7
        else:
            meter.jeita(10.0)
        reading = meter.measure()
    assert reading.mode == 7 and reading.X is not None and reading.X > 0
    assert "MDS,0" not in sim.transcript()


def test_a_spot_measurement_works_after_the_support_probe(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.SetMeasureMode(7)
    assert device.IsJEITAFreqResolutionSupported() is True
    record = device.Measure()
    assert record.bRet is True and record.X > 0, record.ErrorCode


# ---------------------------------------------------------------------------
# IsJEITAFreqResolutionSupported


@pytest.mark.parametrize(
    ("rules", "settings", "expected"),
    [
        ([], {}, True),
        ([], {"jeita_supported": False}, False),
        ([Rule(command="ACS,0.07,15", reply="OK00,0.50,70.00,0.07")], {}, False),
        ([Rule(command="ACS,0.07,15", reply="OK04,0.42")], {}, False),
        ([Rule(command="ACS,0.07,15", reply="  OK00,0.42")], {}, True),
    ],
)
def test_support_probe(
    device: ktVorel2, sim: SimulatedInstrument, rules: list[Rule], settings: dict[str, object], expected: bool
) -> None:
    sim.configure(**settings)
    sim.script(rules)
    assert device.IsJEITAFreqResolutionSupported() is expected
    # Unless it was refused, the probe set JEITA up: the spot measurement is selected again.
    refused = not sim.settings()["jeita_supported"] or any("OK00" not in str(rule.reply) for rule in rules)
    assert sim.transcript() == ["ACS,0.07,15"] + ([] if refused else ["MDS,0"])


def test_support_probe_without_a_link() -> None:
    assert ktVorel2().IsJEITAFreqResolutionSupported() is False
    assert ktVorel2().MeasureJEITAByFreqResolution(0.07, JEITAResult()) is False
