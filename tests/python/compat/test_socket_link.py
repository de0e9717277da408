"""The TCP link ("socket://host:port") against a TCP peer that a thread of this test plays.

The module releases the interpreter lock while it waits for a reply, so a Python thread of the
test process can answer on the other end of the connection.
"""

from __future__ import annotations

import errno
import socket
import threading
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field

import pytest

from pyVOREL2_cpp import ktVorel2
from vorel2.sim import SimulatedInstrument

SEEN = 2.0
"""Seconds within which the peer sees what the client did to the connection."""


@dataclass(frozen=True)
class HangUp:
    """Send `text` without its CR, wait `after` seconds, then close the connection."""

    text: str = ""
    after: float = 0.2


Answer = str | HangUp | None
"""A reply line (its CR is added), a reply cut short by closing the connection, or silence."""

ANSWERS: dict[str, Answer] = {
    "TYP": "OK00",
    "RPR": "OK00,NET-METER 9",
    "MDS,0": "OK00",
    "MES,1": "OK00,00,I,0.3127,0.3290,100.0000,0.1978,0.4683",
}


@dataclass
class Connection:
    """One connection the peer accepted."""

    sock: socket.socket
    ended_by_client: threading.Event = field(default_factory=threading.Event)
    """Set when the client closed its end (the peer read end of file)."""


class Peer:
    """A TCP server in a thread that plays the instrument: every command (its text up to the CR)
    is recorded and answered from `answers`; a command not in the table gets no answer."""

    def __init__(self, host: str = "127.0.0.1") -> None:
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.answers: dict[str, Answer] = dict(ANSWERS)
        self.commands: list[str] = []
        self.connections: list[Connection] = []
        self._stop = threading.Event()
        self._threads: list[threading.Thread] = []
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.bind((host, 0))
        self._listener.listen(4)
        self._listener.settimeout(0.05)
        self.port: int = self._listener.getsockname()[1]
        self.url = f"socket://[{host}]:{self.port}" if family == socket.AF_INET6 else f"socket://{host}:{self.port}"
        self._start(self._accept)

    def _start(self, target: Callable[..., None], *args: object) -> None:
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(thread)
        thread.start()

    def _accept(self) -> None:
        while not self._stop.is_set():
            try:
                sock, _ = self._listener.accept()
            except TimeoutError:
                continue
            sock.settimeout(0.05)
            connection = Connection(sock)
            self.connections.append(connection)
            self._start(self._serve, connection)

    def _serve(self, connection: Connection) -> None:
        sock = connection.sock
        received = b""
        while not self._stop.is_set():
            try:
                data = sock.recv(4096)
            except TimeoutError:
                continue
            except OSError:
                return
            if not data:
                connection.ended_by_client.set()
                return
            received += data
            while b"\r" in received:
                line, _, received = received.partition(b"\r")
                command = line.decode("latin-1")
                self.commands.append(command)
                answer = self.answers.get(command)
                if isinstance(answer, str):
                    sock.sendall(answer.encode("latin-1") + b"\r")
                elif isinstance(answer, HangUp):
                    sock.sendall(answer.text.encode("latin-1"))
                    time.sleep(answer.after)
                    sock.shutdown(socket.SHUT_RDWR)
                    return

    def close(self) -> None:
        self._stop.set()
        for thread in self._threads:
            thread.join(5)
        self._listener.close()
        for connection in self.connections:
            connection.sock.close()


@pytest.fixture
def peer() -> Iterator[Peer]:
    server = Peer()
    yield server
    server.close()


@pytest.fixture
def connected(peer: Peer) -> Iterator[ktVorel2]:
    """A device connected to `peer`, the probe forgotten."""
    dev = ktVorel2()
    assert dev.Connect(peer.url) is True
    peer.commands.clear()
    yield dev
    dev.DisConnect()


