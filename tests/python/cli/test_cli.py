"""The command-line tool: entry points, port handling, usage and link failures, ports, raw, sim."""

from __future__ import annotations

import argparse
import contextlib
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import tty
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

from conftest import ToolRun
from pyVOREL2_cpp import ktVorel2
from vorel2 import cli, ports
from vorel2.cli.errors import EXIT_FAILED, EXIT_NO_LINK, EXIT_OK, EXIT_USAGE
from vorel2.sim import DEFAULT_IDENTIFIER, Rule, SimulatedInstrument

Tool = Callable[..., ToolRun]


def one_error_line(run: ToolRun) -> str:
    """The failure is one line on standard error, after any notes."""
    lines = run.err.strip().splitlines()
    assert lines and lines[-1].startswith("vorel2: error: "), run.err
    assert not any(line.startswith("vorel2: error") for line in lines[:-1])
    return lines[-1]


# --- entry points -----------------------------------------------------------------------------------


@pytest.mark.parametrize("command", [
    [sys.executable, "-m", "vorel2"],
    [str(Path(sys.executable).with_name("vorel2"))],  # the console script of the package
    [sys.executable, "-m", "vorel2", "demo"],          # the tour, as tools/demo runs it
], ids=["python -m vorel2", "vorel2", "python -m vorel2 demo"])
def test_entry_points(command: list[str]) -> None:
    result = subprocess.run([*command, "--help"], capture_output=True, text=True, timeout=60)
    assert result.returncode == EXIT_OK, result.stderr
    assert "--port" in result.stdout
    if command[-1] != "demo":
        for name in ("ports", "info", "measure", "waveform", "jeita", "set", "calibrate", "raw", "sim", "demo"):
            assert re.search(rf"^\s+{name}\s", result.stdout, re.MULTILINE), name


# --- help ------------------------------------------------------------------------------------------


def _parsers(parser: argparse.ArgumentParser) -> Iterator[argparse.ArgumentParser]:
    yield parser
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for sub in action.choices.values():
                yield from _parsers(sub)


def test_every_argument_has_a_help_text() -> None:
    missing = [f"{parser.prog} {action.dest}" for parser in _parsers(cli.build_parser()) for action in parser._actions
               if not action.help and not isinstance(action, argparse._SubParsersAction)]
    assert missing == []


@pytest.mark.parametrize(("command", "text"), [
    ([], "a bare node name (ttyUSB0) or /dev/serial/by-id name, socket://host:port for a network link, or sim "
         "(sim://?setting=value&... with the simulator's settings)"),
    (["measure"], "--mode MODE select this measurement mode first, one with spot values: 0 x, y, Lv; 1 X, Y, Z, "
                  "Tcp, Duv, u'v'; 6 flicker; 7 X, Y, Z; 8 JEITA"),
    (["measure"], "--repeat N take N measurements, 1 to 2147483647"),
    (["measure"], "table (default), for people, or csv or json"),
    (["waveform"], "--samples SAMPLES number of samples, 1 to 131072 (default 4096); the chunked capture reads "
                   "whole chunks of 64"),
    (["waveform"], "1 to 2147483647 (default 1); above 7 the spectrum no longer reaches 200 Hz"),
    (["jeita"], "--resolution HZ frequency resolution in Hz, 0.07 to 10 (default 1"),
    (["raw"], "--timeout TIMEOUT whole seconds to wait for the reply, 0 to 3600"),
    (["raw"], "--size SIZE longest reply shown, 4 to 1000000 bytes"),
    (["set", "mode"], "measurement mode, 0 to 99: 0 x, y, Lv;"),
    (["set", "channel"], "channel number, 0 to 99"),
    (["set", "average"], "readings averaged, 1 or more"),
    (["set", "sync"], "sync mode, 0 to 99; modes 4 and 5 take a parameter"),
    (["calibrate"], "--channel CHANNEL the channel to calibrate, 0 to 99"),
    ([], "--timeout SECONDS the time-out of an ordinary reply (a setting, a status item), above 0, at most 3600;"),
    (["sim"], "--rate BYTES_PER_S bytes per second at which replies go out (11520 is the real line); none: each "
              "at once (rate; default: none)"),
    (["sim"], "--colour X,Y,LV x, y and Lv (cd/m2) of the display in front of the inner sensor"),
    (["sim"], "--flicker-depth FRACTION[,...] amplitudes of the fundamental and its harmonics as fractions of the "
              "mean luminance"),
    (["demo"], "--out DIR folder for the pictures and CSV files, made when missing"),
])
def test_help_gives_ranges_and_choices(tool: Tool, command: list[str], text: str) -> None:
    run = tool(*command, "--help")
    assert run.status == EXIT_OK
    assert text in " ".join(run.out.split())


# --- usage -----------------------------------------------------------------------------------------


