"""The simulated instrument from the tool: `vorel2 sim` takes every setting the simulator takes
as text, the same list as the query parameters of a sim:// port name."""

from __future__ import annotations

import signal
import subprocess
import sys
import urllib.parse
from collections.abc import Callable
from typing import Any

import numpy as np
import pytest

from conftest import ToolRun
from vorel2 import Meter
from vorel2.cli.errors import EXIT_OK, EXIT_USAGE
from vorel2.sim import InstrumentModel
from vorel2.sim import __main__ as sim_main
from vorel2.sim.model import SETTINGS, STATE

Tool = Callable[..., ToolRun]


def test_every_setting_is_text_or_state() -> None:
    assert sorted([*SETTINGS, *STATE]) == sorted(InstrumentModel.setting_names())


def test_help_lists_every_setting(tool: Tool) -> None:
    run = tool("sim", "--help")
    assert run.status == EXIT_OK
    text = " ".join(run.out.split())
    for setting in SETTINGS.values():
        assert f"{setting.flag} {setting.metavar} {' '.join(setting.help.split())} ({setting.name}; default:" in text


@pytest.fixture
def started(monkeypatch: pytest.MonkeyPatch) -> list[dict[str, Any]]:
    """The settings of the simulators `vorel2 sim` started, read by the simulator's own command
    line from the arguments the tool gave it (none is started)."""
    runs: list[dict[str, Any]] = []

    def run_simulator(arguments: list[str]) -> int:
        args = sim_main.build_parser().parse_args(arguments)
        runs.append(InstrumentModel.settings_from_text(sim_main.given_settings(args)))
        return EXIT_OK

    monkeypatch.setattr("vorel2.sim.__main__.main", run_simulator)
    return runs


SETTING_TEXTS = [
    # (setting, text, the value it gives)
    ("shown_colour", "0.3127,0.329,102", (0.3127, 0.329, 102.0)),
    ("flicker_freq", "240", 240.0),
    ("flicker_depth", "0.05", (0.05,)),
    ("flicker_depth", "0.1,0,0.02", (0.1, 0.0, 0.02)),
    ("flicker_depth", "none", ()),
    ("identifier", "BENCH 7", "BENCH 7"),
    ("rate", "11520", 11520.0),
    ("rate", "none", None),
    ("refuse_measurement", "on", True),
    ("aux_channels", "1,2", [1, 2]),
    ("tcp_fields", "5", 5),
]


@pytest.mark.parametrize(("name", "text", "value"), SETTING_TEXTS, ids=[f"{n}={t}" for n, t, _ in SETTING_TEXTS])
def test_a_setting_by_option_and_by_port_name(tool: Tool, started: list[dict[str, Any]], name: str, text: str,
                                              value: Any) -> None:
    run = tool("sim", SETTINGS[name].flag, text)
    assert run.status == EXIT_OK, run.err
    assert started == [{name: value}]
    with Meter(f"sim://?{name}={urllib.parse.quote(text)}") as meter:
        assert meter.simulator.settings()[name] == value


@pytest.mark.parametrize(("name", "text", "words"), [
    ("flicker_freq", "fast", "setting 'flicker_freq' takes a number, not 'fast'"),
    ("refuse_measurement", "maybe", "setting 'refuse_measurement' takes true or false, not 'maybe'"),
    ("shown_colour", "0.7,0.6,100", "shown_colour must be a real colour"),
    ("rate", "0", "rate must be positive"),
])
def test_a_bad_value_is_refused_alike(tool: Tool, started: list[dict[str, Any]], name: str, text: str,
                                      words: str) -> None:
    run = tool("sim", SETTINGS[name].flag, text)
    assert run.status == EXIT_USAGE
    assert words in run.err and started == []
    with pytest.raises(ValueError, match=words):
        Meter(f"sim://?{name}={urllib.parse.quote(text)}")


def test_settings_that_hold_state_have_no_option(tool: Tool) -> None:
    run = tool("sim", "--capture", "1")
    assert run.status == EXIT_USAGE
    assert "unrecognized arguments: --capture" in run.err


def test_the_shown_colour_is_what_both_measurements_see() -> None:
    """`vorel2 sim` in the foreground with a colour and a flicker: the spot values and the
    waveform's mean come from the one luminance."""
    command = [sys.executable, "-m", "vorel2", "sim", "--colour", "0.3127,0.3290,102", "--flicker-freq", "100",
               "--flicker-depth", "0.2", "--flicker-noise", "0"]
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as process:
        try:
            assert process.stdout is not None
            path = process.stdout.readline().strip()
            with Meter(path) as meter:
                spot = meter.measure()
                wave = meter.waveform(4096)
            process.send_signal(signal.SIGINT)
            process.communicate(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
    assert (spot.x, spot.y, spot.Lv) == pytest.approx((0.3127, 0.3290, 102.0), abs=1e-4)
    assert float(np.mean(wave.Lv)) == pytest.approx(102.0, rel=1e-3)
    assert wave.peak is not None and wave.peak.freq == pytest.approx(100.0, abs=1.0)
    assert (float(np.max(wave.Lv)) - float(np.min(wave.Lv))) / 2 == pytest.approx(0.2 * 102.0, rel=0.02)

