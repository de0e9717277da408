"""Port names: what a name given for an instrument stands for, and which serial ports are present.

One grammar serves `vorel2.Meter` and the tool alike:

    ttyUSB0, pts/3                 a bare device name, looked up in /dev, else among the
                                   /dev/serial/by-id names (usb-FTDI_..._A10K1C-if00-port0)
    /dev/ttyUSB0, ./line           a path, used as it is
    socket://host:port             a raw TCP link to a serial server (ser2net)
    sim://?flicker_freq=240        a simulated instrument started for the meter's lifetime, its
                                   settings (see `vorel2.Simulator`) as query parameters
    sim                            short for sim://

A name of the form scheme://... is opened by the handler for its scheme, a module named
protocol_<scheme> in one of HANDLER_PACKAGES, found by name when first used (as pyserial
finds its URL handlers): the library knows no handler's module, and none is loaded that is not
used. A handler module has a function `open_url(url, settings) -> Opened`.

    list_ports()              the serial devices present, stable /dev/serial/by-id names first
    device_path("ttyUSB0")    the device node a name stands for: /dev/ttyUSB0
    check("/etc/passwd")      refuses a name that cannot be an instrument's line (LinkError)
    open_port("sim://")       what the native link is given, and what ends what was started
    connect_failure(...)      why nothing could be reached there: a missing or busy port (with the
                              process that holds it), a serial server's other client, silence

The meter and the tool use the same checks and say the same words.
"""

from __future__ import annotations

import errno as errno_codes
import importlib
import os
import re
import socket
import stat
import time
import urllib.parse
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Protocol

from .exceptions import LinkError

SIM_PORT = "sim"
"""Short for sim://: a simulated instrument started for the meter's lifetime."""
SCHEME_SEPARATOR = "://"
SOCKET_SCHEME = "socket"
SOCKET_PREFIX = SOCKET_SCHEME + SCHEME_SEPARATOR
"""An address of an instrument behind a network link (ser2net): socket://host:port."""
SIM_SCHEME = "sim"
HANDLER_PACKAGES = ["vorel2.urlhandler"]
"""Where the handler of a scheme is looked for, in order: the module protocol_<scheme> of
the first package that has one. A program may put a package of its own first."""
_SCHEME = re.compile(r"([A-Za-z][A-Za-z0-9+.-]*)://")

DEV_DIR = "/dev"
SYS_CLASS_TTY = "/sys/class/tty"
SYS_DEV_CHAR = "/sys/dev/char"
"""Where device nodes, the kernel's description of terminals and the class of each character
device (by major:minor) are looked up."""

PROC = "/proc"
"""Where the processes (and the locks they hold, in PROC/locks) are looked up."""

BY_ID = Path("serial") / "by-id"
NODE_PATTERNS = ("ttyUSB*", "ttyACM*", "ttyS*")
PEER_WAIT = 0.5
"""Seconds a serial server's address is watched, after a connection that no instrument
answered, for the server closing a new connection at once (it serves another client)."""
COMMAND_SHOWN = 80
"""The longest command line of a process holding a port that a message shows, in characters."""


@dataclass(frozen=True)
class Port:
    """A serial device present on this machine."""

    path: str
    """The name to pass as --port: a /dev/serial/by-id link or a device node."""
    device: str
    """The device node it leads to (the same as `path` for a node)."""


@dataclass(frozen=True)
class Opened:
    """What a port name opened to: the name the native link connects to, and what ends the
    things opening it started (a simulated instrument), if any."""

    path: str
    """A device path or a socket://host:port address, as the native link takes it."""
    close: Callable[[], None] | None = None
    """Ends what the handler started; called once, when the meter closes."""
    instrument: Any = None
    """The simulated instrument started for the port, if one was."""


class Handler(Protocol):
    """A module that opens the names of one scheme."""

    def open_url(self, url: str, settings: Mapping[str, Any]) -> Opened: ...  # pragma: no cover


def scheme(name: str) -> str | None:
    """The scheme of a name of the form scheme://... in lower case ("sim" for the short form),
    or None for a device name or path."""
    if name == SIM_PORT:
        return SIM_SCHEME
    match = _SCHEME.match(name)
    return match.group(1).lower() if match else None


def handler(scheme_name: str) -> Handler:
    """The handler module of a scheme, found by name in HANDLER_PACKAGES; ValueError when no
    package has one."""
    for package in HANDLER_PACKAGES:
        module_name = f"{package}.protocol_{scheme_name}"
        try:
            module = importlib.import_module(module_name)
        except ModuleNotFoundError as missing:
            if missing.name is not None and module_name.startswith(missing.name):
                continue  # this package has no handler for the scheme (or is not there)
            raise
        found: Handler = module  # a handler module has open_url
        return found
    known = ", ".join(f"{s}://" for s in known_schemes())
    raise ValueError(f"no handler for ports of the scheme {scheme_name!r}: the schemes known are {known}, "
                     "besides device names and paths")


