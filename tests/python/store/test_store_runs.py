"""Runs in the store: results recorded as the meter returns them, read back whole, statuses,
queries; the same tests on SQLite and PostgreSQL."""

from __future__ import annotations

from collections.abc import Iterator
from datetime import datetime, timedelta, timezone
from typing import Any

import numpy as np
import pytest

import vorel2
from vorel2.readings import Measurement
from vorel2.sim import Rule, SimulatedInstrument
from vorel2.store import Check, Store, StoreError
from vorel2.store.schema import FLICKER_COLUMNS


@pytest.fixture
def store(store_url: str) -> Iterator[Store]:
    with Store(store_url) as opened:
        yield opened


@pytest.fixture
def meter(sim: SimulatedInstrument) -> Iterator[vorel2.Meter]:
    with vorel2.Meter(str(sim.path)) as opened:
        yield opened


def spot(Lv: float = 100.0) -> Measurement:
    return Measurement(mode=0, x=0.3127, y=0.329, Lv=Lv, X=95.0, Y=Lv, Z=108.9)


def test_a_run_records_what_the_meter_returns_and_reads_it_back(store: Store, meter: vorel2.Meter) -> None:
    with store.run(meter, unit="SN123", station="line1-st3", operator="ana", plan="white point") as run:
        run.step = "white"
        measured = meter.measure()
        wave = meter.waveform(512)
        run.step = "colour"
        colour = meter.colour_waveform(256)
        meter.mode = 0
        inner, outer = meter.measure_both()
        jeita = meter.jeita(5.0)
    assert run.status == "passed"
    [info] = store.runs()
    assert (info.id, info.unit, info.station, info.operator, info.plan, info.status, info.results) == (
        run.id, "SN123", "line1-st3", "ana", "white point", "passed", 6)
    assert info.started.tzinfo is timezone.utc and info.ended is not None and info.ended >= info.started
    kept = store.results(run.id)
    assert [(r.sequence, r.step, r.kind) for r in kept] == [
        (1, "white", "measurement"), (2, "white", "waveform"), (3, "colour", "colour_waveform"),
        (4, "colour", "measurement"), (5, "colour", "measurement"), (6, "colour", "jeita")]
    assert kept[0].quantities == measured.quantities
    assert kept[0].mode == measured.mode and kept[0].context["time"]
    assert [kept[3].sensor, kept[4].sensor] == ["inner", "outer"]
    assert kept[3].quantities == inner.quantities and kept[4].quantities == outer.quantities
    np.testing.assert_array_equal(kept[1].arrays["Lv"], wave.Lv)
    np.testing.assert_array_equal(kept[1].arrays["t"], wave.t)
    np.testing.assert_array_equal(kept[1].arrays["spectrum_level"], wave.spectrum.level)
    assert kept[1]["peak_freq"] == wave.peak.freq and kept[1]["Lv_ave"] == wave.Lv_ave
    np.testing.assert_array_equal(kept[2].arrays["x"], colour.x)
    assert kept[5]["jeita"] == jeita.value
    np.testing.assert_array_equal(kept[5].arrays["spectrum_freq"], jeita.spectrum.freq)
    assert kept[0].arrays == {}


def test_results_after_the_block_are_not_recorded(store: Store, meter: vorel2.Meter) -> None:
    with store.run(meter) as run:
        meter.measure()
    meter.measure()
    assert len(store.results(run.id)) == 1
    with pytest.raises(StoreError, match="not open"):
        run.record(spot())


