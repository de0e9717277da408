"""Port names: every form, the same through `vorel2.Meter`, through the tool and, where it takes
the form, through the compatible face's Connect; and every name that cannot work, refused by
both with the same words."""

from __future__ import annotations

import contextlib
import errno
import json
import os
import socket
import subprocess
import sys
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

from conftest import Served, ToolRun
from support import PtyBridge
from pyVOREL2_cpp import ktVorel2
from vorel2 import LinkError, Meter, ports
from vorel2.cli.errors import EXIT_NO_LINK, EXIT_OK, EXIT_USAGE
from vorel2.sim import DEFAULT_IDENTIFIER, SimulatedInstrument

BY_ID_NAME = "usb-VOREL2_Meter_A10K1C-if00-port0"


@pytest.fixture
def names(sim: SimulatedInstrument, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Iterator[dict[str, str]]:
    """The session's simulated instrument under every name a device can go by; a stand-in for
    /dev/serial/by-id under a /dev of the test's own, for the bare by-id name."""
    assert sim.path is not None and sim.path.startswith("/dev/")
    dev = tmp_path / "dev"
    by_id = dev / "serial" / "by-id"
    by_id.mkdir(parents=True)
    (by_id / BY_ID_NAME).symlink_to(sim.path)
    bridge = PtyBridge(sim.path)
    try:
        yield {"path": sim.path, "bare": sim.path.removeprefix("/dev/"), "by-id path": str(by_id / BY_ID_NAME),
               "by-id name": BY_ID_NAME, "dev": str(dev), "socket": f"socket://127.0.0.1:{bridge.port}"}
    finally:
        bridge.close()


PORT_FORMS = [
    # (form, the name given, the identifier that answers, the compatible face takes it)
    ("device path", "{path}", DEFAULT_IDENTIFIER, True),
    ("bare device name", "{bare}", DEFAULT_IDENTIFIER, True),
    ("by-id path", "{by-id path}", DEFAULT_IDENTIFIER, True),
    ("bare by-id name", "{by-id name}", DEFAULT_IDENTIFIER, False),  # looked up by the Python side only
    ("socket address", "{socket}", DEFAULT_IDENTIFIER, True),
    ("sim", "sim", DEFAULT_IDENTIFIER, False),
    ("sim URL", "sim://", DEFAULT_IDENTIFIER, False),
    ("sim URL with settings", "sim://?identifier=VOREL2-SIM%200042&flicker_freq=240", "VOREL2-SIM 0042", False),
]


def _name(template: str, names: dict[str, str], monkeypatch: pytest.MonkeyPatch) -> str:
    if template == "{by-id name}":
        monkeypatch.setattr(ports, "DEV_DIR", names["dev"])
    return template.format_map(names)


@pytest.mark.parametrize(("form", "template", "identifier", "compatible"), PORT_FORMS,
                         ids=[form[0] for form in PORT_FORMS])
def test_every_port_form_reaches_the_instrument(names: dict[str, str], monkeypatch: pytest.MonkeyPatch,
                                                tool: Callable[..., ToolRun], form: str, template: str,
                                                identifier: str, compatible: bool) -> None:
    port = _name(template, names, monkeypatch)
    with Meter(port) as meter:
        assert meter.identifier == identifier
        assert meter.port == port
    run = tool("--port", port, "info", "--format", "json")
    assert run.status == EXIT_OK, run.err
    assert json.loads(run.out)["identifier"] == identifier
    if compatible:
        device = ktVorel2()
        try:
            assert device.Connect(port)
        finally:
            device.DisConnect()


def test_a_sim_url_sets_up_the_simulated_instrument() -> None:
    with Meter("sim://?flicker_freq=240&flicker_depth=0.1,0.02&refuse_measurement=on&rate=none") as meter:
        settings = meter.simulator.settings()
    assert settings["flicker_freq"] == 240.0
    assert settings["flicker_depth"] == (0.1, 0.02)
    assert settings["refuse_measurement"] is True
    assert settings["rate"] is None


def test_settings_in_the_name_and_as_arguments_come_together() -> None:
    with Meter("sim://?flicker_freq=240", identifier="VOREL2-SIM 0007") as meter:
        assert meter.identifier == "VOREL2-SIM 0007"
        assert meter.simulator.settings()["flicker_freq"] == 240.0


BAD_NAMES = [
    # (the name, what the meter raises, words of its message, the tool's exit status)
    ("sim://?flicker_frequency=240", ValueError, "unknown setting 'flicker_frequency'", EXIT_USAGE),
    ("sim://?flicker_freq=fast", ValueError, "takes a number", EXIT_USAGE),
    ("sim://?refuse_measurement=maybe", ValueError, "takes true or false", EXIT_USAGE),
    ("sim://?flicker_freq=240&flicker_freq=120", ValueError, "given twice", EXIT_USAGE),
    ("sim://?capture=1", ValueError, "cannot be given as text", EXIT_USAGE),
    ("sim://?flicker_freq", ValueError, "name=value pairs", EXIT_USAGE),
    ("sim://localhost", ValueError, "sim:// with its settings as query parameters", EXIT_USAGE),
    ("serial://ttyUSB0", ValueError, "no handler for ports of the scheme 'serial'", EXIT_USAGE),
    ("socket://127.0.0.1", LinkError, "host:port", EXIT_NO_LINK),
]


@pytest.mark.parametrize(("port", "error", "words", "status"), BAD_NAMES, ids=[bad[0] for bad in BAD_NAMES])
def test_a_name_that_stands_for_nothing_is_refused(tool: Callable[..., ToolRun], port: str, error: type[Exception],
                                                   words: str, status: int) -> None:
    with pytest.raises(error) as caught:
        Meter(port)
    assert words in str(caught.value)
    run = tool("--port", port, "info")
    assert run.status == status
    assert words in run.err


def test_settings_go_to_a_simulated_instrument_only(names: dict[str, str]) -> None:
    with pytest.raises(TypeError, match="simulated instrument"):
        Meter(names["path"], flicker_freq=240.0)
    with pytest.raises(TypeError, match="simulated instrument"):
        Meter(names["socket"], flicker_freq=240.0)


@pytest.mark.parametrize(("name", "scheme"), [
    ("sim", "sim"), ("sim://", "sim"), ("SIM://?rate=11520", "sim"), ("socket://h:1", "socket"),
    ("ttyUSB0", None), ("/dev/ttyUSB0", None), ("SIM", None), ("pts/3", None),
])
def test_the_scheme_of_a_name(name: str, scheme: str | None) -> None:
    assert ports.scheme(name) == scheme


def test_the_known_schemes_are_the_handler_modules() -> None:
    assert ports.known_schemes() == ["sim", "socket"]


# --- names that cannot work, refused by the meter and the tool alike ---------------------------


@pytest.fixture
def not_ports(sim: SimulatedInstrument, tmp_path: Path, request: pytest.FixtureRequest) -> Iterator[dict[str, str]]:
    """Names of things that are no instrument's line, and of lines that cannot be had: a plain
    file, a pipe, a missing node; for the cases that name them, the simulated instrument's line
    while another process holds it ({held}) and a serial server's address while another client
    is connected there ({served})."""
    plain = tmp_path / "passwd"
    plain.write_text("root:x:0:0:root:/root:/bin/bash\n")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    names = {"file": str(plain), "folder": str(tmp_path), "fifo": str(fifo), "missing": str(tmp_path / "ttyUSB9")}
    template = request.node.callspec.params["template"]
    with contextlib.ExitStack() as held:
        if template == "{held}":
            holder = held.enter_context(subprocess.Popen(
                [sys.executable, "-c", "import sys, vorel2, time; m = vorel2.Meter(sys.argv[1]); print(flush=True); "
                 "time.sleep(60)", str(sim.path)], stdout=subprocess.PIPE, text=True))
            held.callback(holder.kill)
            assert holder.stdout is not None and holder.stdout.readline() == "\n", "the holder connected"
            names.update(held=str(sim.path), holder=str(holder.pid))
        if template == "{served}":
            served: Served = request.getfixturevalue("served")
            held.enter_context(socket.create_connection(("localhost", int(served.url.rsplit(":", 1)[1]))))
            names["served"] = served.url
        sim.clear_transcript()
        yield names


PORT_CHECKS = [
    # (name, the meter's reason, words of both messages, the tool's exit status)
    ("{file}", "not a serial device", "{file} is not a serial device but a plain file", EXIT_USAGE),
    ("{folder}", "not a serial device", "{folder} is not a serial device but a folder", EXIT_USAGE),
    ("{fifo}", "not a serial device", "{fifo} is not a serial device but a pipe", EXIT_USAGE),
    ("/dev/null", "not a serial device", "/dev/null is not a serial device but a character device of class mem",
     EXIT_USAGE),
    ("SIM", "does not exist", "there is no port 'SIM': the simulated instrument's port is 'sim'", EXIT_USAGE),
    ("{missing}", "does not exist", "port {missing} does not exist", EXIT_NO_LINK),
    ("{held}", "in use", "port {held} is in use by another program, pid {holder} (", EXIT_NO_LINK),
    ("{served}", "in use", "{served} is in use by another client", EXIT_NO_LINK),
]


@pytest.mark.parametrize(("template", "reason", "words", "status"), PORT_CHECKS, ids=[c[0] for c in PORT_CHECKS])
def test_a_port_that_cannot_work_is_refused_alike(not_ports: dict[str, str], sim: SimulatedInstrument,
                                                  tool: Callable[..., ToolRun], template: str, reason: str,
                                                  words: str, status: int) -> None:
    if template == "/dev/null" and not os.path.exists("/sys/dev/char/1:3/subsystem"):
        pytest.skip("the kernel's classes of character devices are not to be seen here")
    port, expected = template.format_map(not_ports), words.format_map(not_ports)
    with pytest.raises(LinkError) as caught:
        Meter(port)
    assert caught.value.reason == reason
    assert expected in str(caught.value)
    run = tool("--port", port, "info")
    assert run.status == status
    [line] = run.err.splitlines()
    assert expected in line
    assert sim.transcript() == [], "the instrument is never reached"


def test_the_serial_server_says_why_it_turns_a_client_away(served: Served) -> None:
    with socket.create_connection(("localhost", int(served.url.rsplit(":", 1)[1]))):
        with pytest.raises(LinkError) as caught:
            Meter(served.url)
    assert caught.value.errno == errno.EBUSY
    assert 'it said "Port already in use"' in str(caught.value)
    with Meter(served.url) as meter:  # once the other client has gone
        assert meter.identifier == DEFAULT_IDENTIFIER


def test_a_silent_line_is_no_answer_not_in_use(names: dict[str, str], sim: SimulatedInstrument,
                                               tool: Callable[..., ToolRun]) -> None:
    sim.script([], fallback=None)
    for port in (names["path"], names["socket"]):  # a socket that stays open but says nothing
        with pytest.raises(LinkError) as caught:
            Meter(port)
        assert caught.value.reason == "no answer"
        assert f"no instrument answered on {port}" in str(caught.value)
    assert f"no instrument answered on {names['socket']}" in tool("--port", names["socket"], "info").err


def test_a_port_this_program_holds_already(sim: SimulatedInstrument) -> None:
    with Meter(str(sim.path)):
        with pytest.raises(LinkError) as caught:
            Meter(str(sim.path))
    assert caught.value.reason == "in use"
    assert f"in use by this program itself, pid {os.getpid()} (" in str(caught.value)
