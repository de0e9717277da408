"""`vorel2 store push`: the finished runs the other store lacks, once; a password never shown."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

from vorel2.readings import Measurement
from vorel2.store import Store

from .pg_cluster import Cluster


def make_runs(url: str, count: int) -> list[str]:
    made = []
    with Store(url) as store:
        for k in range(count):
            with store.run(unit=f"U{k}") as run:
                run.record(Measurement(mode=0, x=0.3, y=0.3, Lv=100.0 + k))
            made.append(run.id)
    return made


def test_push_sends_each_run_once(tool: Callable[..., Any], tmp_path: Path, other_url: str) -> None:
    line = str(tmp_path / "line.sqlite")
    made = make_runs(line, 2)
    done = tool("store", "push", other_url, "--db", line)
    assert done.status == 0, done.err
    assert done.err.startswith(f"Sent 2 runs from sqlite:///{line} to ")
    again = tool("store", "push", other_url, "--db", line)
    assert (again.status, again.err.split(" (")[0]) == (0, f"Sent 0 runs from sqlite:///{line} to "
                                                           f"{Store.shown_url(other_url)}")
    for text in (done.err, again.err):
        assert ":pw-" not in text  # the PostgreSQL target's password
    with Store(other_url) as central:
        assert sorted(r.id for r in central.runs()) == sorted(made)


def test_a_push_refused_by_the_server_is_one_line_without_the_password(
        tool: Callable[..., Any], tmp_path: Path, pg_cluster: Cluster) -> None:
    line = str(tmp_path / "line.sqlite")
    make_runs(line, 1)
    wrong = pg_cluster.url("postgres", password=False).replace("vorel2@", "vorel2:NotTheSecret42@")
    done = tool("store", "push", wrong, "--db", line)
    assert done.status == 1
    assert "password authentication failed" in done.err and "NotTheSecret42" not in done.err + done.out
    assert len(done.err.strip().splitlines()) == 1