def test_a_failing_call_records_nothing(store: Store, meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    with store.run(meter) as run:
        sim.script([Rule(command="MES,1", reply="ER10")])
        with pytest.raises(vorel2.Error):
            meter.measure()
    assert store.results(run.id) == []


PASS = Check("Lv", 100.0, 95.0, 105.0, True, "Lv in [95, 105] cd/m²")
FAIL = Check("Lv", 110.0, 95.0, 105.0, False, "Lv in [95, 105] cd/m²")


def fail_by_hand(run: Any) -> None:
    run.fail("pattern generator did not answer")


def raise_in_block(run: Any) -> None:
    raise RuntimeError("operator pulled the cable")


@pytest.mark.parametrize(("checks", "action", "status", "reason"), [
    ((PASS,), None, "passed", None),
    ((PASS, FAIL), None, "failed", "a check failed"),
    ((PASS,), fail_by_hand, "failed", "pattern generator did not answer"),
    ((PASS,), raise_in_block, "aborted", "RuntimeError: operator pulled the cable"),
], ids=["passed", "check-failed", "failed-by-hand", "aborted"])
def test_the_status_a_run_ends_with(store: Store, checks: tuple[Check, ...], action: Any, status: str,
                                    reason: str | None) -> None:
    with pytest.raises(RuntimeError) if action is raise_in_block else _nothing():
        with store.run(unit="SN1") as run:
            sequence = run.record(spot(), step="white", checks=checks)
            if action is not None:
                action(run)
    assert sequence == 1
    assert run.status == status
    info = store.run_info(run.id)
    assert (info.status, info.reason) == (status, reason)
    [kept] = store.results(run.id)
    assert kept.checks == checks
    assert kept.passed is all(c.passed for c in checks)


class _nothing:
    def __enter__(self) -> None:
        return None

    def __exit__(self, *args: object) -> None:
        return None


def test_a_result_without_checks_is_neither_passed_nor_failed(store: Store) -> None:
    with store.run() as run:
        run.record(spot())
    assert store.results(run.id)[0].passed is None


def test_a_quantity_that_is_no_finite_number_is_refused(store: Store) -> None:
    with store.run() as run:
        with pytest.raises(ValueError, match="finite"):
            run.record(spot(float("nan")))
        with pytest.raises(TypeError, match="keeps the meter's results"):
            run.record({"Lv": 1.0})
    assert store.results(run.id) == []


def test_runs_by_unit_station_and_time(store: Store) -> None:
    made = []
    for unit, station in [("A", "st1"), ("B", "st1"), ("A", "st2")]:
        with store.run(unit=unit, station=station) as run:
            run.record(spot())
        made.append(run.id)
    assert [r.id for r in store.runs()] == made
    assert [r.id for r in store.runs(unit="A")] == [made[0], made[2]]
    assert [r.id for r in store.runs(station="st1")] == made[:2]
    assert [r.id for r in store.runs(unit="A", station="st2")] == [made[2]]
    now = datetime.now(timezone.utc)
    assert store.runs(since=now + timedelta(seconds=5)) == []
    assert len(store.runs(since=now - timedelta(hours=1), until=now + timedelta(seconds=5))) == 3
    with pytest.raises(KeyError):
        store.run_info("no-such-run")


def test_a_quantity_across_runs(store: Store) -> None:
    pytest.importorskip("pandas")
    for Lv in (100.0, 101.0):
        with store.run(unit="U") as run:
            run.record(spot(Lv))
            run.record(vorel2.Jeita(-40.0, 30.0, vorel2.Spectrum(np.arange(3.0), np.zeros(3)), 1.0))
    frame = store.dataframe("Lv")
    assert list(frame["Lv"]) == [100.0, 101.0]
    assert str(frame["time"].dt.tz) == "UTC"
    assert len(store.dataframe()) == 4
    assert list(store.dataframe("jeita", run=run.id)["jeita"]) == [-40.0]
    times, values = store.series("Lv")
    assert list(values) == [100.0, 101.0] and times[0] <= times[1]
    assert store.dataframe("Lv", since=datetime.now(timezone.utc) + timedelta(seconds=5)).empty
    with pytest.raises(ValueError, match="no quantity"):
        store.dataframe("brightness")


def test_a_calibration_keeps_its_matrix(store: Store, meter: vorel2.Meter) -> None:
    targets = [[0.64, 0.33, 20.0], [0.30, 0.60, 70.0], [0.15, 0.06, 8.0], [0.3127, 0.329, 100.0]]
    with store.run(meter) as run:
        matrix = meter.calibrate(1, targets=targets, measured=targets)
    [kept] = store.results(run.id)
    assert kept.kind == "calibration"
    np.testing.assert_array_equal(kept.arrays["matrix"], matrix)


def test_the_default_store_lives_in_the_user_data_folder(monkeypatch: pytest.MonkeyPatch, tmp_path: Any) -> None:
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    with Store() as store:
        assert store.url == f"sqlite:///{tmp_path}/vorel2/results.sqlite"
        assert store.runs() == []


@pytest.mark.parametrize("url", ["mysql://somewhere/db", "not a url://"])
def test_an_address_that_is_no_store(url: str) -> None:
    with pytest.raises(StoreError):
        Store(url)


@pytest.mark.parametrize("suffix", ["csv", "json", "parquet"])
def test_export_writes_every_result_with_its_run(store: Store, tmp_path: Any, suffix: str) -> None:
    if suffix == "parquet":
        pytest.importorskip("pyarrow")
    with store.run(unit="SN9", station="st2") as run:
        run.record(spot(100.125), step="white", checks=(PASS,))
        run.record(vorel2.Jeita(-40.5, 30.0, vorel2.Spectrum(np.arange(3.0), np.zeros(3)), 1.0), step="flicker")
    with store.run(unit="other") as other:
        run_other = other.record(spot())
    path = tmp_path / f"results.{suffix}"
    assert store.export(path, run=run.id) == 2
    if suffix == "csv":
        import csv

        with open(path, encoding="utf-8", newline="") as file:
            rows = list(csv.DictReader(file))
        assert [(r["unit"], r["step"], r["kind"], r["Lv"], r["jeita"]) for r in rows] == [
            ("SN9", "white", "measurement", "100.125", ""), ("SN9", "flicker", "jeita", "", "-40.5")]
        assert rows[0]["checks"] == "Lv in [95, 105] cd/m²: pass" and rows[0]["passed"] == "True"
    elif suffix == "json":
        import json

        rows = json.loads(path.read_text(encoding="utf-8"))
        assert [r["quantities"].get("Lv") for r in rows] == [100.125, None]
        assert rows[0]["checks"][0]["text"] == "Lv in [95, 105] cd/m²" and rows[0]["context"]["time"]
        assert rows[1]["arrays"] == ["spectrum_freq", "spectrum_level"]
        assert rows[0]["flicker"] is None
    else:
        import pandas as pd

        frame = pd.read_parquet(path)
        assert list(frame["Lv"].fillna(0)) == [100.125, 0]
    assert run_other == 1 and store.export(tmp_path / "all.csv") == 3
    with pytest.raises(ValueError, match="export as"):
        store.export(tmp_path / "results.xlsx")


def test_a_waveforms_flicker_figures_are_columns(store: Store, tmp_path: Any, figured_waveform: Any) -> None:
    with store.run(unit="SN9") as run:
        run.record(figured_waveform, step="flicker")
        run.record(spot())
    wave, measured = store.results(run.id)
    assert wave.flicker == {name: getattr(figured_waveform.flicker, name) for name in FLICKER_COLUMNS}
    assert measured.flicker is None
    stamps, values = store.series("flicker_percent")
    assert list(values) == [12.5] and len(stamps) == 1
    frame = store.dataframe(run=run.id)
    assert list(frame["flicker_ieee1789"].fillna("")) == ["low risk", ""]
    import csv

    store.export(tmp_path / "r.csv", run=run.id)
    with open(tmp_path / "r.csv", encoding="utf-8", newline="") as file:
        rows = list(csv.DictReader(file))
    assert [(r["flicker_percent"], r["flicker_periods"], r["flicker_pst_lm"]) for r in rows] == [
        ("12.5", "3", ""), ("", "", "")]
    with pytest.raises(ValueError, match="flicker_percent"):
        store.series("flicker_nonsense")
