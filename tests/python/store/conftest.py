"""The store's fixtures: a store on SQLite and, where its server is installed, on PostgreSQL."""

from __future__ import annotations

import itertools
from collections.abc import Iterator
from pathlib import Path

import pytest

from .pg_cluster import Cluster, unavailable

_databases = itertools.count(1)


@pytest.fixture(scope="session")
def pg_cluster() -> Iterator[Cluster]:
    """A throwaway PostgreSQL cluster for the session; removed after."""
    reason = unavailable()
    if reason is not None:
        pytest.skip(f"PostgreSQL tests skipped: {reason}")
    cluster = Cluster().start()
    try:
        yield cluster
    finally:
        cluster.stop()


def _pg_url(request: pytest.FixtureRequest) -> str:
    cluster: Cluster = request.getfixturevalue("pg_cluster")
    return cluster.create_database(f"store_{next(_databases)}")


@pytest.fixture(params=["sqlite", "postgresql"])
def store_url(request: pytest.FixtureRequest, tmp_path: Path) -> str:
    """A new, empty store's address on each back end."""
    if request.param == "sqlite":
        return str(tmp_path / "results.sqlite")
    return _pg_url(request)


@pytest.fixture(params=["sqlite", "postgresql"])
def other_url(request: pytest.FixtureRequest, tmp_path: Path) -> str:
    """A second empty store's address (the central store a push sends to)."""
    if request.param == "sqlite":
        return str(tmp_path / "central.sqlite")
    return _pg_url(request)