def known_schemes() -> list[str]:
    """The schemes with a handler in HANDLER_PACKAGES, sorted."""
    found: set[str] = set()
    for package in HANDLER_PACKAGES:
        try:
            module = importlib.import_module(package)
        except ModuleNotFoundError:
            continue
        for folder in getattr(module, "__path__", []):
            for entry in Path(folder).glob("protocol_*.py"):
                found.add(entry.stem.removeprefix("protocol_"))
    return sorted(found)


def open_port(name: str, settings: Mapping[str, Any] | None = None) -> Opened:
    """Open what the port name stands for: a device name or path becomes the device path
    (see `device_path`), a scheme://... name goes to its scheme's handler with `settings`
    (only the simulated instrument takes any). ValueError for a name no handler takes or
    settings the port does not take; what a handler started is stopped when that fails."""
    settings = dict(settings or {})
    found = scheme(name)
    if found is None:
        if settings:
            raise TypeError(f"settings {sorted(settings)} are for a simulated instrument (port 'sim') only")
        check(name)
        return Opened(device_path(name))
    check(name)
    return handler(found).open_url(SIM_PORT + SCHEME_SEPARATOR if name == SIM_PORT else name, settings)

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


def not_serial(path: str) -> str | None:
    """What `path` is when it cannot be a serial line ("a plain file", "a folder", "a character
    device of class mem" for /dev/null), or None when it may be one or does not exist. Looks
    at the file's type and the kernel's class of the device; opens nothing."""
    if scheme(path) is not None:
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


def device_path(name: str, dev_dir: str | os.PathLike[str] | None = None) -> str:
    """The device a port name stands for, as the native link composes it: a path that begins
    with "/" or holds "/dev/" is used as it is, and so is a scheme://... name; a bare name is
    looked up in /dev (ttyUSB0, pts/3) and, when it is not there, among the /dev/serial/by-id
    names."""
    if name.startswith("/") or "/dev/" in name or _SCHEME.match(name):
        return name
    dev_dir = DEV_DIR if dev_dir is None else dev_dir
    node = os.path.join(dev_dir, name)
    if not os.path.lexists(node):
        by_id = os.path.join(dev_dir, BY_ID, name)
        if os.path.lexists(by_id):
            return by_id
    return node



# --- what a name cannot be, and why nothing answered there -------------------------------------


def check(name: str) -> None:
    """Refuse a name that cannot be an instrument's line, before anything is opened: ValueError
    for a scheme no handler takes; LinkError (with `reason`) for "SIM" and other spellings of
    the simulated instrument's port that name no device, and for what is no serial device (a
    plain file, a folder, a pipe, /dev/null and other character devices that are no terminal).
    A name that does not exist passes: opening it says so."""
    found = scheme(name)
    if found is not None:
        handler(found)
        return
    path = device_path(name)
    if name.lower() == SIM_PORT and not os.path.lexists(path):
        raise LinkError(f"there is no port {name!r}: the simulated instrument's port is {SIM_PORT!r}, in lower case "
                        f"('vorel2 {SIM_PORT}' runs one in the foreground)", errno_codes.ENOENT, "does not exist")
    kind = not_serial(path)
    if kind is not None:
        raise LinkError(f"{path} is not a serial device but {kind}: give the instrument's port "
                        "('vorel2 ports' lists the serial ports present)", errno_codes.ENOTTY, "not a serial device")


@dataclass(frozen=True)
class Holder:
    """A process that holds a port open."""

    pid: int
    command: str
    """Its command line (shortened), or its name where the command line cannot be read."""

    def __str__(self) -> str:
        return f"pid {self.pid} ({self.command})"


def _command(pid: str, proc: str) -> str:
    try:
        words = Path(proc, pid, "cmdline").read_bytes().rstrip(b"\0").split(b"\0")
        text = " ".join(" ".join(word.decode("utf-8", "backslashreplace").split()) for word in words).strip()
        if not text:
            text = Path(proc, pid, "comm").read_text(errors="replace").strip()
    except OSError:
        return "?"
    return text if len(text) <= COMMAND_SHOWN else text[: COMMAND_SHOWN - 3] + "..."


