"""Serial ports: which are present, what a port name stands for, and why a connection failed.

    list_ports()              the serial devices present, stable /dev/serial/by-id names first
    device_path("ttyUSB0")    the device node a name stands for: /dev/ttyUSB0
    open_meter(path)          a vorel2.Meter, or a NoLinkError that says why not and what to do
    probe(path)               whether an instrument answers there, and its identifier
"""

from __future__ import annotations

import errno
import os
import re
import stat
from dataclasses import dataclass
from pathlib import Path

from . import _native
from .errors import NoLinkError
from .exceptions import BadReply, Error, LinkError
from .meter import SIM_PORT as SIM_PORT
from .meter import Meter
SOCKET_PREFIX = "socket://"
"""An address of an instrument behind a network link (ser2net): socket://host:port."""

PROBE_SECONDS = _native.REPLIES["probe"][1] + 1
"""How long Connect waits at most for a silent port: a probe time-out of one second, begun
part-way through a second of the wall clock."""

DEV_DIR = "/dev"
SYS_CLASS_TTY = "/sys/class/tty"
SYS_DEV_CHAR = "/sys/dev/char"
"""Where device nodes, the kernel's description of terminals and the class of each character
device (by major:minor) are looked up."""

BY_ID = Path("serial") / "by-id"
NODE_PATTERNS = ("ttyUSB*", "ttyACM*", "ttyS*")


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
    or holds "/dev/" is used as it is, and so is a socket:// address; a bare name is looked up
    in /dev (ttyUSB0, pts/3) and, when it is not there, among the /dev/serial/by-id names."""
    if name.startswith("/") or "/dev/" in name or name.startswith(SOCKET_PREFIX):
        return name
    dev_dir = DEV_DIR if dev_dir is None else dev_dir
    node = os.path.join(dev_dir, name)
    if not os.path.lexists(node):
        by_id = os.path.join(dev_dir, BY_ID, name)
        if os.path.lexists(by_id):
            return by_id
    return node


def not_serial(path: str) -> str | None:
    """What `path` is when it cannot be a serial line ("a plain file", "a folder", "a character
    device of class mem" for /dev/null), or None when it may be one or does not exist. Looks
    at the file's type and the kernel's class of the device; opens nothing."""
    if path.startswith(SOCKET_PREFIX):
        return None
    try:
        info = os.stat(path)
    except OSError:
        return None  # missing or unreadable: opening it says why
    kinds = ((stat.S_ISREG, "a plain file"), (stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a pipe"),
             (stat.S_ISSOCK, "a socket"), (stat.S_ISBLK, "a block device"))
    for test, kind in kinds:
        if test(info.st_mode):
            return kind
    if stat.S_ISCHR(info.st_mode):
        device = f"{os.major(info.st_rdev)}:{os.minor(info.st_rdev)}"
        subsystem = os.path.join(SYS_DEV_CHAR, device, "subsystem")
        if os.path.lexists(subsystem):
            name = os.path.basename(os.path.realpath(subsystem))
            if name != "tty":
                return f"a character device of class {name}"
        # Pseudo-terminals have no entry there: they may be a simulated instrument's line.
    return None


def open_failure(path: str, error: int, text: str = "") -> NoLinkError:
    """The failure to report when the device node could not be opened with this errno."""
    if error in (errno.ENOENT, errno.ENOTDIR):
        return NoLinkError(f"port {path} does not exist: 'vorel2 ports' lists the serial ports present, "
                           "and the names under /dev/serial/by-id stay the same when adapters are replugged",
                           "does not exist")
    if error in (errno.ENXIO, errno.ENODEV):
        return NoLinkError(f"port {path} has no device behind it (adapter unplugged?): "
                           "'vorel2 ports' lists the serial ports present", "no device")
    if error in (errno.EACCES, errno.EPERM):
        return NoLinkError(f"permission denied on {path}: add your user to the dialout group "
                           "(sudo usermod -aG dialout $USER), then log out and in again", "permission denied")
    if error in (errno.EBUSY, errno.EAGAIN, errno.EWOULDBLOCK):
        return NoLinkError(f"port {path} is in use by another program: close that program first "
                           f"(fuser -v {path} names it); a line serves one program at a time", "in use")
    detail = text or os.strerror(error)
    return NoLinkError(f"cannot open port {path}: {detail} (errno {error})", detail.lower())


def no_answer(path: str) -> NoLinkError:
    return NoLinkError(f"no instrument answered on {path}: check that it is switched on and its cable "
                       "is plugged in; 'vorel2 ports --probe' shows which port has one", "no answer")


def open_meter(path: str) -> Meter:
    """A meter connected to the device at `path` (or a "socket://host:port" address), or a
    NoLinkError that names the cause and what to do."""
    if not path.startswith(SOCKET_PREFIX) and not os.path.exists(path):
        raise open_failure(path, errno.ENOENT)
    try:
        return Meter(path)
    except LinkError as failure:
        if path.startswith(SOCKET_PREFIX) and failure.errno in (None, errno.EINVAL):
            # a host that cannot be found, an address that is no host:port: the meter's words
            raise NoLinkError(str(failure), "cannot open") from None
        if failure.errno:
            raise open_failure(path, failure.errno) from None
        raise no_answer(path) from None


def probe(path: str) -> ProbeResult:
    """Whether an instrument answers on `path` (at most PROBE_SECONDS for a silent one)."""
    try:
        meter = open_meter(path)
    except NoLinkError as failure:
        return ProbeResult(path, None, failure.reason)
    with meter:
        try:
            identifier = meter.identifier
        except BadReply as unreadable:
            unicode = isinstance(unreadable.__cause__, UnicodeDecodeError)
            identifier = "(identifier is not UTF-8 text)" if unicode else ""
        except Error:
            identifier = ""
    return ProbeResult(path, identifier, None)
