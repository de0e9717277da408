"""What the tool refuses before it opens a port: arguments that cannot work, output files it
could not write, ports that cannot be an instrument's line. One line on standard error, status
2, and no connection made."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from conftest import ToolRun
from vorel2 import cli, meter
from vorel2.cli.errors import EXIT_OK, EXIT_USAGE
from vorel2.sim import SimulatedInstrument

Tool = Callable[..., ToolRun]

REFUSALS = [
    # measurements that report nothing, or cannot be made with both sensors
    (["{port}", "measure", "--mode", "3"],
     "measurement mode 3 reports no spot values: measure works in modes 0 (x, y, Lv), 1 (X, Y, Z, Tcp, Duv, u'v'), "
     "6 (flicker), 7 (X, Y, Z), 8 (JEITA)"),
    (["{port}", "measure", "--mode", "11"], "a waveform is captured with 'vorel2 waveform'"),
    (["{port}", "measure", "--mode", "6", "--both"],
     "a measurement with both sensors works in measurement modes 0, 1, 7; not in mode 6 (flicker)"),
    (["{port}", "measure", "--mode", "8", "--both", "--format", "csv"], "not in mode 8 (JEITA)"),
    # checked before the link: a missing port does not hide the mistake
    (["--port", "/dev/ttyNONE77", "measure", "--mode", "3"], "measurement mode 3 reports no spot values"),
    # captures beyond their limits
    (["{port}", "waveform", "--samples", "131073"],
     "out of range (at most 131072): '131073'; a capture holds at most 131072 samples, which the chunked capture "
     "reads in 2048 chunks of 64"),
    (["{port}", "waveform", "--samples", "0"], "must be at least 1"),
    (["{port}", "waveform", "--step", "0"], "must be at least 1"),
    # output files that could not be written, found out before capturing
    (["{port}", "waveform", "--csv", "{folder}"], "is a folder: give a file name in it"),
    (["{port}", "waveform", "--plot", "{folder}/missing/w.png"], "missing does not exist"),
    (["{port}", "jeita", "--csv", "{file}/j.csv"], "is not a folder"),
    (["{port}", "demo", "--out", "{file}"], "is a file, not a folder"),
    (["{port}", "demo", "--out", "{file}/pictures"], "is not a folder"),
    # settings beyond what the instrument takes
    (["{port}", "set", "channel", "-1"], "argument channel: -1 is out of range: the instrument takes 0 to 99"),
    (["{port}", "set", "channel", "100"], "argument channel: 100 is out of range: the instrument takes 0 to 99"),
    (["{port}", "set", "aux-channels", "3", "100"], "argument channels: 100 is out of range"),
    (["{port}", "calibrate", "--restore", "100"], "argument --restore: 100 is out of range: the instrument takes 0 to 99"),
    (["{port}", "set", "average", "0"], "argument count: 0 is out of range: the instrument takes 1 or more"),
    (["{port}", "set", "speed", "100"], "argument MODE: 100 is out of range: the instrument takes 0 to 99"),
    (["{port}", "set", "mode", "-1"], "argument mode: -1 is out of range: the instrument takes 0 to 99"),
    # time-outs
    (["--timeout", "0", "{port}", "info"], "argument --timeout: must be above 0 and at most 3600 seconds: '0'"),
    (["--timeout", "nan", "{port}", "info"], "argument --timeout: must be above 0"),
    (["--timeout", "1h", "{port}", "info"], "argument --timeout: not a number of seconds: '1h'"),
    # raw
    (["{port}", "raw", "RPR", "--timeout", "-1"], "argument --timeout: must be at least 0: '-1'"),
    (["{port}", "raw", "RPR", "--size", "3"],
     "3 bytes leave every reply truncated: a reply begins with a status of 4 characters"),
    # ports that cannot be an instrument's line
    (["--port", "SIM", "raw", "RPR"], "there is no port 'SIM': the simulated instrument's port is 'sim'"),
    (["measure", "--port", "Sim"], "there is no port 'Sim'"),
    (["--port", "{file}", "info"], "{file} is not a serial device but a plain file"),
    (["--port", "/", "info"], "/ is not a serial device but a folder"),
    (["--port", "/dev/null", "demo", "--out", "{folder}"],
     "/dev/null is not a serial device but a character device of class mem"),
]


@pytest.fixture
def connections(monkeypatch: pytest.MonkeyPatch) -> list[str]:
    """The ports meters were opened on during the test (a simulated instrument as "sim")."""
    opened: list[str] = []
    original = meter.Meter.__init__

    def counting(self: meter.Meter, port: str, **settings: Any) -> None:
        opened.append(port)
        original(self, port, **settings)

    monkeypatch.setattr(meter.Meter, "__init__", counting)
    return opened


@pytest.fixture
def places(tmp_path: Path) -> dict[str, str]:
    """A folder and a plain file in it."""
    plain = tmp_path / "plain.txt"
    plain.write_text("not a folder, not a port\n")
    return {"folder": str(tmp_path), "file": str(plain)}


@pytest.mark.parametrize(("argv", "message"), REFUSALS, ids=[" ".join(a)[:60] for a, _ in REFUSALS])
def test_refused_before_anything_is_opened(tool: Tool, sim: SimulatedInstrument, connections: list[str],
                                           places: dict[str, str], argv: list[str], message: str) -> None:
    if "/dev/null" in argv and not os.path.exists("/sys/dev/char/1:3/subsystem"):
        pytest.skip("the kernel's classes of character devices are not to be seen here")
    args: list[str] = []
    for arg in argv:
        args += ["--port", str(sim.path)] if arg == "{port}" else [arg.format(**places)]
    run = tool(*args)
    assert run.status == EXIT_USAGE
    [line] = run.err.splitlines()  # one line, whatever found the mistake
    assert line.startswith("vorel2: error: ")
    assert message.format(**places) in line
    assert run.out == ""
    assert connections == []
    assert sim.transcript() == []


@pytest.mark.parametrize(("argv", "environment", "warned"), [
    (["--port", "/dev/ttyUSB0", "sim"], None, True),
    (["sim", "--port", "sim"], None, True),
    (["sim"], "/dev/ttyUSB0", False),  # the environment's port is for the other commands
])
def test_sim_ignores_a_port(tool: Tool, monkeypatch: pytest.MonkeyPatch, argv: list[str], environment: str | None,
                            warned: bool) -> None:
    started: list[list[str]] = []

    def run_simulator(arguments: list[str]) -> int:
        started.append(arguments)
        return EXIT_OK

    monkeypatch.setattr("vorel2.sim.__main__.main", run_simulator)
    if environment is not None:
        monkeypatch.setenv(cli.PORT_VARIABLE, environment)
    run = tool(*argv)
    assert run.status == EXIT_OK and started == [[]]
    warnings = [line for line in run.err.splitlines() if line.startswith("vorel2: warning: ")]
    assert warnings == ([f"vorel2: warning: --port {argv[argv.index('--port') + 1]} is ignored: 'vorel2 sim' "
                         "starts an instrument of its own and prints its device path"] if warned else [])


@pytest.mark.parametrize("argv", [["jeita", "--plot", "{readonly}/j.png"], ["demo", "--out", "{readonly}/pictures"]],
                         ids=["plot", "demo"])
def test_a_folder_without_write_permission(tmp_path: Path, argv: list[str]) -> None:
    readonly = tmp_path / "readonly"
    readonly.mkdir()
    readonly.chmod(0o555)
    command = [sys.executable, "-m", "vorel2", "--port", "sim", *(arg.format(readonly=readonly) for arg in argv)]
    if os.geteuid() == 0:
        # root writes anywhere; without the capability to override file modes it does not.
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root without setpriv to drop the file-mode override")
        drop = "-dac_override,-dac_read_search"
        command = [setpriv, "--bounding-set", drop, "--inh-caps", drop, *command]
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if result.returncode != EXIT_USAGE and "Operation not permitted" in result.stderr:
        pytest.skip("setpriv is not allowed to change capabilities here")
    assert result.returncode == EXIT_USAGE, result.stderr
    assert result.stderr.splitlines() == [result.stderr.strip()]  # one line: no simulated instrument started
    assert f"folder {readonly} is not writable" in result.stderr
    assert result.stdout == ""
