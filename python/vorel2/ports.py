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
    open_port("sim://")       what the native link is given, and what ends what was started
"""

from __future__ import annotations

import importlib
import os
import re
import stat
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Protocol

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
        return Opened(device_path(name))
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

