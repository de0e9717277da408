"""Shared fixtures: one simulated instrument for the session, a connected device per test."""

from __future__ import annotations

import locale
import os
import shutil
import socket
import subprocess
import threading
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import pytest

import pyVOREL2_cpp
import vorel2
from vorel2.sim import SimulatedInstrument


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if config.getoption("--port") is not None:
        # One instrument: its tests run one after another in one worker when the run is spread
        # over worker processes (`-n N --dist loadgroup`).
        if config.pluginmanager.hasplugin("xdist"):
            for item in items:
                if "hardware" in item.keywords:
                    item.add_marker(pytest.mark.xdist_group("hardware"))
        return
    skip = pytest.mark.skip(reason="needs a real instrument: give its port with --port PORT")
    for item in items:
        if "hardware" in item.keywords:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def hardware_port(request: pytest.FixtureRequest) -> str:
    """The port of the real instrument given with --port."""
    port: str | None = request.config.getoption("--port")
    if port is None:
        pytest.skip("needs a real instrument: give its port with --port PORT")
    return port


def pytest_report_header(config: pytest.Config) -> str:
    return f"pyVOREL2_cpp from {pyVOREL2_cpp.__file__}"


def pytest_sessionstart(session: pytest.Session) -> None:
    # The sanitizer run puts its own build first on the path; make sure that
    # build, and not the installed one, is what the tests exercise.
    expected = os.environ.get("VOREL2_EXPECT_MODULE_DIR")
    if expected and Path(pyVOREL2_cpp.__file__).parent.resolve() != Path(expected).resolve():
        raise pytest.UsageError(f"pyVOREL2_cpp was imported from {pyVOREL2_cpp.__file__}, not {expected}")
    from vorel2 import _native

    if expected and Path(_native.__file__).parent.parent.resolve() != Path(expected).resolve():
        raise pytest.UsageError(f"vorel2._native was imported from {_native.__file__}, not {expected}/vorel2")


@pytest.fixture(scope="session")
def _instrument() -> Iterator[SimulatedInstrument]:
    with SimulatedInstrument() as sim:
        yield sim


@pytest.fixture
def sim(_instrument: SimulatedInstrument) -> Iterator[SimulatedInstrument]:
    """The session's simulated instrument, back to its defaults and answering as the model."""
    _instrument.script(None)
    _instrument.reset()
    yield _instrument
    _instrument.script(None)


@pytest.fixture
def meter(sim: SimulatedInstrument) -> Iterator[vorel2.Meter]:
    """A meter on `sim`, with the transcript cleared after connecting."""
    with vorel2.Meter(sim.path) as connected:
        sim.clear_transcript()
        yield connected


@pytest.fixture
def device(sim: SimulatedInstrument) -> Iterator[pyVOREL2_cpp.ktVorel2]:
    """A device connected to `sim`, with the transcript cleared after the probe."""
    dev = pyVOREL2_cpp.ktVorel2()
    assert dev.Connect(sim.path)
    sim.clear_transcript()
    yield dev
    dev.DisConnect()


@pytest.fixture(scope="session")
def _spare_instruments() -> Iterator[list[SimulatedInstrument]]:
    with SimulatedInstrument() as first, SimulatedInstrument() as second:
        yield [first, second]


@pytest.fixture
def instruments(sim: SimulatedInstrument, _spare_instruments: list[SimulatedInstrument]) -> Iterator[list[SimulatedInstrument]]:
    """Three simulated instruments, each on a line of its own, back to their defaults."""
    for spare in _spare_instruments:
        spare.script(None)
        spare.reset()
    yield [sim, *_spare_instruments]
    for spare in _spare_instruments:
        spare.script(None)


class Call(threading.Thread):
    """One call in a thread of its own: its result or exception, and when it started and ended."""

    def __init__(self, function: Callable[[], Any], barrier: threading.Barrier | None = None) -> None:
        super().__init__(daemon=True)
        self.function = function
        self.barrier = barrier
        self.result: Any = None
        self.error: BaseException | None = None
        self.started = self.ended = float("nan")

    def run(self) -> None:
        if self.barrier is not None:
            self.barrier.wait()
        self.started = time.monotonic()
        try:
            self.result = self.function()
        except BaseException as exc:  # handed to the test by outcome()
            self.error = exc
        self.ended = time.monotonic()

    def outcome(self, timeout: float = 60.0) -> Any:
        """Waits for the call to end; its result, or its exception raised here."""
        self.join(timeout)
        assert not self.is_alive(), f"the call in a thread still runs after {timeout} s"
        if self.error is not None:
            raise self.error
        return self.result


