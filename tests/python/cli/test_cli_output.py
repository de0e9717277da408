"""Results as tables, CSV and JSON, and colour files read for a calibration (no instrument)."""

from __future__ import annotations

import csv
import io
import json
import math
import re
from collections.abc import Callable
from pathlib import Path

import numpy as np
import pytest

from vorel2 import _native
from vorel2.cli import calibrate, output, timing
from vorel2.cli.errors import UsageError
from vorel2.cli.output import MeasurementRow
from vorel2.readings import QUANTITIES, ColourWaveform, Jeita, Measurement, Peak, Spectrum, Waveform


def measurement(index: int = 1, ok: bool = True, error: str = "", sensor: str = "", **values: float) -> MeasurementRow:
    """A row of mode 0 (x, y, Lv, X, Y, Z filled), or a failed one."""
    full = dict(x=0.3127, y=0.329, Lv=120.0, X=114.05, Y=120.0, Z=130.7)
    full.update(values)
    m = Measurement(mode=0, dt_ms=83, sensor=sensor or None, note=error, **full) if ok else None
    return MeasurementRow(index, 0.5 * (index - 1), m, 0, sensor, "" if ok else error)


@pytest.mark.parametrize(("value", "form", "text"), [
    (0.31270000338554382, ".4f", "0.3127"),
    (120.0, ".7g", "120"),
    (0.10000000149011612, ".7g", "0.1"),    # a single-precision value, without its noise digits
    (-0.00001, ".3f", "0.000"),             # no "-0.000"
    (math.nan, ".3f", "nan"),
    (-math.inf, ".3f", "-inf"),
])
def test_numbers(value: float, form: str, text: str) -> None:
    assert output.number(value, form) == text


def test_json_has_null_where_a_value_is_no_number() -> None:
    assert output.json_number(math.nan) is None
    assert output.json_number(math.inf) is None
    assert output.json_number(0.10000000149011612) == 0.1


def test_a_single_measurement_is_listed_down_the_page() -> None:
    stream = io.StringIO()
    writer = output.MeasurementWriter(stream, "table", output.mode_quantities(0), series=False)
    writer.write(measurement())
    writer.close()
    lines = stream.getvalue().splitlines()
    assert lines[0].split() == ["quantity", "value", "unit"]
    assert lines[2].split() == ["x", "0.3127"]
    assert lines[4].split() == ["Lv", "120.000", "cd/m²"]
    assert [line.split()[0] for line in lines[2:]] == ["x", "y", "Lv", "X", "Y", "Z"]
    # the values are aligned on the right
    assert len({line.index(line.split()[1]) + len(line.split()[1]) for line in lines[2:]}) == 1


def test_both_sensors_side_by_side() -> None:
    stream = io.StringIO()
    writer = output.MeasurementWriter(stream, "table", output.mode_quantities(7), series=False)
    writer.write(measurement(sensor="inner"))
    writer.write(measurement(sensor="outer", Lv=118.6))
    writer.close()
    lines = stream.getvalue().splitlines()
    assert lines[0].split() == ["quantity", "inner", "outer", "unit"]
    assert lines[-1].split() == ["Lv", "120.000", "118.600", "cd/m²"]


def test_a_series_table_is_written_row_by_row() -> None:
    stream = io.StringIO()
    writer = output.MeasurementWriter(stream, "table", output.mode_quantities(0), series=True)
    writer.write(measurement(1))
    first = stream.getvalue()
    assert len(first.splitlines()) == 3  # header, rule and the first row, before the series ends
    writer.write(measurement(2, ok=False))
    writer.close()
    lines = stream.getvalue().splitlines()
    assert lines[0].split()[:2] == ["n", "t"]
    assert lines[2].split()[0] == "1" and lines[2].split()[-1] == "ok"
    assert lines[3].split()[:2] == ["2", "0.50"] and lines[3].split()[-1] == "FAILED"


