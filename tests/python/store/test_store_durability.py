"""What survives: a recording process killed at any point, two writers on one SQLite file, a
push cut and repeated, a store of an older schema."""

from __future__ import annotations

import os
import random
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any

import pytest
import sqlalchemy as sa

from vorel2.readings import Measurement
from vorel2.sim import SimulatedInstrument
from vorel2.store import Store, StoreError, _store

CHILD = Path(__file__).with_name("store_child.py")


def spawn(*args: str) -> subprocess.Popen[str]:
    return subprocess.Popen([sys.executable, str(CHILD), *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def read_until_killed(child: subprocess.Popen[str], after: float) -> list[str]:
    """The lines the child wrote before it was killed `after` seconds into its work."""
    assert child.stdout is not None
    lines = [child.stdout.readline().strip()]  # the run's id: the run has begun
    assert lines[0], child.communicate()[1]
    timer = threading.Timer(after, lambda: os.kill(child.pid, signal.SIGKILL))
    timer.start()
    lines += [line.strip() for line in child.stdout if line.endswith("\n")]
    _, errors = child.communicate(timeout=30)
    timer.cancel()
    assert child.returncode == -signal.SIGKILL, errors
    return lines


@pytest.mark.parametrize("seed", range(4))
def test_a_run_killed_at_a_random_point_keeps_every_returned_result(
        store_url: str, sim: SimulatedInstrument, seed: int) -> None:
    Store(store_url).close()  # the schema in place: the child starts recording at once
    child = spawn("record", store_url, str(sim.path))
    lines = read_until_killed(child, random.Random(seed).uniform(0.3, 1.5))
    run_id, returned = lines[0], [line.split() for line in lines[1:]]
    with Store(store_url) as store:
        info = store.run_info(run_id)
        kept = store.results(run_id)
        assert info.status == "cut short"
        assert len(returned) >= 1
        # Every result whose call returned is there, as it was; one more may be, recorded just
        # before its call returned.
        assert len(kept) in (len(returned), len(returned) + 1)
        for (n, kind, value), result in zip(returned, kept):
            assert (result.sequence, result.kind) == (int(n), kind)
            assert result.quantities["Lv_ave" if kind == "waveform" else "Lv"] == float(value)
            if kind == "waveform":
                assert len(result.arrays["Lv"]) == 256


def test_the_spool_of_a_killed_run_is_moved_into_the_store_once(tmp_path: Path) -> None:
    url = str(tmp_path / "results.sqlite")
    with Store(url) as store, store.run() as run:  # a run that ends leaves no spool behind
        run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=1.0))
        assert (_store._spool_folder(url) / f"{run.id}.spool").exists()
    assert not _store._spool_folder(url).exists()
    child = spawn("spool", url, "5")
    out, errors = child.communicate(timeout=60)
    assert child.returncode == -signal.SIGKILL, errors
    run_id = out.split()[0]
    spool = _store._spool_folder(url) / f"{run_id}.spool"
    with open(spool, "ab") as file:  # a result cut off as it was written
        file.write(_store._FRAME.pack(100, 0) + b"cut")
    kept = spool.read_bytes()
    for _ in range(2):  # a second time, as if the first had been cut before removing the spool
        with Store(url) as store:
            assert store.run_info(run_id).status == "cut short"
            assert [r.quantities["Lv"] for r in store.results(run_id)] == [0.0, 1.0, 2.0, 3.0, 4.0]
        assert not spool.exists()
        spool.parent.mkdir(exist_ok=True)
        spool.write_bytes(kept)


def test_a_result_its_run_could_not_commit_is_said_and_stays_in_the_spool(tmp_path: Path,
                                                                           monkeypatch: pytest.MonkeyPatch) -> None:
    import sqlite3

    monkeypatch.setattr(_store, "BUSY_TIMEOUT_S", 0.3)
    url = str(tmp_path / "results.sqlite")
    store = Store(url)
    run = store.run().__enter__()
    run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=1.0))
    run.flush()
    blocker = sqlite3.connect(url, isolation_level=None)
    blocker.execute("BEGIN IMMEDIATE")  # another program holds the file's write lock too long
    run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=2.0))  # spooled: it returns
    with pytest.raises(StoreError, match="database is locked"):
        run.flush()
    with pytest.raises(StoreError, match="database is locked"):
        run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=3.0))
    assert [r.quantities["Lv"] for r in store.results(run.id)] == [1.0]  # reading still works
    spooled = _store._read_spool(_store._spool_folder(url) / f"{run.id}.spool")
    assert [dict(zip(columns, values))["Lv"] for columns, values in spooled] == [2.0]
    blocker.execute("ROLLBACK")
    blocker.close()
    with pytest.raises(StoreError, match="database is locked"):
        run.__exit__(None, None, None)
    assert store.run_info(run.id).status == "aborted"
    store.close()