@pytest.fixture
def colours(tmp_path: Path) -> Callable[[str], str]:
    def write(text: str) -> str:
        path = tmp_path / f"colours{len(list(tmp_path.iterdir()))}.csv"
        path.write_text(text)
        return str(path)
    return write


FOUR = "x,y,Lv\n0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n"

USAGE_ERRORS = [
    ([], "a command is needed"),
    (["frobnicate"], "invalid choice"),
    (["info"], "no port given"),
    (["{port}", "measure", "--repeat", "0"], "must be at least 1"),
    (["{port}", "measure", "--interval", "-1"], "must be zero or more seconds"),
    (["{port}", "measure", "--format", "xml"], "invalid choice"),
    (["{port}", "measure", "--mode", "99999999999"], "out of range"),
    (["{port}", "waveform", "--samples", "many"], "not a whole number"),
    (["{port}", "waveform", "--plot", "/nonexistent/folder/w.png"], "does not exist"),
    (["{port}", "jeita", "--resolution", "0.05"], "between 0.07 and 10 Hz"),
    (["{port}", "set"], "required"),
    (["{port}", "set", "sync", "4"], "needs its parameter"),
    (["{port}", "set", "sync", "4", "6\r0"], "control characters"),
    (["{port}", "set", "sync-freq", "fast"], "positive number of Hz"),
    (["{port}", "set", "sensor", "left"], "inner, outer, both"),
    (["{port}", "raw", "RPR\rTYP"], "control characters"),
    # values the meter would not take are refused before anything is sent
    (["{port}", "set", "mode", "100"], "100 is out of range: the instrument takes 0 to 99"),
    (["{port}", "set", "sensor", "5"], "inner, outer, both or 0, 1, 2"),
    (["{port}", "set", "average", "0"], "0 is out of range: the instrument takes 1 or more"),
    (["{port}", "set", "aux-channels", *map(str, range(17))], "at most 16 auxiliary channels"),
    (["{port}", "waveform", "--samples", "131073"], "out of range (at most 131072)"),
    (["{port}", "raw", "RPR", "--size", "1"], "must be at least 2"),
    (["{port}", "raw", "RPR", "--size", "3"], "leave every reply truncated"),
    (["{port}", "calibrate", "--channel", "1", "--target", "/nonexistent.csv", "--measured", "{four}"],
     "cannot read /nonexistent.csv"),
    (["{port}", "calibrate", "--channel", "1", "--target", "{three}", "--measured", "{three}"],
     "at least four colours"),
    (["{port}", "calibrate", "--channel", "1", "--target", "{four}", "--measured", "{bad}"],
     "row 3: x and y must lie between 0 and 1"),
    (["{port}", "calibrate", "--channel", "1", "--target", "{four}", "--measured", "{text}"],
     "row 1: a first row that is not numbers is a header"),
    (["{port}", "calibrate", "--channel", "1", "--target", "{four}", "--measured", "{five}"],
     "holds 4 colours"),
    (["{port}", "calibrate", "--channel", "1", "--name", "x" * 41, "--target", "{four}", "--measured", "{four}"],
     "longer than 40 bytes"),
]


@pytest.mark.parametrize(("argv", "message"), USAGE_ERRORS, ids=[" ".join(a)[:50] for a, _ in USAGE_ERRORS])
def test_usage_errors_send_nothing(tool: Tool, sim: SimulatedInstrument, colours: Callable[[str], str],
                                   argv: list[str], message: str) -> None:
    files = {
        "four": colours(FOUR),
        "three": colours("0.64,0.33,30\n0.30,0.60,70\n0.15,0.06,8\n"),
        "bad": colours("x,y,Lv\n0.64,0.33,30\n1.30,0.60,70\n0.15,0.06,8\n0.3127,0.329,100\n"),
        "text": colours("0.64;0.33;30\n0.30;0.60;70\n"),
        "five": colours(FOUR + "0.5,0.4,50\n"),
    }
    args: list[str] = []
    for arg in argv:
        if arg == "{port}":
            args += ["--port", str(sim.path)]
        else:
            args.append(arg.format(**files))
    run = tool(*args)
    assert run.status == EXIT_USAGE
    assert message in one_error_line(run)
    assert len(run.err.splitlines()) == 1  # argparse's usage errors too: one line
    assert run.out == ""
    assert sim.transcript() == []


# --- the port ----------------------------------------------------------------------------------