def test_csv_rows_parse_back() -> None:
    stream = io.StringIO()
    writer = output.MeasurementWriter(stream, "csv", QUANTITIES, series=True)
    writer.write(measurement(1, error="Outside of measurement range"))
    writer.write(measurement(2, ok=False, error="ER97"))
    writer.close()
    rows = list(csv.DictReader(io.StringIO(stream.getvalue())))
    assert list(rows[0]) == list(output.MEASUREMENT_COLUMNS)
    assert [r["n"] for r in rows] == ["1", "2"]
    assert [r["ok"] for r in rows] == ["1", "0"]
    assert float(rows[0]["Lv"]) == 120.0 and float(rows[0]["x"]) == 0.3127
    # Nothing made up: a failed row holds no values, mode 0 fills no Tcp.
    assert rows[1]["x"] == "" and rows[1]["dt_ms"] == "" and rows[0]["tcp"] == ""
    assert rows[1]["error"] == "ER97"
    assert rows[0]["error"] == "Outside of measurement range"


def test_json_is_one_list_written_at_the_end() -> None:
    stream = io.StringIO()
    writer = output.MeasurementWriter(stream, "json", QUANTITIES, series=True)
    writer.write(measurement(1))
    writer.write(measurement(2, x=math.nan, sensor="outer"))
    assert stream.getvalue() == ""
    writer.close()
    document = json.loads(stream.getvalue())  # strict JSON: no NaN
    assert [d["n"] for d in document] == [1, 2]
    assert document[0]["Lv"] == 120.0 and document[0]["ok"] is True and document[0]["mode"] == 0
    assert document[1]["x"] is None and document[1]["sensor"] == "outer"
    assert set(document[0]) == set(output.MEASUREMENT_COLUMNS)


def _read_csv(text: str) -> list[dict[str, str | None]]:
    return [{k: v or None for k, v in row.items()} for row in csv.DictReader(io.StringIO(text))]


def _read_json(text: str) -> list[dict[str, str | None]]:
    return [{k: None if v is None else str(v) for k, v in row.items()} for row in json.loads(text)]


def _read_table(text: str) -> list[dict[str, str | None]]:
    header, _, *lines = text.splitlines()
    names = [name.split(" (")[0] for name in re.split(r"\s{2,}", header.strip())]
    return [{k: None if v == output.NOT_FILLED else v for k, v in zip(names, re.split(r"\s{2,}", line.strip()))}
            for line in lines]


@pytest.mark.parametrize(("fmt", "read", "keys"), [
    ("csv", _read_csv, ("X", "tcp", "Lv", "dt_ms")),
    ("json", _read_json, ("X", "tcp", "Lv", "dt_ms")),
    ("table", _read_table, ("X", "Tcp", "Lv", "dt")),
])
def test_what_a_measurement_did_not_fill_is_left_empty(fmt: str, read: Callable[[str], list[dict[str, str | None]]],
                                                       keys: tuple[str, ...]) -> None:
    # Mode 1 in its short form reports Tcp, Duv and Lv alone; the second measurement failed.
    short = Measurement(mode=1, tcp=6504.0, duv=0.0032, Lv=120.0, dt_ms=80)
    stream = io.StringIO()
    writer = output.MeasurementWriter(stream, fmt, output.mode_quantities(1), series=True)
    writer.write(MeasurementRow(1, 0.0, short, 1))
    writer.write(MeasurementRow(2, 1.0, None, 1, error="ER97: measurement refused"))
    writer.close()
    rows = read(stream.getvalue())
    shown = [[None if row[key] is None else float(row[key]) for key in keys] for row in rows]  # type: ignore[arg-type]
    assert shown == [[None, 6504.0, 120.0, 80.0], [None, None, None, None]]


