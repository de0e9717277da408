"""A tour of the module against the simulated instrument (or a real one with --port)."""

from __future__ import annotations

import argparse
import contextlib
import sys
from collections.abc import Iterator

from pyVOREL2_cpp import ktVorel2

from vorel2.sim import SimulatedInstrument


@contextlib.contextmanager
def _port(port: str | None) -> Iterator[str]:
    if port is not None:
        yield port
        return
    print("Starting the simulated instrument ...")
    with SimulatedInstrument() as sim:
        print(f"  it answers on {sim.path}")
        yield sim.path


def tour(path: str) -> int:
    dev = ktVorel2()
    print(f"Device object: {dev!r}, library version {dev.GetLibVer()}")
    print(f"Connecting to {path} (the probe waits up to 2 s) ...")
    if not dev.Connect(path):
        print(f"error: no instrument answered on {path}", file=sys.stderr)
        return 3
    try:
        ok, identifier = dev.GetDeviceID()
        print(f"  identifier: {identifier if ok else '(not read)'}")
        ok, reply = dev.SendRecvCommand("TYP", 50, 1)
        print(f"  raw command TYP -> {reply!r} ({'accepted' if ok else 'refused'})")
    finally:
        dev.DisConnect()
    print(f"Disconnected; open: {dev.IsOpen()}")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", help="device path of a real instrument (default: the simulator)")
    args = parser.parse_args(argv)
    with _port(args.port) as path:
        return tour(path)


if __name__ == "__main__":
    sys.exit(main())
