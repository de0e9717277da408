"""Results people can keep: the context every result carries, their files and tables, and the
round trip of every kind of result through its format and back."""

from __future__ import annotations

import io
import json
import math
from collections.abc import Callable, Iterator
from datetime import timezone
from pathlib import Path
from typing import Any

import numpy as np
import pytest

import vorel2
from vorel2.readings import (
    ColourWaveform,
    Context,
    Jeita,
    Measurement,
    Spectrum,
    Waveform,
    read_measurements,
    value_text,
)
from vorel2.sim import DEFAULT_IDENTIFIER, Rule, SimulatedInstrument


@pytest.fixture
def meter(sim: SimulatedInstrument) -> Iterator[vorel2.Meter]:
    m = vorel2.Meter(sim.path)
    sim.clear_transcript()
    yield m
    m.close()


Take = Callable[[vorel2.Meter], Any]

TAKES: list[Any] = [
    pytest.param(lambda m: m.measure(), id="measure"),
    pytest.param(lambda m: m.measure_both()[1], id="measure_both"),
    pytest.param(lambda m: m.waveform(256), id="waveform"),
    pytest.param(lambda m: m.colour_waveform(128), id="colour_waveform"),
    pytest.param(lambda m: m.jeita(5.0), id="jeita"),
]


# ---------------------------------------------------------------------------
# The context


@pytest.mark.parametrize("take", TAKES)
def test_every_result_carries_its_context(meter: vorel2.Meter, take: Take) -> None:
    meter.averaging = 3
    meter.channel = 2
    result = take(meter)
    context = result.context
    assert isinstance(context, Context)
    assert context.time.tzinfo is timezone.utc
    assert context.identifier == DEFAULT_IDENTIFIER
    assert context.channel == 2 and isinstance(context.channel_name, str)
    # The selection as the meter knows it: a spot measurement reads it, a capture leaves it unknown.
    assert context.sensor in (("inner", "both") if isinstance(result, Measurement) else (None,))
    assert context.speed is not None and context.sync is not None
    assert context.averaging == 3
    assert context.software == vorel2.__version__ and context.port == meter.port
    assert result.to_dict()["context"]["identifier"] == DEFAULT_IDENTIFIER


