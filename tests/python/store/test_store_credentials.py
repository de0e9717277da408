"""A shared store's credentials: from the URL, libpq's environment or its password file; a
password never shows in a message, a log, an exception or the store."""

from __future__ import annotations

import logging
import traceback
from collections.abc import Iterator
from pathlib import Path

import pytest
import sqlalchemy as sa

from vorel2.readings import Measurement
from vorel2.store import Store, StoreError

from .pg_cluster import Cluster


@pytest.fixture
def database(pg_cluster: Cluster) -> Iterator[str]:
    """A database of its own (dropped after), its URL with the password."""
    url = pg_cluster.create_database("credentials")
    yield url
    import psycopg

    with psycopg.connect(pg_cluster.url("postgres"), autocommit=True) as connection:
        connection.execute('DROP DATABASE IF EXISTS "credentials" WITH (FORCE)')


def record_one(store: Store) -> str:
    with store.run(unit="SN1", station="st1") as run:
        run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=100.0))
    return run.id


@pytest.mark.parametrize("source", ["url", "PGPASSWORD", "PGPASSFILE"])
def test_the_password_comes_from_the_url_or_libpq(pg_cluster: Cluster, database: str, source: str,
                                                  monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    url = pg_cluster.url("credentials", password=source == "url")
    monkeypatch.delenv("PGPASSWORD", raising=False)
    monkeypatch.setenv("PGPASSFILE", str(tmp_path / "none"))
    if source == "PGPASSWORD":
        monkeypatch.setenv("PGPASSWORD", pg_cluster.password)
    elif source == "PGPASSFILE":
        passfile = tmp_path / "pgpass"
        passfile.write_text(f"*:*:*:{pg_cluster.user}:{pg_cluster.password}\n", encoding="utf-8")
        passfile.chmod(0o600)
        monkeypatch.setenv("PGPASSFILE", str(passfile))
    with Store(url) as store:
        run_id = record_one(store)
        assert store.run_info(run_id).status == "passed"


def test_a_wrong_password_is_never_shown(pg_cluster: Cluster, database: str, caplog: pytest.LogCaptureFixture,
                                         monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.delenv("PGPASSWORD", raising=False)
    monkeypatch.setenv("PGPASSFILE", str(tmp_path / "none"))
    secret = "Wr0ng:p@ss/w%rd"
    from urllib.parse import quote

    url = pg_cluster.url("credentials", password=False).replace("vorel2@", f"vorel2:{quote(secret, safe='')}@")
    caplog.set_level(logging.DEBUG)
    with pytest.raises(StoreError) as caught:
        Store(url)
    shown = "".join(traceback.format_exception(caught.value)) + repr(caught.value) + caplog.text
    assert "password authentication failed" in str(caught.value)
    for form in (secret, quote(secret, safe=""), quote(secret)):
        assert form not in shown
    assert "***" in str(caught.value) or "vorel2@" in str(caught.value)


def test_the_right_password_stays_out_of_messages_logs_and_the_store(
        pg_cluster: Cluster, database: str, caplog: pytest.LogCaptureFixture, tmp_path: Path) -> None:
    caplog.set_level(logging.DEBUG)
    with Store(database) as store:
        run_id = record_one(store)
        shown = [repr(store), store.url]
        with pytest.raises(KeyError) as missing:
            store.run_info("nothing")
        shown.append(str(missing.value))
        local = tmp_path / "line.sqlite"
        with Store(local) as line:
            record_one(line)
            assert line.push(database) == 1
            assert store.push(local) == 1
    shown.append(caplog.text)
    assert all(pg_cluster.password not in text for text in shown)
    engine = sa.create_engine(database.replace("postgresql://", "postgresql+psycopg://", 1))
    with engine.connect() as connection:
        for table in ("stations", "runs", "results", "arrays", "alembic_version"):
            for row in connection.execute(sa.text(f"SELECT * FROM {table}")):
                assert pg_cluster.password not in repr(tuple(row))
    engine.dispose()
    assert run_id