def test_a_power_safe_store_commits_each_result_before_it_returns(tmp_path: Path) -> None:
    url = str(tmp_path / "results.sqlite")
    with Store(url, power_safe=True) as store, store.run() as run, Store(url) as other:
        for n in range(3):
            run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=float(n)))
            # Another store of the file reads it at once: it is in the file, not in a spool.
            assert [r.quantities["Lv"] for r in other.results(run.id)] == [float(i) for i in range(n + 1)]
        assert not _store._spool_folder(url).exists()
        assert run._direct is not None
        assert run._direct._driver.execute("PRAGMA synchronous").fetchone() == (2,)  # FULL


def test_a_store_whose_runs_are_open_in_a_live_process_leaves_them_running(store_url: str) -> None:
    with Store(store_url) as store, store.run() as run:
        with Store(store_url) as again:
            assert again.run_info(run.id).status == "running"


def writer(url: str, unit: str, count: int, errors: list[BaseException]) -> None:
    try:
        with Store(url) as store, store.run(unit=unit) as run:
            for i in range(count):
                run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=float(i)))
    except BaseException as error:  # noqa: BLE001 - handed to the test
        errors.append(error)


def test_two_processes_writing_one_sqlite_file_wait_for_each_other(tmp_path: Path) -> None:
    url = str(tmp_path / "shared.sqlite")
    Store(url).close()
    code = ("import sys; from vorel2.store import Store; from vorel2.readings import Measurement\n"
            "with Store(sys.argv[1]) as s, s.run(unit=sys.argv[2]) as r:\n"
            "    for i in range(300): r.record(Measurement(mode=0, x=0.3, y=0.3, Lv=float(i)))\n")
    children = [subprocess.Popen([sys.executable, "-c", code, url, unit]) for unit in ("A", "B", "C")]
    errors: list[BaseException] = []
    writer(url, "D", 300, errors)
    assert [child.wait(timeout=300) for child in children] == [0, 0, 0]
    assert errors == []
    with Store(url) as store:
        runs = store.runs()
        assert sorted(r.unit or "" for r in runs) == ["A", "B", "C", "D"]
        assert {r.results for r in runs} == {300} and {r.status for r in runs} == {"passed"}
        assert [r.quantities["Lv"] for r in store.results(runs[0].id)] == [float(i) for i in range(300)]


def make_runs(url: str, count: int, results: int = 5) -> list[str]:
    made = []
    with Store(url) as store:
        for k in range(count):
            with store.run(unit=f"U{k}", station="st1") as run:
                for i in range(results):
                    run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=float(i)))
            made.append(run.id)
    return made


def test_push_sends_finished_runs_once_and_whole(store_url: str, other_url: str) -> None:
    made = make_runs(store_url, 3)
    with Store(store_url) as store:
        with store.run(unit="open") as running:
            assert store.push(other_url) == 3  # a running run is not sent
        assert store.push(other_url) == 1
        assert store.push(other_url) == 0
        with Store(other_url) as central:
            assert [r.id for r in central.runs()] == [*made, running.id]
            for run_id in made:
                assert [r.quantities for r in central.results(run_id)] == \
                       [r.quantities for r in store.results(run_id)]


