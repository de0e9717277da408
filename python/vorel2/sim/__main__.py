"""python -m vorel2.sim: play the meter on a pseudo-terminal until interrupted.

Prints the device path of the line on one line, then answers commands until SIGINT or SIGTERM.
Its options are the simulator's settings (SETTINGS of the model: the same names, with dashes,
as the query parameters of a sim:// port name), and `vorel2 sim` takes the same.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
from collections.abc import Callable

from .model import SETTINGS, InstrumentModel, setting_text
from .server import Server

DEST_PREFIX = "sim_"
"""Where the settings' options keep their text in the parsed arguments (sim_flicker_freq), clear
of the names of other options."""


def _reader(name: str) -> Callable[[str], str]:
    """An argparse type for a setting's option: the text as given, once it reads as a value the
    setting takes."""

    def read(text: str) -> str:
        try:
            InstrumentModel(**{name: InstrumentModel.setting_from_text(name, text)})
        except (TypeError, ValueError) as bad:
            raise argparse.ArgumentTypeError(str(bad)) from None
        return text

    return read


def add_setting_options(parser: argparse.ArgumentParser) -> None:
    """The options of the simulator's settings, each with its help text and default."""
    group = parser.add_argument_group(
        "settings of the simulated instrument",
        "the same as the query parameters of a port name: --flicker-freq 240 is sim://?flicker_freq=240")
    defaults = InstrumentModel().settings()
    for setting in SETTINGS.values():
        default = defaults[setting.name]
        shown = "empty" if default == "" else setting_text(default).replace("%", "%%")
        group.add_argument(setting.flag, dest=DEST_PREFIX + setting.name, metavar=setting.metavar,
                           type=_reader(setting.name),
                           help=f"{setting.help.replace('%', '%%')} ({setting.name}; default: {shown})")


def given_settings(args: argparse.Namespace) -> list[tuple[str, str]]:
    """The settings given as options, as (name, text) pairs."""
    return [(name, text) for name in SETTINGS if (text := getattr(args, DEST_PREFIX + name, None)) is not None]


def setting_arguments(args: argparse.Namespace) -> list[str]:
    """The options of the settings given, as a command line of this program takes them."""
    return [word for name, text in given_settings(args) for word in (SETTINGS[name].flag, text)]


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m vorel2.sim",
        description="Play the colour and luminance meter on a pseudo-terminal. "
        "Prints the device path, then answers commands until interrupted.",
    )
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="show every command and reply on standard error")
    add_setting_options(parser)
    return parser


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        model = InstrumentModel(**InstrumentModel.settings_from_text(given_settings(args)))
    except (TypeError, ValueError) as exc:  # values that read, but do not go together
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