@pytest.fixture
def refused_port() -> Iterator[int]:
    """A port bound on 127.0.0.1 but not listening: a connection to it is refused."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        yield sock.getsockname()[1]


# ---------------------------------------------------------------------------
# Connecting, and the operations over the connection


def test_connect_opens_a_connection_and_probes(peer: Peer) -> None:
    dev = ktVorel2()
    assert dev.Connect(peer.url) is True
    assert dev.IsOpen() is True
    assert peer.commands == ["TYP"]
    assert len(peer.connections) == 1
    dev.DisConnect()


def test_operations_over_the_connection(connected: ktVorel2, peer: Peer) -> None:
    assert connected.GetDeviceID() == (True, "NET-METER 9")
    assert connected.SendRecvCommand("RPR", 100, 1) == (True, "OK00,NET-METER 9")
    record = connected.Measure()
    assert record.bRet is True, record.ErrorCode
    assert (round(record.x, 4), round(record.y, 4), record.Lv) == (0.3127, 0.329, 100.0)
    # The second "RPR" is answered word for word as the first: the identifier being known, one
    # more "RPR" confirms the answer before it is taken.
    assert peer.commands == ["RPR", "RPR", "RPR", "MDS,0", "MES,1"]


def test_silent_peer_fails_the_probe_and_is_let_go(peer: Peer, capfd: pytest.CaptureFixture[str]) -> None:
    peer.answers["TYP"] = None
    dev = ktVorel2()
    start = time.monotonic()
    assert dev.Connect(peer.url) is False
    assert 1.0 <= time.monotonic() - start < 3.0
    assert dev.IsOpen() is False
    assert capfd.readouterr().out == ""
    assert peer.connections[0].ended_by_client.wait(SEEN)


def test_a_reply_that_does_not_come_times_out(connected: ktVorel2, peer: Peer) -> None:
    start = time.monotonic()
    assert connected.SendRecvCommand("NOANSWER", 50, 1) == (False, "")
    assert 1.0 <= time.monotonic() - start < 3.0
    assert connected.SendRecvCommand("RPR", 50, 1) == (True, "OK00,NET-METER 9"), "the link still works"


# ---------------------------------------------------------------------------
# The peer hanging up


@pytest.mark.parametrize(
    ("hang_up", "call", "result"),
    [
        # SendRecvCommand would wait up to 5 s, Measure up to 10 s.
        (HangUp("OK00,00,I,0.31"), lambda dev: dev.SendRecvCommand("MES,1", 200, 5), (False, "OK00,00,I,0.31")),
        (HangUp(), lambda dev: dev.SendRecvCommand("MES,1", 200, 5), (False, "")),
        (HangUp("OK00,00,I,0.31"), lambda dev: dev.Measure().bRet, False),
    ],
    ids=["send-recv-mid-reply", "send-recv-before-reply", "measure-mid-reply"],
)
def test_hang_up_ends_the_wait_at_once(
    connected: ktVorel2, peer: Peer, hang_up: HangUp, call: Callable[[ktVorel2], object], result: object
) -> None:
    peer.answers["MES,1"] = hang_up
    start = time.monotonic()
    assert call(connected) == result
    assert time.monotonic() - start < hang_up.after + 1.5
    # Later commands fail at once too, instead of waiting for their time-out.
    start = time.monotonic()
    assert connected.SendRecvCommand("RPR", 50, 5) == (False, "")
    assert time.monotonic() - start < 1.5


# ---------------------------------------------------------------------------
# Names that cannot be connected


def test_refused_port_fails_with_the_reason(refused_port: int, capfd: pytest.CaptureFixture[str]) -> None:
    dev = ktVorel2()
    assert dev.Connect(f"socket://127.0.0.1:{refused_port}") is False
    assert dev.IsOpen() is False
    assert capfd.readouterr().out == f"错误信息：Connection refused, {errno.ECONNREFUSED}\n"


def test_unknown_host_fails_with_the_resolver_reason(capfd: pytest.CaptureFixture[str]) -> None:
    dev = ktVorel2()
    assert dev.Connect("socket://no-such-host.invalid:4001") is False
    assert dev.IsOpen() is False
    out = capfd.readouterr().out
    assert out.startswith("错误信息：") and "(no-such-host.invalid)" in out, out


@pytest.mark.parametrize(
    "name",
    [
        "socket://nohostport",
        "socket://:{port}",
        "socket://127.0.0.1:",
        "socket://127.0.0.1:port",
        "socket://127.0.0.1:-{port}",
        "socket://[::1]{port}",
        "socket://[::1:{port}",
        "socket://127.0.0.1:0",
        # getaddrinfo would take 65536 + n for port n and connect to the peer.
        "socket://127.0.0.1:{wrapped}",
        "socket://127.0.0.1:99999999999999999999",
    ],
)
def test_malformed_name_fails_before_connecting(peer: Peer, capfd: pytest.CaptureFixture[str], name: str) -> None:
    name = name.format(port=peer.port, wrapped=peer.port + 65536)
    dev = ktVorel2()
    assert dev.Connect(name) is False
    assert dev.IsOpen() is False
    assert capfd.readouterr().out == f"错误信息：expected socket://host:port, got {name}, {errno.EINVAL}\n"
    assert peer.connections == []


def test_peer_that_never_accepts_fails_after_the_connect_time_out(capfd: pytest.CaptureFixture[str]) -> None:
    # A listener whose queue of connections not yet accepted is full: further
    # connection requests are dropped, and the connection is never made.
    with socket.socket() as listener, socket.socket() as first:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        first.connect(listener.getsockname())
        dev = ktVorel2()
        start = time.monotonic()
        assert dev.Connect(f"socket://127.0.0.1:{listener.getsockname()[1]}") is False
        assert 4.5 <= time.monotonic() - start < 7.0
    assert capfd.readouterr().out == f"错误信息：Connection timed out, {errno.ETIMEDOUT}\n"


def test_ipv6_address_in_brackets() -> None:
    try:
        server = Peer("::1")
    except OSError as exc:
        pytest.skip(f"this machine has no IPv6 loopback address: {exc}")
    try:
        dev = ktVorel2()
        assert dev.Connect(server.url) is True
        assert dev.GetDeviceID() == (True, "NET-METER 9")
        dev.DisConnect()
        assert server.commands == ["TYP", "RPR"]
    finally:
        server.close()


# ---------------------------------------------------------------------------
# Replacing and closing the connection


@pytest.fixture
def second_peer() -> Iterator[Peer]:
    server = Peer()
    server.answers["RPR"] = "OK00,SECOND"
    yield server
    server.close()


@pytest.mark.parametrize("other", ["tcp", "pty"])
def test_connect_to_another_name_replaces_the_connection(
    peer: Peer, second_peer: Peer, sim: SimulatedInstrument, other: str
) -> None:
    dev = ktVorel2()
    assert dev.Connect(peer.url) is True
    assert dev.Connect(second_peer.url if other == "tcp" else sim.path) is True
    assert peer.connections[0].ended_by_client.wait(SEEN), "the first connection is closed"
    expected = "SECOND" if other == "tcp" else "VOREL2-SIM 0001"
    assert dev.GetDeviceID() == (True, expected)
    assert peer.commands == ["TYP"]
    dev.DisConnect()


@pytest.mark.parametrize("close", ["DisConnect", "drop the object"])
def test_closing_ends_the_connection(peer: Peer, close: str) -> None:
    dev: ktVorel2 | None = ktVorel2()
    assert dev is not None and dev.Connect(peer.url) is True
    if close == "DisConnect":
        assert dev.DisConnect() is True
        assert dev.IsOpen() is False
    else:
        dev = None
    assert peer.connections[0].ended_by_client.wait(SEEN)
    assert peer.commands == ["TYP"]
