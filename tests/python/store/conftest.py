"""The store's fixtures: a store on SQLite and, where its server is installed, on PostgreSQL."""

from __future__ import annotations

import itertools
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import numpy as np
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


@pytest.fixture
def figured_waveform() -> Any:
    """A capture whose flicker figures are known."""
    from vorel2.flicker import Flicker
    from vorel2.readings import Peak, Spectrum, Waveform

    figures = Flicker(percent_flicker=12.5, flicker_index=0.04, whole_periods=True, periods=3, fundamental_freq=100.0,
                      fundamental_level=-21.0, ieee1789="low risk", svm=0.8, svm_max_freq=2000.0, pst_lm=None,
                      jeita=-40.0, jeita_freq=30.0, mean=100.0, maximum=112.5, minimum=87.5, sample_rate=1000.0,
                      samples=4, note="PstLM needs 30 s of samples")
    zeros = np.zeros(4)
    return Waveform(t=np.arange(4) / 1000.0, Lv=np.array([100.0, 112.5, 100.0, 87.5]), weighted_Lv=zeros,
                    spectrum=Spectrum(np.array([250.0]), np.array([-21.0])), peak=Peak(100.0, -21.0),
                    Lv_max=112.5, Lv_min=87.5, Lv_ave=100.0, flicker=figures)