def test_port_before_or_after_the_command_or_from_the_environment(
        tool: Tool, sim: SimulatedInstrument, monkeypatch: pytest.MonkeyPatch) -> None:
    assert tool("--port", str(sim.path), "raw", "RPR").out == f"OK00,{DEFAULT_IDENTIFIER}\n"
    assert tool("raw", "RPR", "--port", str(sim.path)).out == f"OK00,{DEFAULT_IDENTIFIER}\n"
    monkeypatch.setenv(cli.PORT_VARIABLE, str(sim.path))
    assert tool("raw", "RPR").out == f"OK00,{DEFAULT_IDENTIFIER}\n"
    # given on the command line, it wins over the environment
    assert tool("raw", "RPR", "--port", "/nonexistent/tty").status == EXIT_NO_LINK


def test_port_sim_starts_a_simulated_instrument_for_the_command(tool: Tool) -> None:
    run = tool("--port", "sim", "raw", "RPR")
    assert run.status == EXIT_OK
    assert run.out == f"OK00,{DEFAULT_IDENTIFIER}\n"
    assert "Starting the simulated instrument" in run.err
    assert re.search(r"it answers on /dev/pts/\d+", run.err)
    quiet = tool("-q", "--port", "sim", "raw", "RPR")
    assert (quiet.status, quiet.out, quiet.err) == (EXIT_OK, run.out, "")


@pytest.fixture
def network_port(sim: SimulatedInstrument) -> Iterator[str]:
    """socket://127.0.0.1:PORT with the simulated instrument behind it, as ser2net would put it."""
    server = socket.create_server(("127.0.0.1", 0))

    def relay() -> None:
        with contextlib.suppress(OSError):
            connection, _ = server.accept()
            line = os.open(sim.path, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(line)
            with connection:
                while True:
                    ready, _, _ = select.select([connection, line], [], [])
                    if connection in ready:
                        data = connection.recv(4096)
                        if not data:
                            break
                        os.write(line, data)
                    if line in ready:
                        connection.sendall(os.read(line, 4096))
            os.close(line)

    thread = threading.Thread(target=relay, daemon=True)
    thread.start()
    yield f"socket://127.0.0.1:{server.getsockname()[1]}"
    server.close()
    thread.join(timeout=10)


def test_an_instrument_behind_a_network_link(tool: Tool, network_port: str) -> None:
    run = tool("--port", network_port, "raw", "RPR")
    assert (run.status, run.out) == (EXIT_OK, f"OK00,{DEFAULT_IDENTIFIER}\n"), run.err


@pytest.mark.parametrize(("port", "reason"), [
    ("socket://127.0.0.1:1", "cannot open port socket://127.0.0.1:1: Connection refused"),
    ("socket://127.0.0.1", "expected socket://host:port"),
    ("/dev/ttyNONE77", "port /dev/ttyNONE77 does not exist"),
    ("ttyNONE77", "port /dev/ttyNONE77 does not exist"),
])
def test_no_link(tool: Tool, port: str, reason: str) -> None:
    run = tool("--port", port, "info")
    assert run.status == EXIT_NO_LINK
    assert reason in one_error_line(run)
    assert run.out == ""


def test_no_link_to_a_silent_or_busy_port(tool: Tool, sim: SimulatedInstrument) -> None:
    holder = ktVorel2()
    assert holder.Connect(sim.path)
    try:
        run = tool("--port", str(sim.path), "raw", "RPR")
    finally:
        holder.DisConnect()
    assert run.status == EXIT_NO_LINK
    assert f"is in use by this program itself, pid {os.getpid()} (" in one_error_line(run)
    sim.script([], fallback=None)
    run = tool("--port", str(sim.path), "raw", "RPR")
    assert run.status == EXIT_NO_LINK
    assert f"no instrument answered on {sim.path}" in one_error_line(run)
    assert run.out == ""


def test_permission_denied_names_the_dialout_group() -> None:
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    try:
        os.chmod(path, 0)
        command = [sys.executable, "-m", "vorel2", "--port", path, "raw", "TYP"]
        if os.geteuid() == 0:
            # root opens anything; without the capability to override file modes it cannot.
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                pytest.skip("running as root without setpriv to drop the file-mode override")
            drop = "-dac_override,-dac_read_search"
            command = [setpriv, "--bounding-set", drop, "--inh-caps", drop, *command]
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    finally:
        os.close(master)
    if result.returncode != EXIT_NO_LINK and "Operation not permitted" in result.stderr:
        pytest.skip("setpriv is not allowed to change capabilities here")
    assert result.returncode == EXIT_NO_LINK, result.stderr
    assert f"permission denied on {path}" in result.stderr
    assert "sudo usermod -aG dialout $USER" in result.stderr
    assert result.stdout == ""  # the module's own open-failure line is kept out of the output


# --- raw ---------------------------------------------------------------------------------------------


def test_raw_prints_the_reply_line(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule("STR,0", "OK00,3"), Rule("XYZ", "ER02"), Rule("LONG", "OK00," + "7" * 100)])
    ok = tool("--port", str(sim.path), "raw", "STR,0")
    assert (ok.status, ok.out) == (EXIT_OK, "OK00,3\n")
    refused = tool("--port", str(sim.path), "raw", "XYZ")
    assert (refused.status, refused.out) == (EXIT_FAILED, "ER02\n")
    assert "the instrument answered 'ER02'" in one_error_line(refused)
    assert "the instrument answered 'ER02' (unknown command)" in one_error_line(refused)
    cut = tool("--port", str(sim.path), "raw", "LONG", "--size", "20")
    assert cut.out == "OK00," + "7" * 15 + "\n"  # the first 20 bytes of the reply
    assert cut.status == EXIT_OK
    assert "vorel2: warning: the reply was truncated to its first 20 bytes (--size 20)" in cut.err
    whole = tool("--port", str(sim.path), "raw", "LONG", "--size", "105")  # exactly the reply
    assert (whole.out, whole.err) == ("OK00," + "7" * 100 + "\n", "")
    assert sim.transcript() == ["TYP", "STR,0", "TYP", "XYZ", "TYP", "LONG", "TYP", "LONG"]