def flicker_waveform(xylv: bool = False) -> Waveform | ColourWaveform:
    """Eight samples at 3000 Hz; their spectrum has three bins 375 / 8 Hz apart, the strongest at
    46.875 Hz, and the peak refined between the bins lies at 47.1 Hz."""
    t = np.arange(8) / 3000
    lv = 120.0 + np.arange(8.0)
    spectrum = Spectrum(np.array([375.0 / 8 * k for k in range(1, 4)]), np.array([-20.0, -30.5, -41.0]))
    stats = dict(spectrum=spectrum, peak=Peak(47.1, -20.0), Lv_max=127.0, Lv_min=120.0, Lv_ave=123.5)
    if xylv:
        return ColourWaveform(t=t, X=np.full(8, 113.0), Y=lv, Z=np.full(8, 131.0), x=np.full(8, 0.31),
                              y=np.full(8, 0.33), Lv=lv, **stats)  # type: ignore[arg-type]
    return Waveform(t=t, Lv=lv, weighted_Lv=np.full(8, 121.0), **stats)  # type: ignore[arg-type]


@pytest.mark.parametrize("xylv", [False, True], ids=["Lv", "xyLv"])
def test_waveform_csv_holds_samples_and_spectrum(xylv: bool) -> None:
    w = flicker_waveform(xylv)
    samples, spectrum = w.to_csv(), w.spectrum_csv()
    assert samples is not None and spectrum is not None
    first = {line[2:].partition(":")[0]: line.partition(": ")[2] for line in samples.splitlines() if line.startswith("#")}
    assert (first["peak_level_dB"], first["peak_freq_Hz"]) == ("-20.0", "47.1")  # the peak, once, before the table
    rows = list(csv.reader(line for line in samples.splitlines() if not line.startswith("#")))
    header = rows[0]
    assert header[0] == "t_s" and ("weighted_Lv" in header) != xylv and ("x" in header) == xylv
    assert len(rows) == 1 + 8 and all(len(row) == len(header) for row in rows)
    lv = header.index("Lv")
    assert [float(r[lv]) for r in rows[1:]] == [120.0 + i for i in range(8)]
    assert float(rows[2][0]) == pytest.approx(1 / 3000)
    bins = list(csv.reader(line for line in spectrum.splitlines() if not line.startswith("#")))
    assert bins[0] == ["freq_Hz", "level_dB"] and [float(r[1]) for r in bins[1:]] == [-20.0, -30.5, -41.0]


def test_waveform_summary_and_document() -> None:
    w = flicker_waveform()
    summary = dict(output.waveform_summary(w))
    assert summary["samples"] == "8 at 3000.0 Hz (0.002 s)"
    assert summary["Lv mean"] == "123.500 cd/m²"
    assert summary["flicker peak"] == "-20.00 dB at 47.10 Hz (interpolated; strongest bin 46.88 Hz)"
    assert summary["spectrum"] == "3 bins 46.88 Hz apart, 46.88 to 140.62 Hz"
    assert summary["weighted Lv"] == "121.000 to 121.000 cd/m²"
    document = json.loads(json.dumps(output.waveform_document(w)))
    assert document == {"kind": "Lv", "samples": 8, "sample_rate_Hz": 3000.0, "Lv_max": 127.0, "Lv_min": 120.0,
                        "Lv_ave": 123.5, "flicker_max_dB": -20.0, "flicker_freq_Hz": 47.1,
                        "strongest_bin_freq_Hz": 46.875, "spectrum_points": 3, "bin_spacing_Hz": 46.875,
                        "flicker": None, "warnings": []}  # a waveform made without its figures


@pytest.mark.parametrize(
    ("freq", "level", "summary", "bin_freq", "spacing"),
    [
        pytest.param([30.0], [-23.0], "-23.00 dB at 30.10 Hz (interpolated; strongest bin 30.00 Hz)", 30.0, None,
                     id="one-bin"),
        pytest.param([29.25, 30.0, 30.75], [math.nan, -23.0, math.nan],
                     "-23.00 dB at 30.10 Hz (interpolated; strongest bin 30.00 Hz)", 30.0, 0.75, id="nan-neighbours"),
        pytest.param([0.75, 1.5], [math.nan, math.nan], "nan dB at 30.10 Hz (interpolated)", None, 0.75,
                     id="no-level"),
    ],
)
def test_peak_and_strongest_bin_at_the_edges(freq: list[float], level: list[float], summary: str,
                                              bin_freq: float | None, spacing: float | None) -> None:
    empty = np.zeros(0)
    peak_level = -23.0 if bin_freq is not None else math.nan
    w = Waveform(t=empty, Lv=empty, weighted_Lv=empty, spectrum=Spectrum(np.array(freq), np.array(level)),
                 peak=Peak(30.1, peak_level), Lv_max=math.nan, Lv_min=math.nan, Lv_ave=math.nan)
    summary_fields = dict(output.waveform_summary(w))
    assert summary_fields["flicker peak"] == summary
    assert summary_fields["spectrum"].split(",")[0].split()[:2] == [str(len(freq)), "bins" if len(freq) > 1 else "bin"]
    document = output.waveform_document(w)
    assert (document["strongest_bin_freq_Hz"], document["bin_spacing_Hz"]) == (bin_freq, spacing)