@pytest.fixture
def in_thread() -> Iterator[Callable[..., Call]]:
    """Starts calls in threads of their own; at the end of the test every one must have ended."""
    calls: list[Call] = []

    def start(function: Callable[[], Any], barrier: threading.Barrier | None = None) -> Call:
        call = Call(function, barrier)
        calls.append(call)
        call.start()
        return call

    yield start
    for call in calls:
        call.join(60.0)
    assert not any(call.is_alive() for call in calls), "a call in a thread did not end"


@pytest.fixture
def decimal_comma() -> Iterator[None]:
    """Runs the test with the process locale set to one with a decimal comma."""
    saved = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
    except locale.Error:
        pytest.skip("locale de_DE.UTF-8 is not installed (tools/setup generates it)")
    try:
        yield
    finally:
        locale.setlocale(locale.LC_ALL, saved)


@dataclass
class ToolRun:
    """What one run of the command-line tool did."""

    status: int
    out: str
    err: str


@pytest.fixture
def tool(capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch) -> Callable[..., ToolRun]:
    """Runs `vorel2` with the given arguments in this process; returns its status and output."""
    from vorel2 import cli

    monkeypatch.delenv(cli.PORT_VARIABLE, raising=False)
    capsys.readouterr()

    def run(*argv: str) -> ToolRun:
        status = cli.main(list(argv))
        captured = capsys.readouterr()
        return ToolRun(status, captured.out, captured.err)

    return run


@pytest.fixture(autouse=True)
def _data_home(tmp_path_factory: pytest.TempPathFactory, monkeypatch: pytest.MonkeyPatch) -> None:
    """The user's data directory (where calibrations keep the matrix they replace) in a folder of
    the test's own, for the test and the programs it starts."""
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path_factory.mktemp("data-home")))


# --- the instrument behind ser2net ----------------------------------------------------------------
# ser2net (Debian's package, 4.x) serves a simulated instrument's pseudo-terminal in raw mode. It
# opens the line only while a TCP client is connected and sets it up itself (115200n81, raw); the
# simulator keeps the line open between connections, so nothing special is needed.

# The connection ser2net offers: raw TCP (no telnet, no banner, which would
# reach the module as if the instrument had sent it), the line at the
# instrument's settings, modem lines ignored ("local").
CONFIGURATION = """\
%YAML 1.1
---
connection: &vorel2
  accepter: tcp,localhost,{port}
  connector: serialdev,{line},115200n81,local
"""
START_TIMEOUT = 10.0
"""Seconds ser2net may take to listen."""


def ser2net_program() -> str:
    found = shutil.which("ser2net") or next(
        (path for path in ("/usr/sbin/ser2net", "/usr/local/sbin/ser2net") if os.access(path, os.X_OK)), None
    )
    if found is None:
        if os.geteuid() == 0:
            pytest.fail("ser2net is not installed: tools/setup installs it when run as root")
        pytest.skip("ser2net is not installed (sudo apt-get install ser2net, or run tools/setup as root)")
    return found


def free_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port: int = sock.getsockname()[1]
        return port


def listening(port: int) -> bool:
    """Whether a socket of this machine listens on `port` (read from /proc, without connecting:
    a connection would take ser2net's one client place while it is being torn down)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            rows = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[1].rsplit(":", 1)[1] == f"{port:04X}" and fields[3] == "0A":  # TCP_LISTEN
                return True
    return False


@dataclass
class Served:
    """A simulated instrument behind ser2net."""

    sim: SimulatedInstrument
    url: str


@pytest.fixture(scope="module")
def _served(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Served]:
    program = ser2net_program()
    folder = tmp_path_factory.mktemp("ser2net")
    log_path = folder / "ser2net.log"
    with SimulatedInstrument() as sim:
        assert sim.path is not None
        port = free_port()
        config = folder / "ser2net.yaml"
        config.write_text(CONFIGURATION.format(port=port, line=sim.path))
        # The sanitizer run preloads the sanitizers' runtime into this interpreter; ser2net,
        # not built for it, hangs at start with it.
        environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
        with open(log_path, "wb") as log:
            # -n: in the foreground; -d: its messages to standard output, not to syslog.
            server = subprocess.Popen(
                [program, "-n", "-d", "-c", str(config)], stdout=log, stderr=subprocess.STDOUT, env=environment
            )
        try:
            deadline = time.monotonic() + START_TIMEOUT
            while not listening(port):
                if server.poll() is not None or time.monotonic() > deadline:
                    pytest.fail(f"ser2net does not listen on port {port}:\n{log_path.read_text(errors='replace')}")
                time.sleep(0.05)
            yield Served(sim, f"socket://localhost:{port}")
        finally:
            server.terminate()
            try:
                server.wait(5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()


@pytest.fixture
def served(_served: Served) -> Iterator[Served]:
    """The instrument behind ser2net, back to its defaults."""
    _served.sim.script(None)
    _served.sim.reset()
    yield _served
