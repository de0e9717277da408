"""The tool's side of a connection: a meter opened for a --port (a simulated instrument
started for "sim"), the failure that says why none could be, and `vorel2 ports`.

    with open_meter("ttyUSB0", say) as meter:
        ...
"""

from __future__ import annotations

import argparse
import contextlib
from collections.abc import Iterator
from dataclasses import dataclass

from .. import _native, ports
from ..exceptions import BadReply, Error, LinkError
from ..meter import Meter
from . import output
from .console import Console
from .errors import EXIT_NO_LINK, EXIT_OK, NoLinkError, Say, UsageError, failed, silent

PROBE_SECONDS = _native.REPLIES["probe"][1] + 1
"""How long Connect waits at most for a silent port: a probe time-out of one second, begun
part-way through a second of the wall clock."""


_timeout: float | None = None
"""The time-out of the meters the tool opens (`Meter`'s `timeout`), None for each reply's own."""


def use_timeout(seconds: float | None) -> None:
    """Open every meter from now on with this `timeout` (the tool's --timeout)."""
    global _timeout
    _timeout = seconds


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


@contextlib.contextmanager
def open_meter(port: str | None, say: Say = silent) -> Iterator[Meter]:
    """A meter on `port` (a device name or path, socket://host:port, or sim:// and "sim",
    which start a simulated instrument for the block), closed (and the simulator stopped) when
    the block ends. UsageError for a port that cannot be one, NoLinkError when nothing can be
    reached there."""
    if not port:
        raise UsageError("no port given: use --port with a serial device (ttyUSB0, a /dev/serial/by-id "
                         "name) or --port sim for the simulated instrument; 'vorel2 ports' lists the ports")
    check_port(port)
    if ports.scheme(port) == ports.SIM_SCHEME:
        say("Starting the simulated instrument ...")
        try:
            meter = Meter(port, timeout=_timeout)
        except (TypeError, ValueError) as bad:
            raise UsageError(f"{port}: {bad}") from None
        except Error as failure:
            raise failed("starting the simulated instrument", failure) from None
        say(f"  it answers on {meter.path}")
    else:
        meter = connect(port)
    with meter:
        yield meter


def check_port(port: str) -> None:
    """UsageError for a port that cannot be an instrument's line, before anything is opened: a
    scheme without a handler, a misspelt "sim", a plain file, a folder, /dev/null and the like
    (the meter's own check, `vorel2.ports.check`)."""
    try:
        ports.check(port)
    except ValueError as unknown:
        raise UsageError(f"{port}: {unknown}") from None
    except LinkError as refusal:
        raise UsageError(str(refusal)) from None


def open_failure(path: str, error: int, text: str = "") -> NoLinkError:
    """The failure to report when the device node could not be opened with this errno."""
    failure = ports.open_failure(path, error, text)
    return NoLinkError(str(failure), failure.reason)


def connect(port: str) -> Meter:
    """A meter connected to the device a port name stands for (or a socket://host:port
    address), or a NoLinkError that names the cause and what to do (the meter's words)."""
    try:
        return Meter(port, timeout=_timeout)
    except (TypeError, ValueError) as bad:
        raise UsageError(f"{port}: {bad}") from None
    except LinkError as failure:
        raise NoLinkError(str(failure), failure.reason or "no answer") from None


def probe(path: str) -> ProbeResult:
    """Whether an instrument answers on `path` (at most PROBE_SECONDS for a silent one)."""
    try:
        meter = connect(path)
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


def cmd_ports(args: argparse.Namespace, con: Console) -> int:
    found = ports.list_ports()
    if not found:
        con.say("No serial ports found (no /dev/serial/by-id names, ttyUSB*, ttyACM* or ttyS* nodes).")
        return EXIT_NO_LINK if args.probe else EXIT_OK
    if not args.probe:
        for port in found:
            con.out.write(port.path + (f" -> {port.device}" if port.device != port.path else "") + "\n")
        return EXIT_OK
    devices = list(dict.fromkeys(port.device for port in found))
    con.say(f"Probing {len(devices)} device(s) with the instrument's probe command, "
            f"up to {PROBE_SECONDS} s each ...")
    answers = {}
    with con.progress("probing", "port", len(devices)) as progress:
        for done, device in enumerate(devices, start=1):
            answers[device] = probe(device)
            if progress is not None:
                progress(done, len(devices))
    rows = []
    for port in found:
        answer = answers[port.device]
        if answer.answered:
            status = f"instrument {answer.identifier}" if answer.identifier else "instrument"
        else:
            status = answer.problem or "no answer"
        rows.append([port.path, status])
    con.out.write(output.render_table(["port", "answer"], rows, left=2))
    return EXIT_OK if any(a.answered for a in answers.values()) else EXIT_NO_LINK