def test_jeita_csv_summary_and_document() -> None:
    freq = 0.42 + 0.07 * np.arange(3)
    spectrum = Jeita(value=-31.5, freq=float(freq[1]), spectrum=Spectrum(freq, np.array([-50.0, -31.5, -40.0])),
                     resolution=0.07)
    text = spectrum.to_csv()
    assert text is not None
    rows = list(csv.reader(line for line in text.splitlines() if not line.startswith("#")))
    assert rows == [["freq_Hz", "level_dB"], ["0.42", "-50.0"], ["0.49", "-31.5"], ["0.56", "-40.0"]]
    assert "# jeita_dB: -31.5" in text.splitlines()
    assert dict(output.jeita_summary(spectrum)) == {
        "JEITA": "-31.50 dB at 0.49 Hz", "spectrum": "3 weighted levels, 0.42 to 0.56 Hz every 0.07 Hz"}
    assert output.jeita_document(spectrum)["peak_freq_Hz"] == 0.49


def test_render_table_aligns_columns() -> None:
    text = output.render_table(["port", "answer"], [["/dev/ttyUSB0", "no answer"], ["/dev/x", "in use"]], left=2)
    assert text.splitlines() == ["port          answer", "------------  ---------",
                                 "/dev/ttyUSB0  no answer", "/dev/x        in use"]


# --- colour files -----------------------------------------------------------------------------------


@pytest.mark.parametrize("text", [
    "0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n",                 # no header
    "x,y,Lv\n0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n",         # header
    "Lv, x, y\n30,0.64,0.33\n70,0.30,0.60\n8,0.15,0.06\n100,0.3127,0.329\n",        # other column order
    "# reference colours\nx,y,Lv\n\n0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n",
])
def test_colour_files(tmp_path: Path, text: str) -> None:
    path = tmp_path / "colours.csv"
    path.write_text(text)
    assert calibrate.read_colours(str(path)) == [(0.64, 0.33, 30.0), (0.30, 0.60, 70.0), (0.15, 0.06, 8.0),
                                               (0.3127, 0.329, 100.0)]


RGBW = [(0.64, 0.33, 30.0), (0.30, 0.60, 70.0), (0.15, 0.06, 8.0), (0.3127, 0.329, 100.0)]
NO_HEADER = "has no header row: its columns are taken as x, y, Lv"


