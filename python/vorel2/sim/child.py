"""Entry point of the simulator's process: `python -m vorel2.sim.child FD`.

The owner (`SimulatedInstrument`) starts it with one end of a socket pair as descriptor FD,
sends the instrument's settings, script and fallback over it, and controls it through it from
then on. Nothing else can reach the control channel: it has no address.
"""

from __future__ import annotations

import multiprocessing.connection
import sys

from . import server


def main(argv: list[str] | None = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    connection = multiprocessing.connection.Connection(int(args[0]))
    settings, rules, fallback = connection.recv()
    server.run_child(connection, settings, rules, fallback)
    return 0


if __name__ == "__main__":
    sys.exit(main())
