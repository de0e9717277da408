"""python -m vorel2.sim: play the meter on a pseudo-terminal until interrupted.

Prints the device path of the line on one line, then answers commands until SIGINT or SIGTERM.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys

from .model import DEFAULT_IDENTIFIER, InstrumentModel
from .server import Server


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m vorel2.sim",
        description="Play the colour and luminance meter on a pseudo-terminal. "
        "Prints the device path, then answers commands until interrupted.",
    )
    parser.add_argument("--id", dest="identifier", default=DEFAULT_IDENTIFIER, metavar="TEXT",
                        help=f'identifier in the reply to "RPR" (default: "{DEFAULT_IDENTIFIER}")')
    parser.add_argument("--rate", type=float, default=None, metavar="BYTES_PER_S",
                        help="pace replies at this many bytes per second (11520 is the real line); "
                        "default: write each reply at once")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="show every command and reply on standard error")
    args = parser.parse_args(argv)
    try:
        model = InstrumentModel(identifier=args.identifier, rate=args.rate)
    except (TypeError, ValueError) as exc:
        parser.error(str(exc))

    # The signal handlers only note the signal; the wake-up pipe gets the loop out of select.
    stopping: list[int] = []
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_read, False)
    os.set_blocking(wake_write, False)
    previous_wakeup = signal.set_wakeup_fd(wake_write, warn_on_full_buffer=False)
    previous = {signum: signal.signal(signum, lambda signum, frame: stopping.append(signum))
                for signum in (signal.SIGINT, signal.SIGTERM)}
    server = Server(model, verbose=args.verbose)
    try:
        print(server.path, flush=True)
        server.serve(wake_fd=wake_read, stop=lambda: bool(stopping))
    except BrokenPipeError:
        pass
    finally:
        server.close()
        for signum, handler in previous.items():
            signal.signal(signum, handler)
        signal.set_wakeup_fd(previous_wakeup)
        os.close(wake_read)
        os.close(wake_write)
    return 0


if __name__ == "__main__":
    sys.exit(main())