@pytest.mark.parametrize(("text", "rows", "said", "warned"), [
    pytest.param("\ufeffx,y,Lv\n0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n", RGBW, [], [],
                 id="byte-order mark before the header"),
    pytest.param("\ufeff0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n", RGBW, [NO_HEADER], [],
                 id="byte-order mark before the first colour"),
    pytest.param("name, y ,LV (cd/m²),x [-]\nred,0.33,30,0.64\ngreen,0.60,70,0.30\nblue,0.06,8,0.15\n"
                 "white,0.329,100,0.3127\n", RGBW, [], [], id="header reordered, other case of Lv, blanks, units"),
    pytest.param("x,y,Y\n0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n", RGBW, [], [],
                 id="xyY: Y for Lv"),
    pytest.param("n,sensor,mode,ok,x,y,Lv,X,Y,Z\n1,,0,1,0.64,0.33,30,58.2,30,2.7\n2,,0,1,0.30,0.60,70,35,70,11.7\n"
                 "3,,0,1,0.15,0.06,8,20,8,105.3\n4,,0,1,0.3127,0.329,100,95,100,108.9\n", RGBW, [], [],
                 id="the tool's own measurement CSV: x and X, y and Y apart"),
    pytest.param(",x,y,Lv\n0,0.64,0.33,30\n1,0.30,0.60,70\n2,0.15,0.06,8\n3,0.3127,0.329,100\n", RGBW, [], [],
                 id="header with an unnamed index column"),
    pytest.param("0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n", RGBW, [NO_HEADER], [],
                 id="no header"),
    pytest.param("x,y,Lv\n0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.64,0.33,100\n",
                 [*RGBW[:3], (0.64, 0.33, 100.0)], [],
                 ["rows 2 and 5 hold the same colour (x 0.6400, y 0.3300)"], id="white the same as red"),
    pytest.param("# measured\nx,y,Lv\n0.6400,0.3300,30\n\n0.64004,0.32998,10\n0.64,0.33,8\n0.3127,0.329,100\n",
                 [(0.64, 0.33, 30.0), (0.64004, 0.32998, 10.0), (0.64, 0.33, 8.0), (0.3127, 0.329, 100.0)], [],
                 ["rows 3, 5 and 6 hold the same colour (x 0.6400, y 0.3300)"],  # rows as lines of the file
                 id="one colour three times, at other brightness and within a reading's last digit"),
    pytest.param("x,y,Lv\n0.64,0.33,30\n0.3127,0.329,70\n0.15,0.328,8\n0.30,0.60,100\n",
                 [(0.64, 0.33, 30.0), (0.3127, 0.329, 70.0), (0.15, 0.328, 8.0), (0.30, 0.60, 100.0)], [],
                 ["rows 2, 3 and 4 (x 0.6400 y 0.3300, x 0.3127 y 0.3290, x 0.1500 y 0.3280) lie on or near one "
                  "line in the xy plane (the triangle they span is 0.0003 high)"], id="red, white and blue"),
    pytest.param("x,y,Lv\n0.64,0.33,30\n0.30,0.60,70\n0.4762,0.4728,8\n0.3127,0.329,100\n",
                 [(0.64, 0.33, 30.0), (0.30, 0.60, 70.0), (0.4762, 0.4728, 8.0), (0.3127, 0.329, 100.0)], [],
                 ["the triangle they span is 0.0100 high"], id="a third colour 0.01 off the line of two"),
    pytest.param("x,y,Lv\n0.64,0.33,30\n0.30,0.60,70\n0.4887,0.4885,8\n0.3127,0.329,100\n",
                 [(0.64, 0.33, 30.0), (0.30, 0.60, 70.0), (0.4887, 0.4885, 8.0), (0.3127, 0.329, 100.0)], [], [],
                 id="a third colour 0.03 off the line of two"),
    pytest.param("x,y,Lv\n0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n0.64,0.33,5\n0.64,0.33,9\n",
                 [*RGBW, (0.64, 0.33, 5.0), (0.64, 0.33, 9.0)], [], [], id="colours after the fourth are not used"),
])
def test_colour_files_as_people_write_them(tmp_path: Path, text: str, rows: list[tuple[float, float, float]],
                                           said: list[str], warned: list[str]) -> None:
    path = tmp_path / "colours.csv"
    path.write_text(text, encoding="utf-8")
    notes: list[str] = []
    warnings: list[str] = []
    assert calibrate.read_colours(str(path), notes.append, warnings.append) == rows
    assert notes == [f"{path} {note}" for note in said]
    assert len(warnings) == len(warned), warnings
    for warning, expected in zip(warnings, warned):
        assert warning.startswith(f"{path}: ") and expected in warning


