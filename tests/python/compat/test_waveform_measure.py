"""MeasureWaveForm and MeasureWaveformWithxyLv against the simulated instrument."""

from __future__ import annotations

import math

import numpy as np
import pytest

from pyVOREL2_cpp import WaveformData, WaveformFlickerData, WaveformLvData, WaveformxyLvData, ktVorel2
from support import lv_record, xy_record
from vorel2.sim import Rule, SimulatedInstrument

HALF_POWER_DB = 10 * math.log10(2)




def assert_reset_only(record: WaveformData | WaveformxyLvData, message: str) -> None:
    assert record.ErrorCode == message
    assert record.Lv_max == -1e9
    assert record.Lv_min == 1e9
    assert record.flicker_max == 0


def single_reply_script(reply: str, mode: str = "OK00,0") -> list[Rule]:
    """The single-reply capture: mode query, probe answered "OK00", display mode 8, "JAA"."""
    return [
        Rule(command="STR,0", reply=mode),
        Rule(command="WDR", reply="OK00"),
        Rule(command="MDS,8", reply="OK00"),
        Rule(pattern=r"JAA,\d+,\d+", reply=reply),
    ]


# ---------------------------------------------------------------------------
# MeasureWaveForm: arguments and records


@pytest.mark.parametrize(
    ("count", "step", "arrays"),
    [(0, 1, True), (-5, 1, True), (64, 0, True), (64, -1, True), (64, 1, False)],
)
def test_invalid_input_sends_nothing(
    device: ktVorel2, sim: SimulatedInstrument, count: int, step: int, arrays: bool
) -> None:
    record = lv_record() if arrays else WaveformData()
    assert device.MeasureWaveForm(count, step, record) is False
    assert_reset_only(record, "Invalide input data!")
    assert sim.transcript() == []


@pytest.mark.parametrize("missing", ["LvDatas", "FlickerDatas"])
def test_a_missing_array_is_invalid_input(device: ktVorel2, sim: SimulatedInstrument, missing: str) -> None:
    record = WaveformData()
    if missing != "LvDatas":
        record.LvDatas = [WaveformLvData()]
    if missing != "FlickerDatas":
        record.FlickerDatas = [WaveformFlickerData()]
    assert device.MeasureWaveForm(64, 1, record) is False
    assert record.ErrorCode == "Invalide input data!"
    assert sim.transcript() == []


def test_none_in_place_of_a_record_returns_false(device: ktVorel2, sim: SimulatedInstrument) -> None:
    assert device.MeasureWaveForm(64, 1, None) is False
    assert device.MeasureWaveformWithxyLv(64, 1, None) is False
    assert sim.transcript() == []


# ---------------------------------------------------------------------------
# MeasureWaveForm: which capture


@pytest.mark.parametrize(
    ("mode", "probe", "expected"),
    [
        ("OK00,11", None, ["STR,0", "WCS,0,0,12,1,1"]),  # then the chunks, and "MDS,11"
        ("OK00,0", "ER76", ["STR,0", "WDR", "WCS,0,0,12,1,1"]),  # then the chunks, and "MDS,0"
        ("OK00,3", "OK00", ["STR,0", "WDR", "MDS,8", "JAA,4096,1", "MDS,3"]),
        ("OK00,3", "ER10", ["STR,0", "WDR", "MDS,8", "JAA,4096,1", "MDS,3"]),
        ("ER10", None, ["STR,0", "MDS,8", "JAA,4096,1", "MDS,0"]),  # query failed: no probe, back to 0
    ],
    ids=["mode-11", "probe-ER76", "probe-OK00", "probe-other-error", "query-failed"],
)
def test_mode_and_probe_choose_the_capture(
    device: ktVorel2, sim: SimulatedInstrument, mode: str, probe: str | None, expected: list[str]
) -> None:
    rules = [Rule(command="STR,0", reply=mode)]
    if probe is not None:
        rules.append(Rule(command="WDR", reply=probe))
    sim.script(rules)
    record = lv_record()
    assert device.MeasureWaveForm(4096, 1, record) is True, record.ErrorCode
    transcript = sim.transcript()
    assert transcript[: len(expected)] == expected
    if "WCS,0,0,12,1,1" in expected:
        # The mode read first is selected again: that ends the capture set-up.
        assert transcript[len(expected):] == (["FCS,2,0", "MMS,2", "MES,1", "WDR,0"] + [f"WDR,{k}" for k in range(1, 65)]
                                              + [f"MDS,{mode.split(',')[1]}"])
    else:
        assert transcript == expected
    assert sim.unused_rules() == []


