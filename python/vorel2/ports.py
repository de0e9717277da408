"""Serial ports: which are present, what a port name stands for, and why a connection failed.

    list_ports()              the serial devices present, stable /dev/serial/by-id names first
    device_path("ttyUSB0")    the device node a name stands for: /dev/ttyUSB0
    connect(dev, path)        Connect, or a LinkError that says why not and what to do
    probe(path)               whether an instrument answers there, and its identifier
"""

from __future__ import annotations

import contextlib
import errno
import os
import re
import sys
import tempfile
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

from pyVOREL2_cpp import ktVorel2

from . import _native
from .errors import LinkError

SIM_PORT = "sim"
"""The port name that stands for a simulated instrument started for the command."""

PROBE_SECONDS = _native.REPLIES["probe"][1] + 1
"""How long Connect waits at most for a silent port: a probe time-out of one second, begun
part-way through a second of the wall clock."""

DEV_DIR = "/dev"
SYS_CLASS_TTY = "/sys/class/tty"
"""Where device nodes and the kernel's description of terminals are looked up."""

BY_ID = Path("serial") / "by-id"
NODE_PATTERNS = ("ttyUSB*", "ttyACM*", "ttyS*")

# The module reports a failed open on standard output as this line: the system's text, errno.
_OPEN_FAILURE = re.compile(r"错误信息：(?P<text>.*), (?P<errno>-?\d+)\s*$", re.MULTILINE)


@dataclass(frozen=True)
class Port:
    """A serial device present on this machine."""

    path: str
    """The name to pass as --port: a /dev/serial/by-id link or a device node."""
    device: str
    """The device node it leads to (the same as `path` for a node)."""


@dataclass(frozen=True)
class ProbeResult:
    """What answered on one device node."""

    device: str
    identifier: str | None
    """The instrument's identifier, or None when no instrument answered."""
    problem: str | None
    """Why none answered, in a few words ("no answer", "permission denied", "in use", ...)."""

    @property
    def answered(self) -> bool:
        return self.identifier is not None


def _natural_key(path: Path) -> tuple[str, int, str]:
    match = re.fullmatch(r"(\D*)(\d+)", path.name)
    if match is None:
        return path.name, -1, path.name
    return match.group(1), int(match.group(2)), path.name


def _uart_present(sys_class_tty: Path, name: str) -> bool:
    """Whether a ttyS node has a UART behind it: the kernel makes ttyS0 to ttyS31 whether or
    not the hardware exists, and gives the ones without hardware the port type 0."""
    try:
        return (sys_class_tty / name / "type").read_text().strip() != "0"
    except OSError:
        return True  # nothing to tell by: list it


def list_ports(dev_dir: str | os.PathLike[str] | None = None,
               sys_class_tty: str | os.PathLike[str] | None = None) -> list[Port]:
    """The serial devices present: the names under /dev/serial/by-id first (stable across
    reboots and plugging order), then ttyUSB*, ttyACM* and ttyS* nodes that exist."""
    dev = Path(DEV_DIR if dev_dir is None else dev_dir)
    sys_tty = Path(SYS_CLASS_TTY if sys_class_tty is None else sys_class_tty)
    ports: list[Port] = []
    by_id = dev / BY_ID
    if by_id.is_dir():
        for entry in sorted(by_id.iterdir()):
            if entry.exists():  # a link left behind by an adapter that was pulled out is skipped
                ports.append(Port(str(entry), os.path.realpath(entry)))
    for pattern in NODE_PATTERNS:
        for node in sorted(dev.glob(pattern), key=_natural_key):
            if pattern == "ttyS*" and not _uart_present(sys_tty, node.name):
                continue
            ports.append(Port(str(node), os.path.realpath(node)))
    return ports


def device_path(name: str, dev_dir: str | os.PathLike[str] | None = None) -> str:
    """The device a port name stands for, as Connect composes it: a path that begins with "/"
    or holds "/dev/" is used as it is, a bare name is looked up in /dev (ttyUSB0, pts/3) and,
    when it is not there, among the /dev/serial/by-id names."""
    if name.startswith("/") or "/dev/" in name:
        return name
    dev_dir = DEV_DIR if dev_dir is None else dev_dir
    node = os.path.join(dev_dir, name)
    if not os.path.lexists(node):
        by_id = os.path.join(dev_dir, BY_ID, name)
        if os.path.lexists(by_id):
            return by_id
    return node


def open_failure(path: str, error: int, text: str = "") -> LinkError:
    """The failure to report when the device node could not be opened with this errno."""
    if error in (errno.ENOENT, errno.ENOTDIR):
        return LinkError(f"port {path} does not exist: 'vorel2 ports' lists the serial ports present, "
                         "and the names under /dev/serial/by-id stay the same when adapters are replugged",
                         "does not exist")
    if error in (errno.ENXIO, errno.ENODEV):
        return LinkError(f"port {path} has no device behind it (adapter unplugged?): "
                         "'vorel2 ports' lists the serial ports present", "no device")
    if error in (errno.EACCES, errno.EPERM):
        return LinkError(f"permission denied on {path}: add your user to the dialout group "
                         "(sudo usermod -aG dialout $USER), then log out and in again", "permission denied")
    if error in (errno.EBUSY, errno.EAGAIN, errno.EWOULDBLOCK):
        return LinkError(f"port {path} is in use by another program: close that program first "
                         f"(fuser -v {path} names it); a line serves one program at a time", "in use")
    detail = text or os.strerror(error)
    return LinkError(f"cannot open port {path}: {detail} (errno {error})", detail.lower())


def no_answer(path: str) -> LinkError:
    return LinkError(f"no instrument answered on {path}: check that it is switched on and its cable "
                     "is plugged in; 'vorel2 ports --probe' shows which port has one", "no answer")


@contextlib.contextmanager
def _standard_output_captured() -> Iterator[list[str]]:
    """Collects what native code writes to file descriptor 1 while the block runs."""
    captured: list[str] = []
    if sys.stdout is not None:
        sys.stdout.flush()
    try:
        saved = os.dup(1)
    except OSError:  # no standard output at all: nothing to take away
        yield captured
        return
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), 1)
        try:
            yield captured
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            sink.seek(0)
            captured.append(sink.read().decode("utf-8", "replace"))


def connect(dev: ktVorel2, path: str) -> None:
    """Connect `dev` to the device at `path`, or raise a LinkError naming the cause.

    The module prints the system's message to standard output when the node cannot be opened;
    that line is taken away from the output and turned into the failure's message."""
    if not os.path.exists(path):
        raise open_failure(path, errno.ENOENT)
    with _standard_output_captured() as captured:
        connected = dev.Connect(path)
    if connected:
        return
    match = _OPEN_FAILURE.search("".join(captured))
    if match is not None:
        raise open_failure(path, int(match.group("errno")), match.group("text"))
    raise no_answer(path)


def probe(path: str) -> ProbeResult:
    """Whether an instrument answers on `path` (at most PROBE_SECONDS for a silent one)."""
    dev = ktVorel2()
    try:
        connect(dev, path)
    except LinkError as failure:
        return ProbeResult(path, None, failure.reason)
    try:
        ok, identifier = dev.GetDeviceID()
    except UnicodeDecodeError:
        ok, identifier = True, "(identifier is not UTF-8 text)"
    finally:
        dev.DisConnect()
    return ProbeResult(path, identifier if ok else "", None)