def holders(path: str, proc: str | os.PathLike[str] | None = None) -> list[Holder]:
    """The processes that hold the device `path` stands for, where the system says: the holders
    of a lock on it (PROC/locks), else the processes with a descriptor of it open (PROC/*/fd, of
    the processes this user may look into). Empty when nothing is to be seen."""
    proc = PROC if proc is None else os.fspath(proc)
    try:
        info = os.stat(path)
    except OSError:
        return []
    node = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    pids: list[str] = []
    try:
        for line in Path(proc, "locks").read_text().splitlines():
            fields = line.split()
            if "->" not in fields and len(fields) >= 6 and fields[5] == node and fields[4] not in pids:
                pids.append(fields[4])  # "1: FLOCK ADVISORY WRITE <pid> <maj:min:inode> 0 EOF"
    except OSError:
        pass
    if not pids:
        target = os.path.realpath(path)
        for entry in sorted(Path(proc).glob("[0-9]*"), key=lambda p: int(p.name)):
            try:
                if any(os.readlink(fd) == target for fd in (entry / "fd").iterdir()):
                    pids.append(entry.name)
            except OSError:
                continue  # gone meanwhile, or not ours to look into
    return [Holder(int(pid), _command(pid, proc)) for pid in pids]


def open_failure(path: str, error: int, text: str = "") -> LinkError:
    """Why the device `path` could not be opened with this errno, and what to do about it; for
    a port in use, which process holds it where the system says."""
    if error in (errno_codes.ENOENT, errno_codes.ENOTDIR):
        return LinkError(f"port {path} does not exist: 'vorel2 ports' lists the serial ports present, "
                         "and the names under /dev/serial/by-id stay the same when adapters are replugged",
                         error, "does not exist")
    if error in (errno_codes.ENXIO, errno_codes.ENODEV):
        return LinkError(f"port {path} has no device behind it (adapter unplugged?): "
                         "'vorel2 ports' lists the serial ports present", error, "no device")
    if error in (errno_codes.EACCES, errno_codes.EPERM):
        return LinkError(f"permission denied on {path}: add your user to the dialout group "
                         "(sudo usermod -aG dialout $USER), then log out and in again", error, "permission denied")
    if error in (errno_codes.EBUSY, errno_codes.EAGAIN, errno_codes.EWOULDBLOCK):
        held = holders(path)
        others = [holder for holder in held if holder.pid != os.getpid()]
        if others:
            return LinkError(f"port {path} is in use by another program, {', '.join(map(str, others))}: close it "
                             "first, as a line serves one program at a time", error, "in use")
        if held:
            return LinkError(f"port {path} is in use by this program itself, {held[0]}: another meter or "
                             "connection in it holds the line; close that first", error, "in use")
        return LinkError(f"port {path} is in use by another program: close that program first "
                         f"(fuser -v {path} names it); a line serves one program at a time", error, "in use")
    detail = text or os.strerror(error)
    return LinkError(f"cannot open port {path}: {detail} (errno {error})", error, detail.lower())


def closed_at_once(address: str, wait: float = PEER_WAIT) -> str | None:
    """Whether the peer at a socket://host:port address closes a new connection at once, as a
    serial server does that serves another client: what it said before closing ("" for
    nothing), or None when it keeps the connection (or cannot be reached)."""
    parts = urllib.parse.urlsplit(address)
    try:
        host, port = parts.hostname, parts.port
    except ValueError:
        return None
    if host is None or port is None:
        return None
    said = b""
    try:
        with socket.create_connection((host, port), timeout=wait) as peer:
            deadline = time.monotonic() + wait
            while (left := deadline - time.monotonic()) > 0:
                peer.settimeout(left)
                chunk = peer.recv(256)
                if not chunk:
                    text = said.decode("utf-8", "replace")
                    return " ".join("".join(c if c.isprintable() else " " for c in text).split())[:COMMAND_SHOWN]
                said += chunk
    except OSError:  # refused, reset, or still open when the wait ended
        return None
    return None


def no_answer(path: str) -> LinkError:
    """Nothing answered the probe on a line that opened."""
    return LinkError(f"no instrument answered on {path}: check that it is switched on and its cable is plugged "
                     "in; 'vorel2 ports --probe' shows which port has one", None, "no answer")


def connect_failure(path: str, error: int = 0, text: str = "") -> LinkError:
    """Why a connection to `path` (a device path or a socket://host:port address) failed: the
    open failure of that errno (see `open_failure`; for an address, the system's words), an
    address whose server turned the connection away because it serves another client, or no
    answer."""
    address = scheme(path) == SOCKET_SCHEME
    if address and error in (0, errno_codes.EINVAL) and text:
        # a host that cannot be found, an address that is no host:port: the link's own words
        return LinkError(f"cannot open {path}: {text}", error or None, "cannot open")
    if address and error:
        detail = text or os.strerror(error)
        return LinkError(f"cannot open port {path}: {detail} (errno {error})", error, detail.lower())
    if error:
        return open_failure(path, error, text)
    if address:
        said = closed_at_once(path)
        if said is not None:
            words = f' (it said "{said}")' if said else ""
            return LinkError(f"{path} is in use by another client: the serial server there closed the connection at "
                             f"once{words}, as ser2net does while it serves another; close that client first",
                             errno_codes.EBUSY, "in use")
    return no_answer(path)
