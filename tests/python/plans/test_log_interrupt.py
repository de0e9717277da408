"""Ctrl-C ends `vorel2 log` with every measurement taken kept in the store."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
from pathlib import Path

from vorel2 import Store

ROOT = Path(__file__).resolve().parents[3]


def test_ctrl_c_ends_the_log_with_everything_kept(tmp_path: Path) -> None:
    db = tmp_path / "runs.sqlite"
    env = {**os.environ, "PYTHONUNBUFFERED": "1"}
    child = subprocess.Popen([sys.executable, "-m", "vorel2", "log", "--port", "sim", "--every", "100ms",
                              "--db", str(db), "--unit", "WARM-UP"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=tmp_path)
    assert child.stdout is not None
    try:
        header = child.stdout.readline()
        assert header.startswith("time_utc,elapsed_s,"), header + (child.stderr.read() if child.stderr else "")
        rows = [child.stdout.readline() for _ in range(5)]
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    rows += out.splitlines()
    assert child.returncode == 0, err
    assert "Stopped by Ctrl-C" in err
    with Store(str(db)) as store:
        [run] = store.runs(unit="WARM-UP")
        assert run.status == "passed"
        # Every line printed was a measurement the store kept (the one in flight may be lost).
        assert run.results >= len([row for row in rows if row.strip()]) >= 5
        assert f"{run.results} measurements kept in run {run.id}" in err