# ---------------------------------------------------------------------------
# MeasureWaveForm: the chunked capture


def test_chunked_capture_reads_one_chunk_per_64_requested_samples(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(measure_mode=11)
    record = lv_record()
    assert device.MeasureWaveForm(5000, 1, record) is True, record.ErrorCode
    transcript = sim.transcript()
    assert transcript[:6] == ["STR,0", "WCS,0,0,12,1,1", "FCS,2,0", "MMS,2", "MES,1", "WDR,0"]
    assert transcript[6:] == [f"WDR,{k}" for k in range(1, 79)] + ["MDS,11"]
    assert record.lvLen == 78 * 64 == 4992
    # 4992 samples are not a power of two: all of them are analysed all the same.
    lv = np.array([item.Lv for item in record.LvDatas])
    assert record.Lv_ave == pytest.approx(lv.mean(), rel=1e-6)
    assert record.Lv_max == lv.max() and record.Lv_min == lv.min()
    assert record.freq == pytest.approx(30.0, abs=0.5 * 3000 / 4992)
    assert record.flicker_max == pytest.approx(20 * math.log10(12 / 120) - HALF_POWER_DB, abs=0.3)
    # The settings of the capture stay in force; the host's mode is what it read.
    assert device.GetMeasureMode() == (True, 11)
    assert record.ErrorCode == ""


def test_chunked_sample_times_and_spectrum_use_the_real_rate(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(measure_mode=11)
    record = lv_record()
    assert device.MeasureWaveForm(4096, 7, record) is True, record.ErrorCode
    assert sim.transcript()[1] == "WCS,0,0,12,7,1"
    times = [item.time for item in record.LvDatas]
    assert times[:3] == [0.0, np.float32(7 / 3000), np.float32(14 / 3000)]
    assert times[-1] == np.float32(4095 * 7 / 3000)
    rate = 3000 / 7  # 428.571... Hz, not 428
    spectrum = record.FlickerDatas
    assert spectrum[0].freq == np.float32(rate / 4096)
    assert spectrum[-1].freq <= 200.0 < (len(spectrum) + 1) * rate / 4096
    assert record.flickerLen == len(spectrum) == math.floor(200 / (rate / 4096))


def test_below_64_samples_no_chunk_is_read(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(measure_mode=11)
    record = lv_record()
    assert device.MeasureWaveForm(63, 1, record) is False
    assert sim.transcript() == ["STR,0", "WCS,0,0,5,1,1", "FCS,2,0", "MMS,2", "MES,1", "WDR,0", "MDS,11"]
    assert_reset_only(record, "No samples received!")
    assert record.lvLen == 8192  # untouched


@pytest.mark.parametrize(
    ("failing", "message"),
    [
        ("WCS,0,0,8,1,1", "Send WCS cmd failed!"),
        ("FCS,2,0", "Set factory mode failed!"),
        ("MMS,2", "Send MMS cmd failed!"),
        ("MES,1", "Sampling measure is failed!"),
        ("WDR,2", "Send WDR cmd failed!"),
    ],
)
def test_chunked_capture_failures(device: ktVorel2, sim: SimulatedInstrument, failing: str, message: str) -> None:
    sim.configure(measure_mode=11)
    sim.script([Rule(command=failing, reply="ER10")])
    record = lv_record()
    assert device.MeasureWaveForm(256, 1, record) is False
    assert_reset_only(record, message)
    assert sim.transcript()[-2:] == [failing, "MDS,11"]
    assert record.lvLen == 8192


def filled(tail: str, before: int) -> str:
    """A chunk reply of `before` samples of 9, then `tail`."""
    return "OK00,Lv," + "9," * before + tail


@pytest.mark.parametrize(
    ("chunk", "expected"),
    [
        (filled("1.5,2.5.,3", 61), [1.5, 2.5, 3.0]),  # one trailing full stop dropped
        (filled("1,2,", 62), [1.0, 2.0]),  # no piece after a final comma
        (filled(" 4 ,5", 62), [4.0, 5.0]),  # spaces around a number
    ],
)
def test_chunk_tokens(device: ktVorel2, sim: SimulatedInstrument, chunk: str, expected: list[float]) -> None:
    sim.script([Rule(command="STR,0", reply="OK00,11"), Rule(command="WDR,1", reply=chunk)])
    record = lv_record()
    assert device.MeasureWaveForm(64, 1, record) is True, record.ErrorCode
    assert [item.Lv for item in record.LvDatas][-len(expected):] == expected


@pytest.mark.parametrize(
    ("replies", "message"),
    [(["OK00,Lv,"], "chunk 1 holds 0 samples, not 64"),
     ([filled("1", 62)], "chunk 1 holds 63 samples, not 64"),
     ([filled("1", 63), filled("1,2", 63)], "chunk 2 holds 65 samples, not 64")],
    ids=["empty", "one-short", "second-one-over"],
)
def test_a_chunk_of_another_count_fails_naming_it(device: ktVorel2, sim: SimulatedInstrument, replies: list[str],
                                                 message: str) -> None:
    sim.script([Rule(command="STR,0", reply="OK00,11")]
               + [Rule(command=f"WDR,{k}", reply=reply) for k, reply in enumerate(replies, start=1)])
    record = lv_record()
    assert device.MeasureWaveForm(64 * len(replies), 1, record) is False
    assert_reset_only(record, message)
    assert sim.transcript()[-1] == "MDS,11"


@pytest.mark.parametrize(
    ("chunk", "message"),
    [("OK00,Lv,1,,2", "sample 2 is not a number: ''"),
     ("OK00,Lv,1,.", "sample 2 is not a number: ''"),
     ("OK00,Lv,abc", "sample 1 is not a number: 'abc'"),
     ("OK00,Lv,1, 4x,5", "sample 2 is not a number: ' 4x'"),
     ("OK00,Lv,1,nan", "sample 2 is not a number: 'nan'"),
     ("OK00,Lv,1e99", "sample 1 is out of range: '1e99'")],
    ids=["empty-piece", "only-a-full-stop", "no-number", "letter-after-the-number", "nan", "beyond-float"],
)
def test_chunk_tokens_that_are_no_number_fail(
    device: ktVorel2, sim: SimulatedInstrument, chunk: str, message: str
) -> None:
    count = len(chunk.removeprefix("OK00,Lv,").split(","))
    chunk += ",9" * (64 - count)  # a whole chunk
    sim.script([Rule(command="STR,0", reply="OK00,11"), Rule(command="WDR,1", reply=chunk)])
    record = lv_record()
    assert device.MeasureWaveForm(64, 1, record) is False
    assert_reset_only(record, message)
    assert record.lvLen == 8192, "nothing was written"


# ---------------------------------------------------------------------------
# MeasureWaveForm: the single-reply capture


def test_single_reply_statistics_are_over_the_samples_received(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(single_reply_script("OK00,JAA:Lv,10,20,30,40"))
    record = lv_record()
    assert device.MeasureWaveForm(8, 2, record) is True, record.ErrorCode
    assert sim.transcript() == ["STR,0", "WDR", "MDS,8", "JAA,8,2", "MDS,0"]
    assert record.lvLen == 4
    assert record.Lv_ave == 25.0  # 100 / 4 samples received, not / 8 requested
    assert (record.Lv_max, record.Lv_min) == (40.0, 10.0)
    assert [item.time for item in record.LvDatas] == [np.float32(i * 2 / 3072) for i in range(4)]
    assert [item.weightedLv for item in record.LvDatas] == [0.0] * 4  # too short to weight
    # Four samples: one bin, at 384 Hz, beyond the spectrum's 200 Hz.
    assert record.flickerLen == 0
    assert record.ErrorCode == ""


@pytest.mark.parametrize(
    ("reply", "expected"),
    [
        ("OK00,JAA:Lv,1,2,3,4", [1, 2, 3, 4]),  # data from the 13th character when "JAA:" is there
        ("OK00,Lv,1,2,3,4", [1, 2, 3, 4]),  # otherwise from the 9th
        ("OK04,WF,5,6.,7,8", [5, 6, 7, 8]),  # "OK" anywhere passes
    ],
)
def test_single_reply_data_offset(device: ktVorel2, sim: SimulatedInstrument, reply: str, expected: list[float]) -> None:
    sim.script(single_reply_script(reply))
    record = lv_record()
    assert device.MeasureWaveForm(4, 1, record) is True, record.ErrorCode
    assert [item.Lv for item in record.LvDatas] == expected


def test_fewer_than_four_samples_give_an_empty_spectrum_and_say_why(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(single_reply_script("OK00,JAA:Lv,10,20,30"))
    record = lv_record()
    record.freq = 5.0
    assert device.MeasureWaveForm(3, 1, record) is True
    assert record.lvLen == 3
    assert record.flickerLen == 0 and record.flicker_max == 0 and record.freq == 0
    assert record.ErrorCode == "Too few samples for a flicker spectrum: 3 received, at least 4 needed!"


def test_a_record_made_with_empty_lists_takes_one_sample(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(single_reply_script("OK00,JAA:Lv,42"))
    record = WaveformData()
    record.LvDatas = []
    record.FlickerDatas = []
    assert device.MeasureWaveForm(1, 1, record) is True
    assert [item.Lv for item in record.LvDatas] == [42.0]


def test_no_sample_at_all_fails(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(single_reply_script("OK00,JAA:Lv,"))
    record = lv_record()
    assert device.MeasureWaveForm(16, 1, record) is False
    assert_reset_only(record, "No samples received!")
    assert sim.transcript()[-1] == "MDS,0"


def test_display_mode_refused(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="STR,0", reply="OK00,2"), Rule(command="WDR", reply="OK00"), Rule(command="MDS,8", reply="ER10")])
    record = lv_record()
    assert device.MeasureWaveForm(16, 1, record) is False
    assert_reset_only(record, "Set display mode failed!")
    assert sim.transcript() == ["STR,0", "WDR", "MDS,8"]
    assert device.GetMeasureMode() == (True, 2)


@pytest.mark.parametrize(
    ("reply", "message"),
    [
        ("ER10", "Sampling measure is failed!"),
        ("OK00,JAA:", "JAA reply of 9 characters holds no data: 'OK00,JAA:'"),  # shorter than its data offset
        ("OK00,JAA:Lv,1,x,3", "sample 2 is not a number: 'x'"),
        ("OK00,JAA:Lv,1,2,nan,4", "sample 3 is not a number: 'nan'"),
        ("OK00,JAA:Lv,1,2,1e39,4", "sample 3 is out of range: '1e39'"),
        ("OK00,JAA:Lv,3e38,3e38,3e38,3e38", "The mean luminance of the samples is not a finite number!"),
    ],
)
def test_display_mode_is_set_back_on_every_path(
    device: ktVorel2, sim: SimulatedInstrument, reply: str, message: str
) -> None:
    sim.configure(measure_mode=5)
    sim.script([Rule(pattern=r"JAA,\d+,\d+", reply=reply)])
    record = lv_record()
    assert device.MeasureWaveForm(16, 1, record) is False
    assert_reset_only(record, message)
    assert record.lvLen == 8192, "nothing was written"
    assert sim.transcript() == ["STR,0", "WDR", "MDS,8", "JAA,16,1", "MDS,5"]
    assert sim.settings()["measure_mode"] == 5
    assert device.GetMeasureMode() == (True, 5)


def test_capacity_of_the_arrays_is_checked_first(device: ktVorel2, sim: SimulatedInstrument) -> None:
    record = lv_record(samples=100)
    assert device.MeasureWaveForm(4096, 1, record) is False
    assert_reset_only(record, "LvDatas holds 100 entries; 4096 are needed!")
    assert record.lvLen == 100
    record = lv_record(spectrum=10)
    assert device.MeasureWaveForm(4096, 1, record) is False
    # Bins every 0.75 Hz up to 200 Hz.
    assert_reset_only(record, "FlickerDatas holds 10 entries; 266 are needed!")


def test_an_old_message_stays_after_a_success(device: ktVorel2, sim: SimulatedInstrument) -> None:
    record = lv_record()
    assert device.MeasureWaveForm(0, 1, record) is False
    assert device.MeasureWaveForm(1024, 1, record) is True
    assert record.ErrorCode == "Invalide input data!"


# ---------------------------------------------------------------------------
# MeasureWaveForm against the display model


def test_flicker_and_weighting_of_the_simulated_display(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(flicker_depth=(0.1, 0.0, 0.025), flicker_noise=0.0)  # 30 Hz and 90 Hz
    record = lv_record()
    assert device.MeasureWaveForm(4096, 1, record) is True
    assert sim.transcript() == ["STR,0", "WDR", "MDS,8", "JAA,4096,1", "MDS,0"]
    # 30 Hz is bin 40 of 4096 samples at 3072 Hz: reported on it, not half a hertz away.
    assert record.freq == pytest.approx(30.0, abs=0.01)
    assert record.flicker_max == pytest.approx(20 * math.log10(12 / 120) - HALF_POWER_DB, abs=1e-3)
    assert record.flickerLen == 266
    assert record.Lv_ave == pytest.approx(120.0, abs=1e-3)

    lv = np.array([item.Lv for item in record.LvDatas], dtype=float)
    weighted = np.array([item.weightedLv for item in record.LvDatas], dtype=float)

    def amplitude(signal: np.ndarray, freq: float) -> float:
        return float(2 * abs(np.fft.rfft(signal)[round(freq * 4096 / 3072)]) / 4096)

    assert weighted.mean() == pytest.approx(lv.mean(), rel=1e-5)  # the mean passes
    # 30 Hz is scaled by 0.5 * 10^(-3/10); 90 Hz, above 65 Hz, is removed.
    assert amplitude(weighted, 30) == pytest.approx(12 * 0.5 * 10 ** (-0.3), rel=1e-3)
    assert amplitude(weighted, 90) == pytest.approx(0, abs=1e-3)
    assert amplitude(lv, 90) == pytest.approx(3, rel=1e-3)


def test_a_constant_display_passes_the_weighting_unchanged(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(flicker_depth=(), flicker_noise=0.0, shown_colour=(0.3127, 0.3290, 80.0))
    record = lv_record()
    assert device.MeasureWaveForm(4096, 1, record) is True
    for item in record.LvDatas:
        assert item.weightedLv == pytest.approx(item.Lv, rel=1e-6)


@pytest.mark.parametrize("count", [64, 99])
def test_short_or_odd_waveforms_are_not_weighted(device: ktVorel2, sim: SimulatedInstrument, count: int) -> None:
    record = lv_record()
    assert device.MeasureWaveForm(count, 1, record) is True
    assert record.lvLen == count
    assert all(item.weightedLv == 0 for item in record.LvDatas[:count])


def test_numbers_do_not_follow_a_decimal_comma_locale(
    device: ktVorel2, sim: SimulatedInstrument, decimal_comma: None
) -> None:
    sim.script(single_reply_script("OK00,JAA:Lv,10.5,20.25,30.5,40.75"))
    record = lv_record()
    assert device.MeasureWaveForm(4, 1, record) is True
    assert [item.Lv for item in record.LvDatas] == [10.5, 20.25, 30.5, 40.75]
    assert repr(record.LvDatas[0]) == "<WaveformLvData time=0.000000 Lv=10.500000 weightedLv=0.000000>"


# ---------------------------------------------------------------------------
# MeasureWaveformWithxyLv


@pytest.mark.parametrize(("count", "step", "arrays"), [(0, 1, True), (16, -1, True), (16, 1, False)])
def test_xy_invalid_input_sends_nothing(
    device: ktVorel2, sim: SimulatedInstrument, count: int, step: int, arrays: bool
) -> None:
    record = xy_record() if arrays else WaveformxyLvData()
    assert device.MeasureWaveformWithxyLv(count, step, record) is False
    assert_reset_only(record, "Invalid input data!")
    assert sim.transcript() == []


def xy_script(reply: str, mode: str = "OK00,4") -> list[Rule]:
    return [
        Rule(command="STR,0", reply=mode),
        Rule(command="MDS,8", reply="OK00"),
        Rule(pattern=r"JWA,\d+,\d+", reply=reply),
    ]


def test_xy_samples_and_statistics(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(xy_script("OK00,JW,1,2,3;4,5,6;7,8,9;0,0,0;"))
    record = xy_record()
    assert device.MeasureWaveformWithxyLv(4, 1, record) is True, record.ErrorCode
    assert sim.transcript() == ["STR,0", "MDS,8", "JWA,4,1", "MDS,4"]
    assert record.sampleLen == 4
    rows = [(s.time, s.x, s.y, s.Lv, s.X, s.Y, s.Z) for s in record.Samples]
    f = np.float32
    assert rows == [
        (0.0, f(1 / 6), f(1 / 3), 2, 1, 2, 3),
        (f(1 / 3072), f(4 / 15), f(1 / 3), 5, 4, 5, 6),
        (f(2 / 3072), f(7 / 24), f(1 / 3), 8, 7, 8, 9),
        (f(3 / 3072), 0, 0, 0, 0, 0, 0),
    ]
    assert (record.Lv_max, record.Lv_min, record.Lv_ave) == (8, 0, 3.75)


def test_xy_empty_pieces_and_extra_values(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(xy_script("OK00,JW,;1,,2,3,99;;-1,-2,-3"))
    record = xy_record()
    assert device.MeasureWaveformWithxyLv(2, 3, record) is True, record.ErrorCode
    first, second = record.Samples
    assert (first.X, first.Y, first.Z, first.x) == (1, 2, 3, np.float32(1 / 6))
    assert (second.x, second.y, second.Lv) == (0, 0, -2)  # X + Y + Z not positive
    assert second.time == np.float32(3 / 3072)


@pytest.mark.parametrize(
    ("reply", "message"),
    [
        ("ER10", "JWA sampling measure failed!"),
        ("OK00,JW,", "Invalid JWA response!"),  # eight characters
        ("OK00,JW,5", "Invalid XYZ data format!"),  # nine: one value
        ("OK00,JW,1,2,3;4,5;7,8,9", "Invalid XYZ data format!"),
        ("OK00,JW,;;", "No samples received!"),
    ],
)
def test_xy_failures_set_the_display_mode_back(
    device: ktVorel2, sim: SimulatedInstrument, reply: str, message: str
) -> None:
    sim.script(xy_script(reply))
    record = xy_record()
    assert device.MeasureWaveformWithxyLv(4, 1, record) is False
    assert_reset_only(record, message)
    assert record.sampleLen == 8192, "nothing of the capture was written"
    assert sim.transcript() == ["STR,0", "MDS,8", "JWA,4,1", "MDS,4"]


@pytest.mark.parametrize(
    ("reply", "message"),
    [("OK00,JW,1,2,3;4,five,6;", "Y of sample 2 is not a number: 'five'"),
     ("OK00,JW,1,2,3;4,5,6,x;", "field 4 of sample 2 is not a number: 'x'"),
     ("OK00,JW,1e39,2,3;4,5,6;", "X of sample 1 is out of range: '1e39'"),
     ("OK00,JW,1,2,3;4,5,nan;", "Z of sample 2 is not a number: 'nan'")],
)
def test_xy_a_value_that_is_no_number_fails_after_the_set_back(device: ktVorel2, sim: SimulatedInstrument,
                                                               reply: str, message: str) -> None:
    sim.configure(measure_mode=6)
    sim.script([Rule(pattern=r"JWA,\d+,\d+", reply=reply)])
    record = xy_record()
    assert device.MeasureWaveformWithxyLv(2, 1, record) is False
    assert_reset_only(record, message)
    assert record.sampleLen == 8192, "nothing of the capture was written"
    assert sim.transcript() == ["STR,0", "MDS,8", "JWA,2,1", "MDS,6"]
    assert device.GetMeasureMode() == (True, 6)


@pytest.mark.parametrize("capture", ["MeasureWaveForm", "MeasureWaveformWithxyLv"])
def test_a_mode_reply_that_cannot_be_read_stops_the_capture(device: ktVorel2, sim: SimulatedInstrument,
                                                            capture: str) -> None:
    sim.script([Rule(command="STR,0", reply="OK00,8x")])
    record = lv_record() if capture == "MeasureWaveForm" else xy_record()
    assert getattr(device, capture)(16, 1, record) is False
    assert_reset_only(record, "measurement mode is not a number: '8x'")
    assert sim.transcript() == ["STR,0"]


def test_xy_display_mode_refused(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="MDS,8", reply="ER10")])
    record = xy_record()
    assert device.MeasureWaveformWithxyLv(4, 1, record) is False
    assert_reset_only(record, "Set display mode failed!")
    assert sim.transcript() == ["STR,0", "MDS,8"]


def test_xy_mode_query_failing_sets_back_mode_0(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(measure_mode=7)
    sim.script([Rule(command="STR,0", reply="ER10")])
    assert device.MeasureWaveformWithxyLv(16, 1, xy_record()) is True
    assert sim.transcript() == ["STR,0", "MDS,8", "JWA,16,1", "MDS,0"]
    assert sim.settings()["measure_mode"] == 0


def test_xy_capacity_is_checked(device: ktVorel2, sim: SimulatedInstrument) -> None:
    record = xy_record(samples=10)
    assert device.MeasureWaveformWithxyLv(1024, 1, record) is False
    assert_reset_only(record, "Samples holds 10 entries; 1024 are needed!")
    assert sim.transcript()[-1] == "MDS,0"


def test_xy_against_the_simulated_display(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(flicker_noise=0.0, shown_colour=(0.64, 0.33, 120.0))
    record = xy_record()
    assert device.MeasureWaveformWithxyLv(2048, 5, record) is True, record.ErrorCode
    rate = 3072 / 5  # 614.4 Hz, not 614
    samples = record.Samples
    assert all(s.x == pytest.approx(0.64, abs=1e-4) and s.y == pytest.approx(0.33, abs=1e-4) for s in samples)
    assert samples[1].time == np.float32(5 / 3072)
    assert record.FlickerDatas[0].freq == np.float32(rate / 2048)
    assert record.freq == pytest.approx(30.0, abs=0.5 * rate / 2048)
    assert record.Lv_ave == pytest.approx(np.mean([s.Lv for s in samples]), rel=1e-6)
    assert device.GetMeasureMode() == (True, 0)