def test_context_is_read_once_then_kept(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    meter.measure()
    sim.clear_transcript()
    meter.measure()
    # (The same reading as before: taken once the identifier's answer follows it.)
    assert sim.transcript() == ["MES,1", "RPR"], "the settings are known after the first result"
    meter.raw("MDS,0")  # a command of the caller's: the settings are read again
    sim.clear_transcript()
    m = meter.measure()
    assert "MES,1" in sim.transcript() and len(sim.transcript()) > 1
    assert m.context is not None and m.context.identifier == DEFAULT_IDENTIFIER


def test_context_follows_the_settings_changed_through_the_meter(meter: vorel2.Meter) -> None:
    meter.sensor = 1
    meter.set_sync(4, "60.00", speed=2)
    m = meter.measure()
    assert m.context is not None
    assert (m.context.sensor, m.context.sync, m.context.sync_parameter, m.context.speed) == ("outer", 4, "60.00", 2)
    assert m.sensor == "outer", "the reading says which sensor answered"


def test_a_setting_that_cannot_be_read_leaves_its_context_empty(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    sim.script([Rule(command="STR,7", reply="ER10")])
    m = meter.measure()
    assert m.context is not None and m.context.speed is None and m.Lv is not None


def test_caption_names_the_instrument_settings_and_time(meter: vorel2.Meter) -> None:
    m = meter.measure()
    assert m.context is not None
    caption = m.context.caption()
    assert caption.startswith(DEFAULT_IDENTIFIER) and "UTC" in caption and "mode 0" in caption


# ---------------------------------------------------------------------------
# Values at their own precision


@pytest.mark.parametrize(
    ("value", "text"),
    [
        (float(np.float32(0.329)), "0.329"),  # single precision: no noise of the double
        (float(np.float32(1 / 3072)), "0.00032552084"),
        (float(np.float32(6504.0)), "6504.0"),
        (float(np.float32(1e-30)), "1e-30"),
        (0.1, "0.1"),  # a double: the shortest text of the double
        (1 / 3, repr(1 / 3)),
        (math.nan, "nan"),
        (-math.inf, "-inf"),
    ],
)
def test_value_text_is_the_shortest_that_reads_back(value: float, text: str) -> None:
    assert value_text(value) == text
    read = float(text)
    assert math.isnan(value) if math.isnan(read) else np.float32(read) == np.float32(value)


def test_value_text_ignores_the_locale(decimal_comma: None) -> None:
    assert value_text(float(np.float32(0.329))) == "0.329"


# ---------------------------------------------------------------------------
# Files and round trips


def same(a: Any, b: Any) -> bool:
    """Equal values: numbers at single precision (what the files keep of the instrument's), and
    those derived from them (sample rate, modulation) to a few parts in ten million."""
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or np.float32(a) == np.float32(b) or math.isclose(a, b, rel_tol=3e-7)
    return bool(a == b)


def through_json(result: Any) -> Any:
    text = json.dumps(result.to_dict())
    return type(result).from_dict(json.loads(text))


def through_csv(result: Any) -> Any:
    if isinstance(result, Measurement):
        (back,) = read_measurements(io.StringIO(vorel2.to_csv([result]) or ""))
        return back
    if isinstance(result, Jeita):
        return Jeita.read_csv(io.StringIO(result.to_csv() or ""))
    return type(result).read_csv(io.StringIO(result.to_csv() or ""), io.StringIO(result.spectrum_csv() or ""))


def through_files(result: Any, tmp_path: Path) -> Any:
    """Through files on disk, as a path each."""
    if isinstance(result, Measurement):
        vorel2.to_csv([result], tmp_path / "m.csv")
        (back,) = read_measurements(tmp_path / "m.csv")
        return back
    if isinstance(result, Jeita):
        result.to_csv(tmp_path / "j.csv")
        return Jeita.read_csv(tmp_path / "j.csv")
    result.to_csv(tmp_path / "w.csv")
    result.spectrum_csv(tmp_path / "w.spectrum.csv")
    return type(result).read_csv(tmp_path / "w.csv", tmp_path / "w.spectrum.csv")


@pytest.mark.parametrize("take", TAKES)
@pytest.mark.parametrize("trip", ["json", "csv", "files"])
def test_round_trip_of_every_result(meter: vorel2.Meter, take: Take, trip: str, tmp_path: Path) -> None:
    result = take(meter)
    back = {"json": through_json, "csv": through_csv,
            "files": lambda r: through_files(r, tmp_path)}[trip](result)
    assert type(back) is type(result)
    assert same(back.to_dict(), result.to_dict())


@pytest.mark.parametrize("kind", [Waveform, ColourWaveform])
def test_waveform_files_are_two_tables_with_the_context_first(meter: vorel2.Meter, kind: type) -> None:
    w = meter.waveform(64) if kind is Waveform else meter.colour_waveform(64)
    samples, spectrum = w.to_csv(), w.spectrum_csv()
    assert isinstance(samples, str) and isinstance(spectrum, str)
    lines = [line for line in samples.splitlines() if not line.startswith("#")]
    assert lines[0] == ",".join(kind.COLUMNS) and len(lines) == 65
    assert f"# identifier: {DEFAULT_IDENTIFIER}" in samples.splitlines()
    assert [line for line in spectrum.splitlines() if not line.startswith("#")][0] == "freq_Hz,level_dB"
    assert "e-0" not in samples and "0000000" not in samples, "single-precision noise"


def test_to_csv_writes_to_a_text_buffer_or_returns_the_text(meter: vorel2.Meter) -> None:
    w = meter.waveform(64)
    buffer = io.StringIO()
    assert w.to_csv(buffer) is None
    assert buffer.getvalue() == w.to_csv()


def test_parquet_round_trip(meter: vorel2.Meter, tmp_path: Path) -> None:
    pytest.importorskip("pyarrow")
    from vorel2.readings import read_parquet

    w = meter.waveform(256)
    w.to_parquet(tmp_path / "w.parquet")
    header, columns = read_parquet(tmp_path / "w.parquet")
    assert np.array_equal(columns["Lv"], w.Lv) and header["identifier"] == DEFAULT_IDENTIFIER


# ---------------------------------------------------------------------------
# Many results, one table


def test_many_results_make_one_csv(meter: vorel2.Meter) -> None:
    meter.mode = 1
    results = [meter.measure() for _ in range(3)]
    meter.mode = 0
    results.append(meter.measure())
    text = vorel2.to_csv(results)
    assert text is not None
    header, *rows = text.splitlines()
    assert header.split(",")[:2] == ["time", "identifier"] and len(rows) == 4
    back = read_measurements(io.StringIO(text))
    assert [m.mode for m in back] == [1, 1, 1, 0]
    assert back[3].tcp is None and back[0].tcp is not None, "a quantity the mode does not fill stays empty"


def test_to_dataframe_of_many_results(meter: vorel2.Meter) -> None:
    pd = pytest.importorskip("pandas")
    frame = vorel2.to_dataframe([meter.measure(), meter.measure(), meter.waveform(64)])
    assert len(frame) == 3 and list(frame["kind"]) == ["measurement", "measurement", "Lv"]
    assert str(frame["time"].dt.tz) == "UTC"
    assert pd.isna(frame["Lv_max"][0]) and frame["Lv"][0] == pytest.approx(120.0, abs=1e-3)


# ---------------------------------------------------------------------------
# Waveforms: modulation and a peak that does not exist


def test_modulation_of_the_simulated_ripple(meter: vorel2.Meter) -> None:
    w = meter.waveform(3072)
    assert w.modulation == pytest.approx(100 * (w.Lv_max - w.Lv_min) / (w.Lv_max + w.Lv_min))
    assert 5 < (w.modulation or 0) < 15  # the simulated display's 10 % ripple


def test_no_spectrum_means_no_peak(meter: vorel2.Meter) -> None:
    w = meter.waveform(3)
    assert len(w.spectrum) == 0 and w.peak is None
    assert "no peak" in repr(w)


def test_modulation_without_light_is_none() -> None:
    empty = np.zeros(4)
    w = Waveform(t=np.arange(4.0), Lv=empty, weighted_Lv=empty, spectrum=Spectrum(np.zeros(0), np.zeros(0)),
                 peak=None, Lv_max=0.0, Lv_min=0.0, Lv_ave=0.0)
    assert w.modulation is None


@pytest.mark.parametrize("mode", [2, 5, 11])
def test_measure_in_a_mode_without_spot_values_sends_nothing(meter: vorel2.Meter, sim: SimulatedInstrument,
                                                             mode: int) -> None:
    meter.mode = mode
    sim.clear_transcript()
    with pytest.raises(ValueError, match=f"mode {mode} gives no spot values: measure\\(\\) works in modes 0, 1"):
        meter.measure()
    assert sim.transcript() == []


# ---------------------------------------------------------------------------
# One version


def test_one_version_everywhere(tool: Callable[..., Any]) -> None:
    import pyVOREL2_cpp
    from importlib import metadata

    from vorel2 import _native

    assert vorel2.__version__ == pyVOREL2_cpp.__version__ == _native.LIBRARY_VERSION == metadata.version("pyVOREL2_cpp")
    run = tool("--version")
    assert (run.status, run.out) == (0, f"vorel2 {vorel2.__version__}\n")


# ---------------------------------------------------------------------------
# Colour files for a calibration


@pytest.mark.parametrize(
    ("text", "error"),
    [
        ("x,y,Y\n0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n", None),
        ("X,Y,Z\n0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n", "no x; no y"),
        ("x,y,Lv\n0.64,0.33,30\n", "at least four colours"),
    ],
)
def test_read_colours(tmp_path: Path, text: str, error: str | None) -> None:
    path = tmp_path / "colours.csv"
    path.write_text(text, encoding="utf-8")
    if error is None:
        rows = vorel2.read_colours(path)
        assert rows.shape == (4, 3) and rows[3].tolist() == [0.3127, 0.329, 100.0]
    else:
        with pytest.raises(ValueError, match=error):
            vorel2.read_colours(path)


def test_the_tools_measurement_csv_reads_as_measured_colours(tool: Callable[..., Any], sim: SimulatedInstrument,
                                                             tmp_path: Path) -> None:
    path = tmp_path / "measured.csv"
    run = tool("--port", str(sim.path), "measure", "--repeat", "4", "--format", "csv")
    assert run.status == 0, run.err
    path.write_text(run.out, encoding="utf-8")
    rows = vorel2.read_colours(path)
    assert rows.shape == (4, 3) and rows[0].tolist() == pytest.approx([0.3127, 0.329, 120.0], abs=1e-3)


# ---------------------------------------------------------------------------
# The simulator from the tool, and the zero calibration


def test_a_setting_on_a_simulator_started_for_the_command_says_it_ends(tool: Callable[..., Any]) -> None:
    run = tool("--port", "sim", "set", "mode", "1")
    assert run.status == 0, run.err
    assert "the simulated instrument this command started has ended with it" in run.err and "vorel2 sim" in run.err


@pytest.mark.parametrize(("answer", "argv", "status"), [("y\n", [], 0), ("n\n", [], 2), ("", ["--yes"], 0)])
def test_zero_calibration_asks_on_a_terminal(tool: Callable[..., Any], sim: SimulatedInstrument,
                                             monkeypatch: pytest.MonkeyPatch, answer: str, argv: list[str],
                                             status: int) -> None:
    class Terminal(io.StringIO):
        def isatty(self) -> bool:
            return True

    monkeypatch.setattr("sys.stdin", Terminal(answer))
    run = tool("--port", str(sim.path), "set", "zero", *argv)
    assert run.status == status, run.err
    assert ("ZRC" in sim.transcript()) == (status == 0)
    assert ("cover the sensor" in run.err) == (not argv)
