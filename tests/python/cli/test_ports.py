"""Port discovery, port names, and the causes of a failed connection."""

from __future__ import annotations

import errno
import os
from pathlib import Path

import pytest

from pyVOREL2_cpp import ktVorel2
from vorel2 import ports
from vorel2.cli import connect
from vorel2.cli.errors import EXIT_NO_LINK, NoLinkError
from vorel2.sim import SimulatedInstrument


def make_dev(tmp_path: Path, nodes: list[str], by_id: dict[str, str] | None = None,
             uart_types: dict[str, str] | None = None) -> tuple[Path, Path]:
    """A stand-in for /dev and /sys/class/tty: empty files for nodes, links for by-id names."""
    dev, sys_tty = tmp_path / "dev", tmp_path / "sys"
    dev.mkdir()
    sys_tty.mkdir()
    for node in nodes:
        (dev / node).touch()
    if by_id:
        (dev / "serial" / "by-id").mkdir(parents=True)
        for name, target in by_id.items():
            (dev / "serial" / "by-id" / name).symlink_to(dev / target)
    for node, uart in (uart_types or {}).items():
        (sys_tty / node).mkdir()
        (sys_tty / node / "type").write_text(uart + "\n")
    return dev, sys_tty


def test_by_id_names_come_first_then_nodes_in_natural_order(tmp_path: Path) -> None:
    dev, sys_tty = make_dev(
        tmp_path,
        ["ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS1", "ttyS0", "ttyS2", "tty0", "ttyUSB"],
        by_id={"usb-FTDI_FT232R_A50285BI-if00-port0": "ttyUSB2", "usb-gone-if00": "ttyUSB7"},
        uart_types={"ttyS0": "4", "ttyS1": "0"},
    )
    found = ports.list_ports(dev, sys_tty)
    by_id = str(dev / "serial" / "by-id" / "usb-FTDI_FT232R_A50285BI-if00-port0")
    assert [p.path for p in found] == [
        by_id,  # the link to an unplugged adapter (ttyUSB7) is left out
        str(dev / "ttyUSB"), str(dev / "ttyUSB2"), str(dev / "ttyUSB10"),
        str(dev / "ttyACM0"),
        str(dev / "ttyS0"), str(dev / "ttyS2"),  # ttyS1 has no UART (type 0); ttyS2 cannot tell
    ]
    assert found[0].device == str(dev / "ttyUSB2")
    assert all(p.device == os.path.realpath(p.path) for p in found[1:])


def test_no_ports_at_all(tmp_path: Path) -> None:
    dev, sys_tty = make_dev(tmp_path, [])
    assert ports.list_ports(dev, sys_tty) == []


@pytest.mark.parametrize(("name", "expected"), [
    ("ttyUSB0", "{dev}/ttyUSB0"),                        # a bare node name
    ("pts/3", "{dev}/pts/3"),
    ("usb-FTDI-if00", "{dev}/serial/by-id/usb-FTDI-if00"),  # a by-id name without its folder
    ("ttyNONE", "{dev}/ttyNONE"),                        # missing: the node it would be
    ("/dev/ttyS1", "/dev/ttyS1"),                        # paths are used as they are
    ("/tmp/ttyV0", "/tmp/ttyV0"),
    ("x/dev/ttyV0", "x/dev/ttyV0"),                      # holds /dev/: as Connect takes it
])
def test_device_path(tmp_path: Path, name: str, expected: str) -> None:
    dev, _ = make_dev(tmp_path, ["ttyUSB0"], by_id={"usb-FTDI-if00": "ttyUSB0"})
    assert ports.device_path(name, dev) == expected.format(dev=dev)


@pytest.mark.parametrize(("error", "reason", "words"), [
    (errno.ENOENT, "does not exist", ["does not exist", "vorel2 ports", "by-id"]),
    (errno.ENXIO, "no device", ["no device behind it"]),
    (errno.EACCES, "permission denied", ["permission denied", "dialout", "usermod -aG dialout"]),
    (errno.EPERM, "permission denied", ["dialout"]),
    (errno.EBUSY, "in use", ["in use by another program", "fuser"]),
    (errno.EWOULDBLOCK, "in use", ["in use by another program"]),
    (errno.EISDIR, "is a directory", ["cannot open port /dev/x", "Is a directory", "errno 21"]),
])
def test_open_failures_name_cause_and_remedy(error: int, reason: str, words: list[str]) -> None:
    failure = connect.open_failure("/dev/x", error)
    assert isinstance(failure, NoLinkError) and failure.status == EXIT_NO_LINK
    assert failure.reason == reason
    for word in words:
        assert word in str(failure)


# --- against real device nodes ------------------------------------------------------------------


def connect_failure(path: str, capfd: pytest.CaptureFixture[str]) -> NoLinkError:
    with pytest.raises(NoLinkError) as caught:
        connect.connect(path)
    # The native side's message of a failed open stays out of the user's output.
    assert "错误信息" not in capfd.readouterr().out
    return caught.value


def test_connect_to_a_missing_port(tmp_path: Path, capfd: pytest.CaptureFixture[str]) -> None:
    failure = connect_failure(str(tmp_path / "ttyUSB9"), capfd)
    assert failure.reason == "does not exist"


def test_connect_to_something_that_is_no_port(tmp_path: Path, capfd: pytest.CaptureFixture[str]) -> None:
    failure = connect_failure(str(tmp_path), capfd)  # a folder: refused before it is opened
    assert failure.reason == "not a serial device"
    assert f"{tmp_path} is not a serial device but a folder" in str(failure)


def test_connect_to_a_port_in_use(sim: SimulatedInstrument, capfd: pytest.CaptureFixture[str]) -> None:
    holder = ktVorel2()
    assert holder.Connect(sim.path)
    try:
        failure = connect_failure(sim.path, capfd)
    finally:
        holder.DisConnect()
    assert failure.reason == "in use"
    assert sim.path in str(failure)


def test_connect_to_a_silent_port(sim: SimulatedInstrument, capfd: pytest.CaptureFixture[str]) -> None:
    sim.script([], fallback=None)
    failure = connect_failure(sim.path, capfd)
    assert failure.reason == "no answer"
    assert "no instrument answered" in str(failure)


def test_connect_and_probe_an_instrument(sim: SimulatedInstrument) -> None:
    meter = connect.connect(sim.path)
    assert meter.is_open
    meter.close()
    answer = connect.probe(sim.path)
    assert answer.answered and answer.identifier == sim.settings()["identifier"]
    assert answer.problem is None
    assert sim.transcript()[-2:] == ["TYP", "RPR"]


def test_probe_of_a_silent_port(sim: SimulatedInstrument) -> None:
    sim.script([], fallback=None)
    answer = connect.probe(sim.path)
    assert not answer.answered and answer.problem == "no answer"


def test_output_written_around_connect_stays_in_order(sim: SimulatedInstrument,
                                                      capfd: pytest.CaptureFixture[str]) -> None:
    print("before", flush=False)
    connect.connect(sim.path).close()
    print("after")
    assert capfd.readouterr().out == "before\nafter\n"


def test_a_pty_is_found_by_its_path() -> None:
    master, slave = os.openpty()
    try:
        path = os.ttyname(slave)
        assert ports.device_path(path) == path
        assert ports.device_path(path.removeprefix("/dev/")) == path
    finally:
        os.close(slave)
        os.close(master)
