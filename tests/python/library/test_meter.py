"""vorel2.Meter against the simulated instrument: what each operation returns, what each kind of
failure raises, the limits checked before anything is sent, threads, cancel and progress."""

from __future__ import annotations

import csv
import errno
import math
import re
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import numpy as np
import pytest

import vorel2
from vorel2 import _native
from vorel2.exceptions import STATUS_MEANINGS
from vorel2.readings import QUANTITIES
from vorel2.sim import DEFAULT_IDENTIFIER, InstrumentModel, Rule, SimulatedInstrument

Operation = Callable[[vorel2.Meter], object]

CONTEXT_READS = ["RPR", "STR,3", "CMR,11", "STR,1", "STR,7", "RPR"]
"""What the first result of a meter reads for its context: identifier, channel, sync, speed. (The
simulated instrument answers the speed "OK00,0" as it answered the sync: an answer that repeats
the one before it is taken once the identifier's answer follows it.)"""

WAIT = 15.0
"""Seconds a test waits for another thread to reach a point before it gives up."""


def wait_for(condition: Callable[[], bool], what: str) -> None:
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.01)


class Runner(threading.Thread):
    """Runs one operation in a thread of its own, keeping its result or what it raised."""

    def __init__(self, operation: Callable[[], object]) -> None:
        super().__init__(daemon=True)
        self.operation = operation
        self.result: object = None
        self.raised: BaseException | None = None

    def run(self) -> None:
        try:
            self.result = self.operation()
        except BaseException as exc:
            self.raised = exc

    def outcome(self) -> object:
        self.join(WAIT)
        assert not self.is_alive(), "the operation did not end"
        return self.raised if self.raised is not None else self.result


# ---------------------------------------------------------------------------
# Spot measurements


ALL = set(QUANTITIES) - {"flicker", "jeita"}
XYZ = {"x", "y", "Lv", "X", "Y", "Z"}

MODE_CASES = [
    pytest.param(0, {}, XYZ, id="mode-0"),
    pytest.param(1, {}, ALL, id="mode-1-full"),
    pytest.param(1, {"tcp_fields": 5}, {"tcp", "duv", "Lv"}, id="mode-1-short"),
    pytest.param(6, {}, {"flicker"}, id="mode-6"),
    pytest.param(7, {}, XYZ, id="mode-7"),
    pytest.param(8, {}, {"jeita"}, id="mode-8"),
]


@pytest.mark.parametrize(("mode", "settings", "filled"), MODE_CASES)
def test_measure_fills_what_the_mode_reports_and_none_else(
    meter: vorel2.Meter, sim: SimulatedInstrument, mode: int, settings: dict[str, Any], filled: set[str]
) -> None:
    sim.configure(**settings)
    meter.mode = mode
    m = meter.measure()
    assert m.mode == mode
    assert set(m.quantities) == filled
    for name in QUANTITIES:
        value = getattr(m, name)
        assert (value is None) == (name not in filled), name
        assert value is None or type(value) is float
    if "Lv" in filled:
        assert m.Lv == pytest.approx(120.0, abs=1e-3)
    if "x" in filled:
        assert (m.x, m.y) == pytest.approx((0.3127, 0.3290), abs=1e-4)
    if "tcp" in filled:
        assert m.tcp == pytest.approx(6504, abs=10)
    if mode == 6:
        assert m.flicker == pytest.approx(-23.01)  # the display's 10 % ripple at 30 Hz
    if mode == 8:
        assert m.jeita == pytest.approx(-26.01)  # the same, JEITA-weighted (-3.00 dB at 30 Hz)
    # The sensor selected answers (the JEITA value of mode 8 is read without the selection).
    assert m.sensor == (None if mode == 8 else "inner") and m.note == ""