def test_a_push_cut_inside_a_run_leaves_none_of_it(store_url: str, other_url: str,
                                                   monkeypatch: pytest.MonkeyPatch) -> None:
    made = make_runs(store_url, 3)
    from vorel2.store import _store

    sent = 0
    real = _store.Store._insert_station

    def cut(self: Store, connection: sa.Connection, name: str) -> None:
        nonlocal sent
        real(self, connection, name)
        sent += 1
        if sent == 2:
            raise KeyboardInterrupt  # cut while the second run's rows go over

    with Store(store_url) as store:
        monkeypatch.setattr(_store.Store, "_insert_station", cut)
        with pytest.raises(KeyboardInterrupt):
            store.push(other_url)
        monkeypatch.setattr(_store.Store, "_insert_station", real)
        with Store(other_url) as central:
            assert [r.id for r in central.runs()] == made[:1]
        assert store.push(other_url) == 2
    with Store(other_url) as central:
        assert [(r.id, r.results) for r in central.runs()] == [(run_id, 5) for run_id in made]


def test_a_push_killed_at_random_points_and_repeated_leaves_each_run_once(tmp_path: Path, other_url: str) -> None:
    source = str(tmp_path / "line.sqlite")
    made = make_runs(source, 40, results=20)
    rng = random.Random(3)
    for _ in range(3):
        child = spawn("push", source, other_url)
        time.sleep(rng.uniform(0.2, 1.0))
        child.kill()
        child.communicate(timeout=30)
    with Store(source) as store:
        store.push(other_url)
    with Store(other_url) as central:
        assert sorted((r.id, r.results) for r in central.runs()) == sorted((run_id, 20) for run_id in made)


@pytest.mark.parametrize("version", ["0001", "0002"])
def test_a_store_of_an_earlier_schema_is_upgraded_in_place(store_url: str, version: str,
                                                            figured_waveform: Any) -> None:
    from alembic import command
    from alembic.config import Config

    from vorel2.store import _store
    from vorel2.store.schema import FLICKER_COLUMNS

    engine = sa.create_engine(_store._url(store_url))
    config = Config()
    config.set_main_option("script_location", str(Path(_store.__file__).parent / "migrations"))
    with engine.begin() as connection:
        config.attributes["connection"] = connection
        command.upgrade(config, version)
        connection.execute(sa.text(
            "INSERT INTO runs (id, unit, started, software, status) VALUES ('r1', 'old', '2025-01-02 03:04:05', "
            "'1.0.0.9', 'passed')"))
        connection.execute(sa.text(
            "INSERT INTO results (run, sequence, kind, time, context, \"Lv_ave\", peak_freq) VALUES ('r1', 1, "
            "'waveform', '2025-01-02 03:04:06', '{}', 99.5, 120.0)"))
    with engine.connect() as connection:
        assert bool(sa.inspect(connection).get_indexes("results")) == (version != "0001")
        assert "flicker_percent" not in {c["name"] for c in sa.inspect(connection).get_columns("results")}
    engine.dispose()
    with Store(store_url) as store:
        [info] = store.runs()
        assert (info.id, info.unit, info.status, info.started.year) == ("r1", "old", "passed", 2025)
        [old] = store.results("r1")
        assert old.quantities == {"Lv_ave": 99.5, "peak_freq": 120.0} and old.flicker is None
        with store.run(unit="new") as run:  # the upgraded store keeps a capture's figures
            run.record(figured_waveform)
        [new] = store.results(run.id)
        assert new.flicker is not None and new.flicker["percent_flicker"] == 12.5
    engine = sa.create_engine(_store._url(store_url))
    with engine.connect() as connection:
        assert connection.execute(sa.text("SELECT version_num FROM alembic_version")).scalar() == "0003"
        assert "ix_results_time" in {ix["name"] for ix in sa.inspect(connection).get_indexes("results")}
        assert set(FLICKER_COLUMNS.values()) <= {c["name"] for c in sa.inspect(connection).get_columns("results")}
    engine.dispose()


def test_a_store_of_a_newer_schema_is_refused_untouched(store_url: str) -> None:
    from vorel2.store import _store

    Store(store_url).close()
    engine = sa.create_engine(_store._url(store_url))
    with engine.begin() as connection:
        connection.execute(sa.text("UPDATE alembic_version SET version_num = '9999'"))
    engine.dispose()
    with pytest.raises(StoreError, match="newer than this software"):
        Store(store_url)
    engine = sa.create_engine(_store._url(store_url))
    with engine.connect() as connection:
        assert connection.execute(sa.text("SELECT version_num FROM alembic_version")).scalar() == "9999"
    engine.dispose()
