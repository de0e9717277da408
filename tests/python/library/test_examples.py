"""The scripts in examples/ run against the simulated instrument."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"

EXPECTED = {
    "measure.py": [r"mode 0: x 0\.\d{4}  y 0\.\d{4}  Lv +\d+\.\d{3} cd/m2", r"Tcp \d+ K", r"inner: ", r"outer: "],
    "waveform.py": [r"^4096 samples over \d+ ms", r"flicker peak -?\d+\.\d\d dB at \d+\.\d\d Hz",
                    r"colour waveform: 1024 samples"],
    "jeita.py": [r"^JEITA -?\d+\.\d\d dB$", r"weighted spectrum: \d+ levels"],
    "calibrate.py": [r"channel 3 before the calibration", r"channel 3 'Example' now holds the matrix",
                     r"channel 3 after the calibration"],
    "async_measure.py": [r"^Lv \d+\.\d{3} cd/m2$", r"^waveform: 8192 samples, flicker peak -?\d+\.\d\d dB",
                         r"^the event loop ran \d+ ticks meanwhile$"],
}


def test_every_example_is_run() -> None:
    assert sorted(p.name for p in EXAMPLES.glob("*.py")) == sorted(EXPECTED)


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_example_runs_against_the_simulated_instrument(name: str) -> None:
    result = subprocess.run([sys.executable, str(EXAMPLES / name)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    for pattern in EXPECTED[name]:
        assert re.search(pattern, result.stdout, re.MULTILINE), (pattern, result.stdout)


def test_calibration_example_ends_with_true_readings() -> None:
    result = subprocess.run([sys.executable, str(EXAMPLES / "calibrate.py")], capture_output=True, text=True,
                            timeout=300)
    after = result.stdout.split("after the calibration:")[1]
    lines = re.findall(r"Lv +([\d.]+) +\(true +([\d.]+)\)", after)
    assert len(lines) == 4, result.stdout
    for line in lines:
        measured, true = map(float, line)
        assert measured == pytest.approx(true, rel=3e-3)