def test_reading_outside_the_range_is_kept_with_a_note(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    meter.mode = 0
    sim.script([Rule(command="MES,1", reply="OK04,00,I,0.3127,0.3290,6000.0,0.1978,0.4683")])
    m = meter.measure()
    assert m.Lv == pytest.approx(6000.0)
    assert m.note == "Outside of measurement range"


def test_measure_both_gives_inner_and_outer_and_puts_the_selection_back(
    meter: vorel2.Meter, sim: SimulatedInstrument
) -> None:
    meter.mode = 0
    sim.clear_transcript()
    inner, outer = meter.measure_both()
    assert (inner.sensor, outer.sensor) == ("inner", "outer")
    assert inner.Lv == pytest.approx(120.0) and outer.Lv == pytest.approx(118.6)
    assert set(inner.quantities) == set(outer.quantities) == XYZ
    assert sim.transcript() == CONTEXT_READS + ["STR,41", "MAB,2", "MES,1", "MAB,0"]


def test_first_measure_asks_the_mode_and_never_changes_it(sim: SimulatedInstrument) -> None:
    sim.configure(measure_mode=1, sensor=1)
    with vorel2.Meter(sim.path) as m:
        sim.clear_transcript()
        first = m.measure()
        assert sim.transcript() == ["STR,0", *CONTEXT_READS, "STR,41", "MES,1"]
        sim.clear_transcript()
        m.measure()
        # (The same reading as before: taken once the identifier's answer follows it.)
        assert sim.transcript() == ["MES,1", "RPR"], "mode and sensor are known now"
    assert first.mode == 1 and first.tcp == pytest.approx(6455, abs=10)  # the outer sensor's
    assert sim.settings()["measure_mode"] == 1


@pytest.mark.parametrize(
    ("changed_by", "reply_mode", "message"),
    [("raw", 7, None),  # a raw command makes the meter ask again: no failure
     ("instrument", 7, "the instrument answered in mode 7, not 0"),
     ("instrument-sensor", 0, "the instrument answered for the outer sensor, not for the inner sensor")],
)
def test_a_reply_of_another_mode_or_sensor_is_never_read_as_the_believed_one(
    meter: vorel2.Meter, sim: SimulatedInstrument, changed_by: str, reply_mode: int, message: str | None
) -> None:
    meter.mode = 0
    meter.sensor = 0
    if changed_by == "raw":
        meter.raw("MDS,7")
    elif changed_by == "instrument":
        sim.configure(measure_mode=7)  # switched behind the meter's back (a late acknowledgement)
    else:
        sim.configure(sensor=1)
    if message is None:
        assert meter.measure().mode == 7
        return
    with pytest.raises(vorel2.BadReply, match=message):
        meter.measure()
    sim.clear_transcript()
    again = meter.measure()  # the meter forgot what it believed, and asks
    assert sim.transcript()[0] == ("STR,0" if changed_by == "instrument" else "STR,41")
    assert again.mode == reply_mode


@pytest.mark.parametrize("set_back", ["ER10", None], ids=["refused", "unanswered"])
def test_measure_both_with_a_failed_set_back_returns_its_values_with_a_note(
    meter: vorel2.Meter, sim: SimulatedInstrument, set_back: str | None, caplog: pytest.LogCaptureFixture
) -> None:
    meter.mode = 0
    sim.script([Rule(command="MAB,0", reply=set_back)])
    with caplog.at_level("WARNING", logger="vorel2"):
        inner, outer = meter.measure_both()
    why = "answered 'ER10'" if set_back else "timed out"
    note = f"the sensor selection could not be set back to 0 ({why})"
    assert inner.note == outer.note == note and inner.Lv == pytest.approx(120.0)
    assert note in caplog.text
    sim.script(None)
    sim.clear_transcript()
    # The selection is no longer believed: it is asked first, and the instrument left with both
    # sensors is never read as one.
    with pytest.raises(vorel2.BadReply, match="both sensors are selected"):
        meter.measure()
    assert sim.transcript()[-1] == "STR,41"  # after the resynchronisation, when a reply is owed


def test_waveform_with_a_failed_set_back_returns_it_with_a_note(
    meter: vorel2.Meter, sim: SimulatedInstrument, caplog: pytest.LogCaptureFixture
) -> None:
    meter.mode = 1
    sim.script([Rule(command="MDS,1", reply="ER10")])
    with caplog.at_level("WARNING", logger="vorel2"):
        w = meter.waveform(256)
    assert w.note == "the measurement mode could not be set back to 1 (answered 'ER10')"
    assert w.note in caplog.text
    sim.script(None)
    sim.clear_transcript()
    m = meter.measure()  # the mode is asked, never measured as display mode 8
    assert sim.transcript()[0] == "STR,0" and m.mode == 8


def test_measure_both_in_a_mode_without_it_sends_nothing(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    meter.mode = 6
    sim.clear_transcript()
    with pytest.raises(vorel2.Error, match="modes 0, 1 and 7, not in mode 6"):
        meter.measure_both()
    assert sim.transcript() == []


def test_settings_read_back_what_was_set(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    meter.mode = 7
    meter.set_sync(4, "60.00", speed=2)
    meter.sensor = 1
    meter.channel = 5
    meter.averaging = 8
    meter.auxiliary_channels = [2, 3]
    meter.enable_auxiliary_channels()
    assert meter.mode == 7
    assert meter.sync == vorel2.Sync(4, "60.00")
    assert meter.speed == 2
    assert meter.sensor == 1
    assert meter.channel == vorel2.Channel(5, "CH05")
    assert meter.averaging == 8 and sim.settings()["averaging"] == 8
    assert meter.auxiliary_channels == vorel2.AuxiliaryChannels((vorel2.Channel(2, "CH02"),
                                                                 vorel2.Channel(3, "CH03")), True)
    meter.speed = 1  # keeps the synchronisation
    assert (meter.sync.mode, meter.speed) == (4, 1)
    meter.set_sync_frequency("59.94")
    assert meter.sync == vorel2.Sync(4, "59.94")
    meter.enable_auxiliary_channels(False)
    assert meter.auxiliary_channels.enabled is False
    meter.zero_calibrate()
    assert sim.settings()["zero_calibrated"] is True


def test_raw_returns_the_reply_line_unjudged(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    assert meter.raw("RPR") == f"OK00,{DEFAULT_IDENTIFIER}"
    assert meter.raw("XYZ") == "ER02"
    assert sim.transcript() == ["RPR", "XYZ"]


# ---------------------------------------------------------------------------
# Waveforms and JEITA: NumPy arrays


def assert_column(array: object, length: int) -> None:
    assert isinstance(array, np.ndarray)
    assert array.dtype == np.float64 and array.shape == (length,)


@pytest.mark.parametrize(
    ("settings", "samples", "received", "rate"),
    [
        pytest.param({}, 4096, 4096, 3072.0, id="single-reply"),
        pytest.param({"measure_mode": 11}, 5000, 4992, 3000.0, id="chunked"),
    ],
)
def test_waveform_arrays(meter: vorel2.Meter, sim: SimulatedInstrument, settings: dict[str, Any], samples: int,
                         received: int, rate: float) -> None:
    sim.configure(**settings)
    w = meter.waveform(samples)
    for column in (w.t, w.Lv, w.weighted_Lv):
        assert_column(column, received)
    assert len(w) == received
    assert w.t[0] == 0.0 and w.sample_rate == pytest.approx(rate, rel=1e-5)
    bins = len(w.spectrum)
    assert bins > 0
    assert_column(w.spectrum.freq, bins)
    assert_column(w.spectrum.level, bins)
    assert rate / 2 - 2 * rate / received < w.spectrum.freq[-1] < rate / 2  # the whole band
    assert w.peak.freq == pytest.approx(30.0, abs=0.1)
    assert w.peak.level == pytest.approx(-23.0, abs=0.5)  # 12 cd/m² on 120: a 10 % ripple
    assert w.Lv_min < w.Lv_ave < w.Lv_max
    assert w.Lv_ave == pytest.approx(float(np.mean(w.Lv)), rel=1e-5)
    assert w.weighted_Lv.mean() == pytest.approx(w.Lv_ave, rel=1e-3)


def test_single_reply_capture_sets_the_display_mode_back(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    meter.mode = 1
    sim.clear_transcript()
    meter.waveform(256)
    assert sim.transcript() == CONTEXT_READS + ["STR,0", "WDR", "MDS,8", "JAA,256,1", "MDS,1"]
    assert meter.mode == 1


def test_colour_waveform_arrays(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    c = meter.colour_waveform(1024, 2)
    for column in (c.t, c.X, c.Y, c.Z, c.x, c.y, c.Lv):
        assert_column(column, 1024)
    assert c.sample_rate == pytest.approx(1536.0, rel=1e-5)
    assert np.array_equal(c.Lv, c.Y)
    assert float(c.x.mean()) == pytest.approx(0.3127, abs=1e-3)
    assert float(c.y.mean()) == pytest.approx(0.3290, abs=1e-3)
    assert_column(c.spectrum.level, len(c.spectrum.freq))
    assert c.peak.freq == pytest.approx(30.0, abs=0.2)


def test_jeita_arrays(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    j = meter.jeita(1.0)
    bins = len(j.spectrum)
    assert bins > 0
    assert_column(j.spectrum.freq, bins)
    assert_column(j.spectrum.level, bins)
    assert j.resolution == pytest.approx(1.0)
    assert np.allclose(np.diff(j.spectrum.freq), 1.0)
    assert j.spectrum.freq[-1] <= _native.FLICKER_WEIGHT_MAX_FREQ + 1e-6
    assert j.value == pytest.approx(float(j.spectrum.level.max()), abs=1e-3)
    assert j.freq == pytest.approx(30.0)


# ---------------------------------------------------------------------------
# Results: dictionaries, CSV, data frames, repr


def test_waveform_to_csv_and_to_dict(meter: vorel2.Meter, tmp_path: Path) -> None:
    w = meter.waveform(64)
    path = tmp_path / "wave.csv"
    w.to_csv(str(path))
    with open(path, newline="", encoding="utf-8") as file:
        rows = list(csv.reader(line for line in file if not line.startswith("#")))  # the context first
    assert rows[0] == ["t_s", "Lv", "weighted_Lv"]
    assert len(rows) == 65
    # Each value as the shortest text that reads back to its single-precision value.
    assert np.float32([float(v) for v in rows[5]]).tolist() == np.float32([w.t[4], w.Lv[4], w.weighted_Lv[4]]).tolist()
    w.spectrum.to_csv(str(tmp_path / "spectrum.csv"))
    assert (tmp_path / "spectrum.csv").read_text(encoding="utf-8").splitlines()[0] == "freq_Hz,level_dB"
    d = w.to_dict()
    assert w.peak is not None
    assert np.float32(d["Lv"]).tolist() == np.float32(w.Lv).tolist()
    assert np.float32([d["peak"]["freq"], d["peak"]["level"]]).tolist() == np.float32([w.peak.freq, w.peak.level]).tolist()


def test_to_dataframe_without_pandas_says_what_to_install(meter: vorel2.Meter,
                                                          monkeypatch: pytest.MonkeyPatch) -> None:
    w = meter.waveform(64)
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="pip install pandas"):
        w.to_dataframe()


def test_to_dataframe_with_pandas(meter: vorel2.Meter) -> None:
    pd = pytest.importorskip("pandas")
    c = meter.colour_waveform(64)
    frame = c.to_dataframe()
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == ["t_s", "X", "Y", "Z", "x", "y", "Lv"] and len(frame) == 64


@pytest.mark.parametrize(
    ("operation", "pattern"),
    [
        pytest.param(lambda m: m.measure(),
                     r"^Measurement\(mode=0, sensor='inner', x=0\.3127, y=0\.329, Lv=120 cd/m², X=114\.05\d, Y=120, Z=130\.68\d\)$",
                     id="measurement"),
        pytest.param(lambda m: m.measure_both()[1], r"^Measurement\(mode=0, sensor='outer', x=0\.3135, ",
                     id="measurement-outer"),
        pytest.param(lambda m: m.waveform(4096),
                     r"^Waveform\(4096 samples at 3072 Hz, Lv mean 120(\.0\d*)? cd/m², peak 30\.0\d Hz at -23\.\d+ dB\)$",
                     id="waveform"),
        pytest.param(lambda m: m.waveform(4096).spectrum, r"^Spectrum\(2047 bins, 0\.75 to 1535 Hz\)$",
                     id="spectrum"),
        pytest.param(lambda m: m.colour_waveform(256), r"^ColourWaveform\(256 samples at 3072 Hz, ", id="colour"),
        pytest.param(lambda m: m.jeita(1.0), r"^Jeita\(value=-26\.01 dB at 30 Hz, 60 levels\)$", id="jeita"),
        pytest.param(lambda m: m, r"^<vorel2\.Meter '/dev/pts/\d+' open>$", id="meter"),
    ],
)
def test_repr_is_readable(meter: vorel2.Meter, operation: Operation, pattern: str) -> None:
    assert re.match(pattern, repr(operation(meter))), repr(operation(meter))


# ---------------------------------------------------------------------------
# Failures: one exception for each kind


def set_mode(mode: int) -> Operation:
    def run(m: vorel2.Meter) -> None:
        m.mode = mode
    return run


ERROR_CASES = [
    # rule, operation, exception, attributes
    pytest.param(Rule(command="MDS,1", reply="ER10"), set_mode(1), vorel2.Refused,
                 {"status": "ER10", "meaning": STATUS_MEANINGS["ER10"], "command": "MDS,1"}, id="setting-ER10"),
    pytest.param(Rule(command="MES,1", reply="ER97"), lambda m: m.measure(), vorel2.Refused,
                 {"status": "ER97", "meaning": "measurement refused", "command": "MES,1"}, id="measure-ER97"),
    pytest.param(Rule(command="MES,1", reply="OK04"), lambda m: m.measure(), vorel2.Refused,
                 {"status": "OK04", "meaning": STATUS_MEANINGS["OK04"]}, id="measure-OK04-alone"),
    pytest.param(Rule(command="STR,41", reply="ER02"), lambda m: m.sensor, vorel2.Refused,
                 {"status": "ER02", "meaning": "unknown command"}, id="query-ER02"),
    pytest.param(Rule(command="JAA,64,1", reply="ER10"), lambda m: m.waveform(64), vorel2.Refused,
                 {"status": "ER10", "command": "JAA,64,1"}, id="capture-ER10"),
    pytest.param(Rule(pattern=r"ACS,.*", reply="ER02"), lambda m: m.jeita(1.0), vorel2.Refused,
                 {"status": "ER02"}, id="jeita-ER02"),
    pytest.param(Rule(command="MDS,1", reply=None), set_mode(1), vorel2.NoReply, {"command": "MDS,1"},
                 id="silence"),
    pytest.param(Rule(command="MES,1", reply="OK00,00,I,1,2"), lambda m: m.measure(), vorel2.BadReply,
                 {"reply": "OK00,00,I,1,2", "command": "MES,1"}, id="measure-too-few-fields"),
    pytest.param(Rule(command="MES,1", reply="OK00,00,I,nan,0.3,100,0.1,0.4"), lambda m: m.measure(),
                 vorel2.BadReply, {}, id="measure-not-finite"),
    pytest.param(Rule(command="STR,0", reply="OK00,abc"), lambda m: m.mode, vorel2.BadReply, {}, id="mode-letters"),
    pytest.param(Rule(command="RPR", reply="garbage"), lambda m: m.identifier, vorel2.BadReply,
                 {"reply": "garbage", "command": "RPR"}, id="no-status"),
    pytest.param(Rule(command="JAA,64,1", reply="OK00,JAA:Lv,1,2,x"), lambda m: m.waveform(64), vorel2.BadReply,
                 {}, id="sample-letters"),
    pytest.param(Rule(command="JWA,64,1", reply="OK00,JW,1,2;"), lambda m: m.colour_waveform(64), vorel2.BadReply,
                 {"command": "JWA,64,1", "reply": "OK00,JW,1,2;"}, id="colour-sample-short"),
]


@pytest.mark.parametrize(("rule", "operation", "exception", "attributes"), ERROR_CASES)
def test_failure_raises_its_kind(meter: vorel2.Meter, sim: SimulatedInstrument, rule: Rule, operation: Operation,
                                 exception: type[vorel2.Error], attributes: dict[str, object]) -> None:
    meter.mode = 0
    sim.script([rule])
    with pytest.raises(exception) as info:
        operation(meter)
    for name, value in attributes.items():
        assert getattr(info.value, name) == value, name
    assert isinstance(info.value, vorel2.Error)
    assert meter.is_open
    sim.script(None)
    assert meter.identifier == DEFAULT_IDENTIFIER  # the meter goes on working


BLOCK = "OK00,Lv," + ",".join(["80.0000", "81.0000"] * 32)

UNREADABLE_CASES = [
    # rules, operation, why the reply could not be read (BadReply.detail), the reply named
    pytest.param([Rule(command="MES,1", reply=b"OK00,00,I,0.3127,0.3290,12\x7f0.0000,0.1978,0.4683")],
                 lambda m: m.measure(), "Lv is not a number: '12\\x7f0.0000'", "MES,1", id="measure-control-byte"),
    pytest.param([Rule(command="MES,1", reply="OK00,00,I,0.3127,0.3290,1e400,0.1978,0.4683")],
                 lambda m: m.measure(), "Lv is out of range: '1e400'", "MES,1", id="measure-beyond-a-double"),
    pytest.param([Rule(command="MES,1", reply="OK00,00,I,0.3127,0,120,0.1978,0.4683")], lambda m: m.measure(),
                 "X, Z derived from 'OK00,00,I,0.3127,0,120,0.1978,0.4683' are not finite numbers", "MES,1",
                 id="measure-y-zero"),
    pytest.param([Rule(command="STR,41", reply="OK00,1"), Rule(pattern=r"MAB,\d", reply="OK00"),
                  Rule(command="MES,1", reply="OK00,00,O,0.3,0.3,100\rOK00,00,I,0.3,0.3,nan")],
                 lambda m: m.measure_both(), "inner sensor: Lv is not a number: 'nan'", "MES,1", id="both-nan"),
    pytest.param([Rule(command="STR,0", reply="OK00,8x")], lambda m: m.mode,
                 "measurement mode is not a number: '8x'", "STR,0", id="mode"),
    pytest.param([Rule(command="STR,41", reply="OK00,both")], lambda m: m.sensor,
                 "the line answered out of step: 'OK00,both' does not answer 'STR,41' (a status and one "
                 "number expected)", "STR,41", id="sensor"),
    pytest.param([Rule(command="STR,3", reply="OK00,3.0")], lambda m: m.channel,
                 "channel is not a number: '3.0'", "STR,3", id="channel"),
    pytest.param([Rule(command="RPR", reply="OK00")], lambda m: m.identifier,
                 "the line answered out of step: 'OK00' does not answer 'RPR' (\"OK00,\" and the identifier "
                 "expected)", "RPR", id="identifier-stray-acknowledgement"),
    pytest.param([Rule(command="JAA,64,1", reply="OK00,JAA:Lv," + ",".join(["100"] * 40 + ["nan"] + ["100"] * 23))],
                 lambda m: m.waveform(64), "sample 41 is not a number: 'nan'", "JAA,64,1", id="waveform-nan"),
    pytest.param([Rule(command="JWA,2,1", reply="OK00,JW,1,1,1;1,1e39,1;")], lambda m: m.colour_waveform(2),
                 "Y of sample 2 is out of range: '1e39'", "JWA,2,1", id="colour-beyond-a-float"),
    pytest.param([Rule(pattern=r"ACS,.*", reply="OK00,70.00,80.00,10.00"), Rule(command="MES,1", reply="OK00"),
                  Rule(pattern=r"WDR,\d,0", reply=BLOCK)], lambda m: m.jeita(10),
                 "The spectrum holds no level at or below 65 Hz to weight: no JEITA value!", "WDR,4,0",
                 id="jeita-without-a-weighted-level"),
    pytest.param([Rule(pattern=r"ACS,.*", reply="OK00,10.00,65.00,10.00"), Rule(command="MES,1", reply="OK00"),
                  Rule(pattern=r"WDR,\d,0", reply=[BLOCK, BLOCK.replace("81.0000", "inf", 1)])],
                 lambda m: m.jeita(10), "sample 2 of block 2 is not a number: 'inf'", "WDR,2,0", id="jeita-inf"),
]


@pytest.mark.parametrize(("rules", "operation", "detail", "command"), UNREADABLE_CASES)
def test_a_reply_that_cannot_be_read_is_a_bad_reply_saying_why(meter: vorel2.Meter, sim: SimulatedInstrument,
                                                               rules: list[Rule], operation: Operation, detail: str,
                                                               command: str) -> None:
    meter.mode = 0
    sim.script(rules)
    with pytest.raises(vorel2.BadReply) as info:
        operation(meter)
    assert info.value.detail == detail
    assert detail in str(info.value)
    assert info.value.command == command
    sim.script(None)
    assert meter.identifier == DEFAULT_IDENTIFIER  # the meter goes on working


@pytest.mark.parametrize(
    ("rule", "operation", "exception"),
    [(Rule(command="RPR", reply="OK00,VOR", hangup_after=8), lambda m: m.identifier, vorel2.LinkError),
     (Rule(command="STR,0", reply="OK00,1", hangup_after=6), lambda m: m.mode, vorel2.LinkError),
     (Rule(command="CMR,11", reply="OK00,Pan", hangup_after=8), lambda m: m.channel, vorel2.LinkError),
     (Rule(command="MES,1", reply="OK00,00,I,0.3127,0.3290,12", cr=False), lambda m: m.measure(), vorel2.NoReply)],
    ids=["identifier-hang-up", "mode-hang-up", "channel-name-hang-up", "measure-time-out"],
)
def test_a_reply_cut_off_before_its_cr_gives_no_value(rule: Rule, operation: Operation,
                                                      exception: type[vorel2.Error]) -> None:
    with vorel2.Meter("sim", script=[rule]) as m:
        m.mode = 0
        with pytest.raises(exception):
            operation(m)


@pytest.mark.parametrize(
    ("exception", "base"),
    [(vorel2.LinkError, OSError), (vorel2.NoReply, TimeoutError), (vorel2.BadReply, ValueError),
     (vorel2.Refused, vorel2.Error), (vorel2.CalibrationError, vorel2.Error), (vorel2.Cancelled, vorel2.Error)],
)
def test_each_kind_is_also_the_standard_exception_it_resembles(exception: type, base: type) -> None:
    assert issubclass(exception, vorel2.Error) and issubclass(exception, base)


def test_failure_keeps_the_exchanges_that_led_to_it(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="JAA,64,1", reply="ER10")])
    with pytest.raises(vorel2.Refused) as info:
        meter.waveform(64)
    assert info.value.exchanges[-2:] == (("JAA,64,1", "complete", "ER10"), ("MDS,0", "complete", "OK00"))


@pytest.mark.parametrize("how", ["rule", "sim.hangup"])
def test_hang_up_is_a_link_error_and_the_meter_is_no_longer_open(how: str) -> None:
    script = [Rule(command="MES,1", reply="OK00,00,I,0.31", hangup_after=6)] if how == "rule" else None
    with vorel2.Meter("sim", script=script) as m:
        m.mode = 0
        if how == "sim.hangup":
            m.simulator.hangup()
        with pytest.raises(vorel2.LinkError, match="gone"):
            m.measure()
        assert m.is_open is False
        sent = m.simulator.transcript()
        with pytest.raises(vorel2.LinkError, match="gone"):
            m.measure()
        assert m.simulator.transcript() == sent  # nothing more was sent


def test_port_that_does_not_exist(tmp_path: Path) -> None:
    with pytest.raises(vorel2.LinkError, match="does not exist") as info:
        vorel2.Meter(str(tmp_path / "ttyNONE"))
    assert info.value.errno == errno.ENOENT


def test_nothing_answers_the_probe(sim: SimulatedInstrument) -> None:
    sim.script([], fallback=None)
    with pytest.raises(vorel2.LinkError, match="no instrument answered"):
        vorel2.Meter(sim.path)


@pytest.mark.parametrize(
    ("port", "settings", "exception"),
    [("", {}, TypeError), ("/dev/ttyUSB0", {"rate": 11520}, TypeError), ("sim", {"colour": 1}, TypeError)],
)
def test_wrong_arguments_to_the_meter(port: str, settings: dict[str, Any], exception: type) -> None:
    with pytest.raises(exception):
        vorel2.Meter(port, **settings)


# ---------------------------------------------------------------------------
# Limits: refused before anything is sent


def set_attribute(name: str, value: object) -> Operation:
    def run(m: vorel2.Meter) -> None:
        setattr(m, name, value)
    return run


COLOURS = np.array([[0.64, 0.33, 21.26], [0.30, 0.60, 71.52], [0.15, 0.06, 7.22], [0.3127, 0.3290, 100.0]])


def calibrate_with(targets: object = COLOURS, measured: object = COLOURS, name: object = None,
                   channel: object = 3) -> Operation:
    return lambda m: m.calibrate(channel, targets=targets, measured=measured, name=name)  # type: ignore[arg-type]


def with_value(row: int, column: int, value: float) -> np.ndarray:
    colours = COLOURS.copy()
    colours[row, column] = value
    return colours


MAX = _native.MAX_CAPTURE_SAMPLES

LIMIT_CASES = [
    pytest.param(lambda m: m.waveform(0), ValueError, id="waveform-no-samples"),
    pytest.param(lambda m: m.waveform(MAX + 1), ValueError, id="waveform-too-many"),
    pytest.param(lambda m: m.waveform(64, 0), ValueError, id="waveform-step-0"),
    pytest.param(lambda m: m.waveform(64.0), TypeError, id="waveform-float-count"),
    pytest.param(lambda m: m.waveform(True), TypeError, id="waveform-bool-count"),
    pytest.param(lambda m: m.colour_waveform(0), ValueError, id="colour-no-samples"),
    pytest.param(lambda m: m.colour_waveform(MAX + 1), ValueError, id="colour-too-many"),
    pytest.param(lambda m: m.colour_waveform(64, -1), ValueError, id="colour-step-negative"),
    pytest.param(lambda m: m.jeita(0.069), ValueError, id="jeita-below-0.07"),
    pytest.param(lambda m: m.jeita(10.01), ValueError, id="jeita-above-10"),
    pytest.param(lambda m: m.jeita(math.nan), ValueError, id="jeita-nan"),
    pytest.param(lambda m: m.jeita("1"), TypeError, id="jeita-text"),
    pytest.param(set_attribute("mode", -1), ValueError, id="mode-negative"),
    pytest.param(set_attribute("mode", 100), ValueError, id="mode-100"),
    pytest.param(set_attribute("mode", 1.0), TypeError, id="mode-float"),
    pytest.param(set_attribute("sensor", 3), ValueError, id="sensor-3"),
    pytest.param(set_attribute("channel", -1), ValueError, id="channel-negative"),
    pytest.param(set_attribute("averaging", 0), ValueError, id="averaging-0"),
    pytest.param(set_attribute("speed", -1), ValueError, id="speed-negative"),
    pytest.param(set_attribute("auxiliary_channels", [1] * (_native.MAX_AUXILIARY_CHANNELS + 1)), ValueError,
                 id="aux-too-many"),
    pytest.param(set_attribute("auxiliary_channels", [-1]), ValueError, id="aux-negative"),
    pytest.param(lambda m: m.set_sync(4), ValueError, id="sync-4-without-parameter"),
    pytest.param(lambda m: m.set_sync(5, "60\r"), ValueError, id="sync-parameter-CR"),
    pytest.param(lambda m: m.set_sync(0, "60"), ValueError, id="sync-0-with-parameter"),
    pytest.param(lambda m: m.set_sync(4, "6" * 41), ValueError, id="sync-parameter-too-long"),
    pytest.param(lambda m: m.set_sync_frequency("59.94\x00"), ValueError, id="frequency-NUL"),
    pytest.param(lambda m: m.raw("TYP\r"), ValueError, id="raw-CR"),
    pytest.param(lambda m: m.raw("TYP", timeout=-1), ValueError, id="raw-timeout"),
    pytest.param(lambda m: m.raw("TYP", size=1), ValueError, id="raw-size"),
    pytest.param(calibrate_with(name="x" * 41), ValueError, id="name-41-bytes"),
    pytest.param(calibrate_with(name="é" * 21), ValueError, id="name-42-bytes-of-utf8"),
    pytest.param(calibrate_with(name="Panel\nA"), ValueError, id="name-newline"),
    pytest.param(calibrate_with(name="Panel\x7f"), ValueError, id="name-DEL"),
    pytest.param(calibrate_with(name=b"Panel"), TypeError, id="name-bytes"),
    pytest.param(calibrate_with(channel=-1), ValueError, id="channel-negative"),
    pytest.param(calibrate_with(targets=COLOURS[:, :2]), ValueError, id="two-columns"),
    pytest.param(calibrate_with(targets=COLOURS.T), ValueError, id="transposed"),
    pytest.param(calibrate_with(targets=COLOURS[:3], measured=COLOURS[:3]), ValueError, id="three-colours"),
    pytest.param(calibrate_with(measured=np.vstack([COLOURS, COLOURS[:1]])), ValueError, id="counts-differ"),
    pytest.param(calibrate_with(targets=COLOURS.ravel()), ValueError, id="one-dimensional"),
    pytest.param(calibrate_with(targets=with_value(1, 0, math.nan)), ValueError, id="nan"),
    pytest.param(calibrate_with(measured=with_value(0, 0, 1.0)), ValueError, id="x-of-1"),
    pytest.param(calibrate_with(targets=with_value(3, 2, 0.0)), ValueError, id="Lv-of-0"),
    pytest.param(calibrate_with(targets=[[0.3, 0.3, 1.0]] * 3 + [[0.3, 0.3]]), TypeError, id="ragged"),
    pytest.param(calibrate_with(targets="colours"), TypeError, id="text"),
]


@pytest.mark.parametrize(("operation", "exception"), LIMIT_CASES)
def test_limits_are_refused_before_anything_is_sent(meter: vorel2.Meter, sim: SimulatedInstrument,
                                                    operation: Operation, exception: type) -> None:
    with pytest.raises(exception):
        operation(meter)
    assert sim.transcript() == []


# ---------------------------------------------------------------------------
# Lifetime


def test_close_twice_and_use_after_close(sim: SimulatedInstrument) -> None:
    m = vorel2.Meter(sim.path)
    m.close()
    m.close()
    assert m.is_open is False
    assert repr(m).endswith("closed>")
    sim.clear_transcript()
    with pytest.raises(vorel2.LinkError, match="closed"):
        m.measure()
    assert sim.transcript() == []


def test_context_manager_closes_and_stops_its_simulator() -> None:
    with pytest.raises(RuntimeError, match="inside"):
        with vorel2.Meter("sim") as m:
            simulator = m.simulator
            assert m.is_open and simulator.running
            raise RuntimeError("inside")
    assert m.is_open is False
    assert simulator.running is False and m.simulator is None


def test_plain_script_runs_the_simulator_without_a_main_guard(tmp_path: Path) -> None:
    script = tmp_path / "plain.py"
    script.write_text(
        "import vorel2\n"
        "with vorel2.Meter('sim') as meter:\n"
        "    print('Lv', meter.measure().Lv)\n"
        "simulator = vorel2.Simulator(identifier='LAB 7').start()\n"
        "meter = vorel2.Meter(simulator.path)\n"
        "print('id', meter.identifier)\n"
        "meter.close()\n"
        "simulator.stop()\n",
        encoding="utf-8")
    result = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, cwd=tmp_path,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["Lv 120.0", "id LAB 7"]


# ---------------------------------------------------------------------------
# Threads and cancel


def test_cancel_ends_a_long_wait_at_once_and_keeps_the_set_back_for_the_next_call() -> None:
    # The instrument is still busy with the capture: the display mode cannot go back before its
    # reply is through, so the cancel returns at once and the next call sends the set-back.
    with vorel2.Meter("sim", script=[Rule(command="JAA,4096,1", reply="OK00,JAA:Lv,1", delay=60)]) as m:
        simulator = m.simulator
        capture = Runner(lambda: m.waveform(4096))
        capture.start()
        wait_for(lambda: "JAA,4096,1" in simulator.transcript(), "the capture command")
        m.cancel()
        raised = capture.outcome()
        assert isinstance(raised, vorel2.Cancelled), raised
        transcript = simulator.transcript()
        assert transcript[transcript.index("JAA,4096,1") + 1:] == []


def test_cancel_in_the_middle_of_a_reply_leaves_the_line_clean(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    # A reply paced to take about a second: cancelled while it arrives, its rest is not taken for
    # the answers that follow.
    samples = ",".join(["120.5"] * 4096)
    sim.script([Rule(command="JAA,4096,1", reply="OK00,JAA:Lv," + samples, rate=25000)])
    arriving = threading.Event()
    capture = Runner(lambda: meter.waveform(4096, progress=lambda done, total: arriving.set()))
    capture.start()
    assert arriving.wait(WAIT)
    meter.cancel()
    assert isinstance(capture.outcome(), vorel2.Cancelled)
    sim.script(None)
    assert meter.mode == 0  # the set-back was answered, and so is this
    assert meter.measure().Lv == pytest.approx(120.0)


def test_cancel_without_a_running_operation_does_nothing(meter: vorel2.Meter) -> None:
    meter.cancel()
    assert meter.measure().Lv == pytest.approx(120.0)


def test_two_meters_run_in_parallel(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="MES,1", reply="OK00,00,I,0.3127,0.3290,100.0,0.1978,0.4683", delay=3.0)])
    meter.mode = 0
    with vorel2.Meter("sim") as other:
        slow = Runner(meter.measure)
        slow.start()
        wait_for(lambda: "MES,1" in sim.transcript(), "the slow measurement")
        fast = other.measure()  # while the first meter waits for its reply
        assert slow.is_alive()
        assert fast.Lv == pytest.approx(120.0)
        result = slow.outcome()
        assert isinstance(result, vorel2.Measurement) and result.Lv == pytest.approx(100.0)


def test_threads_sharing_a_meter_run_their_operations_one_at_a_time(meter: vorel2.Meter,
                                                                     sim: SimulatedInstrument) -> None:
    runners = [Runner(lambda: [meter.waveform(256) for _ in range(3)]) for _ in range(2)]
    for runner in runners:
        runner.start()
    for runner in runners:
        result = runner.outcome()
        assert isinstance(result, list) and all(len(w) == 256 for w in result)
    assert sim.transcript() == CONTEXT_READS + ["STR,0", "WDR", "MDS,8", "JAA,256,1", "MDS,0"] * 6


def test_asyncio_to_thread(meter: vorel2.Meter) -> None:
    import asyncio

    async def both() -> tuple[vorel2.Measurement, vorel2.Waveform]:
        return await asyncio.gather(asyncio.to_thread(meter.measure), asyncio.to_thread(meter.waveform, 256))

    measurement, waveform = asyncio.run(both())
    assert measurement.Lv == pytest.approx(120.0) and len(waveform) == 256


# ---------------------------------------------------------------------------
# Progress


def calibrate(name: str | None) -> Callable[[vorel2.Meter, Any], object]:
    return lambda m, p: m.calibrate(3, targets=COLOURS, measured=COLOURS * [1, 1, 0.9], name=name, progress=p)


JEITA_BLOCKS = _native.jeita_block_count(_native.jeita_resolution_code(1.0))

PROGRESS_CASES = [
    pytest.param({}, lambda m, p: m.waveform(4096, progress=p), 4096, id="single-reply"),
    pytest.param({"measure_mode": 11}, lambda m, p: m.waveform(5000, progress=p), 4992, id="chunked"),
    pytest.param({}, lambda m, p: m.colour_waveform(1024, progress=p), 1024, id="colour"),
    pytest.param({}, lambda m, p: m.jeita(1.0, progress=p), JEITA_BLOCKS, id="jeita"),
    pytest.param({}, calibrate("Panel A"), 25, id="calibration-named"),
    pytest.param({}, calibrate(None), 24, id="calibration"),
]


@pytest.mark.parametrize(("settings", "operation", "total"), PROGRESS_CASES)
def test_progress_goes_up_and_ends_at_the_total(meter: vorel2.Meter, sim: SimulatedInstrument,
                                                settings: dict[str, Any], operation: Callable[..., object],
                                                total: int) -> None:
    sim.configure(**settings)
    calls: list[tuple[int, int]] = []
    thread = threading.get_ident()

    def progress(done: int, all_: int) -> None:
        assert threading.get_ident() == thread  # on the caller's thread
        calls.append((done, all_))

    operation(meter, progress)
    assert calls and calls[-1] == (total, total)
    assert all(type(d) is int and t == total for d, t in calls)
    done = [d for d, _ in calls]
    assert done == sorted(set(done)), calls  # rising, each step once


class Stop(Exception):
    pass


@pytest.mark.parametrize("exception", [Stop("enough"), ValueError("from the callback"), IndexError("mine")],
                         ids=["own", "ValueError", "IndexError"])
@pytest.mark.parametrize(("settings", "operation", "total"), PROGRESS_CASES[:4])
def test_progress_that_raises_stops_the_operation_with_its_exception(
    meter: vorel2.Meter, sim: SimulatedInstrument, exception: Exception, settings: dict[str, Any],
    operation: Callable[..., object], total: int
) -> None:
    sim.configure(**settings)
    calls = []

    def progress(done: int, all_: int) -> None:
        calls.append(done)
        raise exception

    with pytest.raises(type(exception)) as info:
        operation(meter, progress)
    assert info.value is exception and len(calls) == 1
    # The line is clean for what follows: each reply is taken for its own command.
    assert meter.mode == settings.get("measure_mode", 0)
    sent = sim.transcript()
    if "MDS,8" in sent:
        # The display mode was set back: at once, or, when the rest of the reply was
        # still coming, before the next command.
        after = sent[len(sent) - sent[::-1].index("MDS,8"):]
        assert "MDS,0" in after, after
        assert set(after[1:after.index("MDS,0")]) <= {"RPR", "TYP"}, after  # after the capture
    meter.mode = 0
    assert meter.measure().Lv == pytest.approx(120.0)


# ---------------------------------------------------------------------------
# Calibration end to end


OFF = [[1.03, 0.02, 0.0], [0.0, 0.96, 0.01], [0.0, 0.02, 1.05]]
"""The channel's matrix before: it reads a few per cent off."""


def off_channel(sim: SimulatedInstrument, channel: int = 3) -> None:
    sim.configure(calibration_memory={channel: {3 * r + c: str(OFF[r][c]) for r in range(3) for c in range(3)}})


def measure_colours(meter: vorel2.Meter, sim: SimulatedInstrument) -> np.ndarray:
    rows = []
    for colour in COLOURS:
        sim.configure(shown_colour=tuple(colour))
        m = meter.measure()
        rows.append((m.x, m.y, m.Lv))
    return np.array(rows)


def test_calibration_makes_the_channel_read_the_targets(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    off_channel(sim)
    meter.channel = 3
    meter.mode = 0
    before = measure_colours(meter, sim)
    assert not np.allclose(before, COLOURS, rtol=1e-2)
    matrix = meter.calibrate(3, targets=COLOURS, measured=before, name="Panel A")
    assert isinstance(matrix, np.ndarray) and matrix.dtype == np.float64 and matrix.shape == (3, 3)
    assert matrix == pytest.approx(np.array(InstrumentModel(**sim.settings()).channel_matrix(3)), rel=1e-6)
    assert measure_colours(meter, sim) == pytest.approx(COLOURS, rel=3e-3)
    assert meter.channel == vorel2.Channel(3, "Panel A")


CALIBRATION_FAILURES = [
    # rule, result, written, the old matrix still in place
    pytest.param(Rule(command="MCH,3", reply="ER10"), vorel2.CalibrationResult.CHANNEL_REFUSED, False, True,
                 id="channel"),
    pytest.param(Rule(command="MDS,0", reply="ER10"), vorel2.CalibrationResult.MODE_REFUSED, False, True, id="mode"),
    pytest.param(Rule(command="CMR,4", reply="OK00,abc"), vorel2.CalibrationResult.MATRIX_FAILURE, False, True,
                 id="matrix-unreadable"),
    pytest.param(Rule(command="CMR,4", reply=b"OK00,5.000000\x1ae-01"), vorel2.CalibrationResult.MATRIX_FAILURE,
                 False, True, id="matrix-control-byte"),
    pytest.param(Rule(pattern=r"CMW,15,.*", reply="ER02"), vorel2.CalibrationResult.REFERENCE_REFUSED, False, True,
                 id="reference"),
    pytest.param(Rule(pattern=r"CMW,5,.*", reply="ER10"), vorel2.CalibrationResult.WRITE_REFUSED, False, True,
                 id="matrix-write"),
    pytest.param(Rule(pattern=r"CMW,11,.*", reply="ER10"), vorel2.CalibrationResult.WRITE_REFUSED, True, False,
                 id="name-write"),
]


@pytest.mark.parametrize(("rule", "result", "written", "old_kept"), CALIBRATION_FAILURES)
def test_calibration_failures(meter: vorel2.Meter, sim: SimulatedInstrument, rule: Rule,
                              result: vorel2.CalibrationResult, written: bool, old_kept: bool) -> None:
    off_channel(sim)
    sim.script([rule])
    with pytest.raises(vorel2.CalibrationError) as info:
        meter.calibrate(3, targets=COLOURS, measured=COLOURS * [1, 1, 0.9], name="Panel A")
    assert info.value.result is result and info.value.written is written
    assert f"result {int(result)}" in str(info.value)
    matrix = InstrumentModel(**sim.settings()).channel_matrix(3)
    assert bool(np.allclose(matrix, OFF)) is old_kept
    if rule.command == "CMR,4":  # the item that could not be read is named
        assert "matrix item 4 is not a number" in str(info.value)
        assert not any(command.startswith("CMW") for command in sim.transcript())


def test_colours_without_a_correction_write_nothing(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    measured = COLOURS.copy()
    measured[1] = measured[0]  # red twice: three colours do not span
    with pytest.raises(vorel2.CalibrationError) as info:
        meter.calibrate(3, targets=COLOURS, measured=measured)
    assert info.value.result is vorel2.CalibrationResult.MATRIX_FAILURE
    assert not any(command.startswith("CMW") for command in sim.transcript())


def test_calibration_cut_off_by_a_hang_up_leaves_a_part_new_matrix() -> None:
    with vorel2.Meter("sim", script=[Rule(pattern=r"CMW,2,.*", reply="OK00", hangup_after=1)]) as m:
        with pytest.raises(vorel2.CalibrationError, match="items 0, 1, 2 may hold new values") as info:
            m.calibrate(3, targets=COLOURS, measured=COLOURS * [1, 1, 0.9])
        assert info.value.result is vorel2.CalibrationResult.MATRIX_PARTLY_NEW
        assert info.value.new_items == (0, 1, 2)
        assert "the line to" in str(info.value)
        assert m.is_open is False