@pytest.mark.parametrize(("text", "message"), [
    ("0.64,0.33\n", "row 1: expected three numbers"),
    ("x,y,Lv\n0.64,0.33,0\n", "row 2: x and y must lie between 0 and 1 and Lv above 0"),
    ("x,y,Lv\n0.64,0.33,nan\n", "row 2: x and y must lie between 0 and 1"),
    ("0.64,0.33,30\n", "at least four colours"),
    (b"\xff\xfe", "not a CSV text file"),
    ("Lum,x,y\n30,0.64,0.33\n", "row 1: a first row that is not numbers is a header, and this one does not name "
                               "the columns x, y and Lv (no Lv): found 'Lum', 'x', 'y'"),
    ("# CIE xyY\nx,y,y\n0.64,0.33,30\n", "row 2: a first row that is not numbers is a header, and this one does not "
                                        "name the columns x, y and Lv (y named 2 times; no Lv)"),
    ("X,Y,Z\n0.64,0.33,30\n", "does not name the columns x, y and Lv (no x; no y): found 'X', 'Y', 'Z'"),
    ("red,0.64,0.33,30\ngreen,0.30,0.60,70\n", "does not name the columns x, y and Lv (no x; no y; no Lv): "
                                               "found 'red', '0.64', '0.33', '30'"),
    ("x;y;Lv\n0,64;0,33;30\n", "(no x; no y; no Lv): found 'x;y;Lv' (the values seem separated by semicolons"),
    ("x,y,Lv\n0,64;0,33;30\n", "row 2: expected three numbers x, y, Lv, got '0,64;0,33;30' (the values seem "
                               "separated by semicolons"),
])
def test_bad_colour_files(tmp_path: Path, text: str | bytes, message: str) -> None:
    path = tmp_path / "colours.csv"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    with pytest.raises(UsageError, match=re.escape(message)):
        calibrate.read_colours(str(path))


def test_colours_are_rows_of_x_y_lv_as_the_calibration_takes_them(tmp_path: Path) -> None:
    path = tmp_path / "colours.csv"
    path.write_text("Lv,y,x\n30,0.33,0.64\n70,0.60,0.30\n8,0.06,0.15\n100,0.329,0.3127\n50,0.4,0.5\n")
    rows = np.asarray(calibrate.read_colours(str(path)))
    assert rows.shape == (5, 3)  # a row per colour, all of them
    assert rows[:, 0].tolist() == [0.64, 0.30, 0.15, 0.3127, 0.5]
    assert rows[:, 2].tolist() == [30.0, 70.0, 8.0, 100.0, 50.0]


def longest(reply: str) -> float:
    """The most one exchange can wait: its time-out and a second, and its capacity's time on the
    line at 11,520 bytes a second while the reply keeps coming."""
    capacity, timeout, _ = _native.REPLIES[reply]
    return timeout + 1 + capacity / 11520


@pytest.mark.parametrize(("resolution", "blocks"), [(0.07, 512), (0.1, 256), (0.25, 128), (0.3, 64), (0.5, 32),
                                                    (1.0, 16), (2.0, 8), (3.99, 8), (4.0, 4), (10.0, 4)])
def test_jeita_block_counts(resolution: float, blocks: int) -> None:
    assert timing.jeita_blocks(resolution) == blocks
    estimate, limit = timing.jeita_time(resolution)
    assert estimate > 1 / resolution
    assert limit == pytest.approx(longest("resolution") + longest("capture_trigger") + longest("chunk") * blocks,
                                  abs=0.001 * (blocks + 2))


def test_waveform_time_limits() -> None:
    estimate, limit = timing.waveform_time(4096, 1)
    assert 1.3 < estimate < 10
    set_up = longest("status") + longest("capture_probe") + 4 * longest("command") + longest("capture_trigger")
    # the chunked capture, 64 blocks of 64 samples
    assert limit == pytest.approx(set_up + longest("chunk") * 64, abs=0.1)
    assert timing.waveform_time(64, 1)[1] == pytest.approx(
        longest("status") + longest("capture_probe") + 2 * longest("mode") + longest("single_capture"), abs=0.01)
    assert timing.waveform_time(1024, 1, xylv=True)[1] == pytest.approx(
        longest("status") + 2 * longest("mode") + longest("single_capture"), abs=0.01)
    assert longest("single_capture") > 100  # a full reply at the line's rate