def test_raw_without_a_reply(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule("MES,1", None)])
    run = tool("--port", str(sim.path), "raw", "MES,1", "--timeout", "0")
    assert run.status == EXIT_FAILED
    assert "no reply to 'MES,1' within 0 s" in one_error_line(run)


# --- ports -----------------------------------------------------------------------------------------


@pytest.fixture
def fake_dev(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, sim: SimulatedInstrument) -> Path:
    """A /dev with an adapter's by-id name and its node leading to the simulated instrument,
    and a second node with nothing behind it."""
    dev = tmp_path / "dev"
    (dev / "serial" / "by-id").mkdir(parents=True)
    (dev / "ttyUSB0").symlink_to(str(sim.path))
    (dev / "serial" / "by-id" / "usb-LAB_METER_0042-if00").symlink_to(dev / "ttyUSB0")
    (dev / "ttyACM3").touch()  # a plain file where a node would be
    monkeypatch.setattr(ports, "DEV_DIR", str(dev))
    monkeypatch.setattr(ports, "SYS_CLASS_TTY", str(tmp_path / "sys"))
    return dev


def test_ports_lists_by_id_names_first(tool: Tool, fake_dev: Path) -> None:
    run = tool("ports")
    assert run.status == EXIT_OK
    assert run.out.splitlines() == [
        f"{fake_dev}/serial/by-id/usb-LAB_METER_0042-if00 -> {os.path.realpath(fake_dev / 'ttyUSB0')}",
        f"{fake_dev}/ttyUSB0 -> {os.path.realpath(fake_dev / 'ttyUSB0')}",
        f"{fake_dev}/ttyACM3",
    ]


def test_ports_probe_shows_which_answer(tool: Tool, fake_dev: Path, sim: SimulatedInstrument) -> None:
    run = tool("ports", "--probe")
    assert run.status == EXIT_OK
    assert "Probing 2 device(s)" in run.err
    rows = [line.split(None, 1) for line in run.out.splitlines()[2:]]
    assert rows == [
        [f"{fake_dev}/serial/by-id/usb-LAB_METER_0042-if00", f"instrument {DEFAULT_IDENTIFIER}"],
        [f"{fake_dev}/ttyUSB0", f"instrument {DEFAULT_IDENTIFIER}"],
        [f"{fake_dev}/ttyACM3", "not a serial device"],  # a plain file
    ]
    assert sim.transcript() == ["TYP", "RPR"]  # the instrument behind both names is probed once
    sim.script([], fallback=None)
    assert tool("ports", "--probe").status == EXIT_NO_LINK


def test_ports_when_there_are_none(tool: Tool, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(ports, "DEV_DIR", str(tmp_path))
    run = tool("ports")
    assert (run.status, run.out) == (EXIT_OK, "")
    assert "No serial ports found" in run.err
    assert tool("ports", "--probe").status == EXIT_NO_LINK


def test_a_by_id_name_works_as_port(tool: Tool, fake_dev: Path) -> None:
    assert tool("--port", "usb-LAB_METER_0042-if00", "raw", "RPR").status == EXIT_OK


# --- sim -------------------------------------------------------------------------------------------


def test_sim_runs_in_the_foreground_until_interrupted() -> None:
    with subprocess.Popen([sys.executable, "-m", "vorel2", "sim", "--id", "BENCH 7"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as process:
        try:
            assert process.stdout is not None
            path = process.stdout.readline().strip()
            assert path.startswith("/dev/pts/")
            dev = ktVorel2()
            assert dev.Connect(path)
            assert dev.GetDeviceID() == (True, "BENCH 7")
            dev.DisConnect()
            process.send_signal(signal.SIGINT)
            _, err = process.communicate(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
    assert process.returncode == EXIT_OK
    assert "until Ctrl-C" in err
