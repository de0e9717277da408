"""vorel2: the colour and luminance meter from the command line.

    vorel2 ports [--probe]                   the serial ports present (and which answer)
    vorel2 --port ttyUSB0 info               the instrument's identifier and settings
    vorel2 --port ttyUSB0 measure            a spot measurement (--both, --repeat, --format)
    vorel2 --port ttyUSB0 waveform --plot wave.png --chart chart.png
    vorel2 flicker wave.csv                  the flicker figures of a saved waveform
    vorel2 --port ttyUSB0 jeita --resolution 0.5
    vorel2 --port ttyUSB0 set mode 1         configuration
    vorel2 --port ttyUSB0 calibrate --channel 3 --target ref.csv --measured meas.csv
    vorel2 --port ttyUSB0 raw STR,0          one command, its reply
    vorel2 --port ttyUSB0 log --every 2s --for 1h    a series into the results store, shown live
    vorel2 check plan.toml --port ttyUSB0 --unit SN123   a test plan with limits: pass or fail
    vorel2 report last -o report.html        a stored run as one HTML page
    vorel2 sim                               a simulated instrument in the foreground
    vorel2 demo                              a tour against the simulated instrument

--port takes a port name as vorel2.Meter does (see vorel2.ports): a device path, a bare node or
/dev/serial/by-id name, socket://host:port, or "sim" (sim://?setting=value) for a simulated
instrument started for the command; it defaults to the environment variable VOREL2_PORT. Results go to
standard output; what the tool is doing, and failures, go to standard error.

Exit status: 0 success, 1 the instrument refused or a measurement failed, 2 usage, 3 no link.
"""

from __future__ import annotations

import argparse
import contextlib
import math
import os
import sys
from collections.abc import Callable, Sequence
from typing import NoReturn

from .. import _native
from ..exceptions import Error
from ..flicker import WINDOWS
from . import files
from .._version import __version__
from ..meter import (COMMAND_TEXT_LIMIT, DEFAULT_TIMEOUT, INT32, LONGEST_TIMEOUT, RAW_REPLY_LIMIT, SENSORS,
                     SETTING_RANGES, SYNC_TEXT_LIMIT, range_text)
from . import output
from .calibrate import CALIBRATION_NAME_LIMIT, cmd_calibrate
from . import connect
from .connect import cmd_ports
from .console import PROG, Console
from .errors import EXIT_FAILED, EXIT_USAGE, ToolError, failed
from .flicker import cmd_flicker
from .measure import BOTH_SENSOR_MODES, SPOT_MODES, cmd_jeita, cmd_measure, cmd_waveform
from .raw import RAW_SHORTEST_REPLY, RAW_TIMEOUT_LIMIT, cmd_raw
from .runs import add_commands as add_run_commands
from .settings import cmd_info, cmd_set
from .store import add_commands as add_store_commands

PORT_VARIABLE = "VOREL2_PORT"
INTERRUPTED = 130
MODE_LIMIT = SETTING_RANGES["mode"][1] or INT32[1]


class _Parser(argparse.ArgumentParser):
    """Usage errors as the tool's other refusals: one line, status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_USAGE, f"{PROG}: error: {message} (see '{self.prog} --help')\n")


def _output_folder(path: str) -> str:
    """A folder the command writes its files into, made when missing: checked before the
    instrument is touched."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise argparse.ArgumentTypeError(f"{path} is a file, not a folder")
    existing = os.path.abspath(path)
    while not os.path.exists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise argparse.ArgumentTypeError(f"cannot make folder {path}: {existing} is not a folder")
    if not os.access(existing, os.W_OK | os.X_OK):
        raise argparse.ArgumentTypeError(f"cannot write in {path}: folder {existing} is not writable")
    return path


def _whole(low: int = INT32[0], high: int = INT32[1], why: str = "") -> Callable[[str], int]:
    """A whole-number argument between `low` and `high`; `why` follows the message of one above."""

    def convert(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if value < low:
            raise argparse.ArgumentTypeError(f"must be at least {low}: {text!r}")
        if value > high:
            raise argparse.ArgumentTypeError(f"out of range (at most {high}): {text!r}{why}")
        return value

    return convert


_int32 = _whole()
_positive_int = _whole(1)

def _setting(name: str) -> Callable[[str], int]:
    """A whole-number argument in the range the instrument takes for a setting (a row of
    SETTING_RANGES), the refusal saying that range."""
    low, high = SETTING_RANGES[name]
    whole = _whole()

    def convert(text: str) -> int:
        value = whole(text)
        if value < low or (high is not None and value > high):
            raise argparse.ArgumentTypeError(f"{value} is out of range: the instrument takes {range_text(name)}")
        return value

    return convert


_channel = _setting("channel")
_mode = _setting("mode")
_sync_mode = _setting("sync_mode")
_speed_mode = _setting("speed_mode")
_averaging = _setting("averaging")
_samples = _whole(1, _native.MAX_CAPTURE_SAMPLES,
                  f"; a capture holds at most {_native.MAX_CAPTURE_SAMPLES} samples, which the chunked capture "
                  f"reads in {_native.MAX_CAPTURE_SAMPLES // _native.SAMPLES_PER_CHUNK} chunks of "
                  f"{_native.SAMPLES_PER_CHUNK}")


def _raw_size(text: str) -> int:
    size = _whole(2, RAW_REPLY_LIMIT)(text)
    if size < RAW_SHORTEST_REPLY:
        raise argparse.ArgumentTypeError(
            f"{size} bytes leave every reply truncated: a reply begins with a status of {RAW_SHORTEST_REPLY} "
            f"characters (such as OK00), so at least {RAW_SHORTEST_REPLY}")
    return size


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not (math.isfinite(value) and value >= 0):
        raise argparse.ArgumentTypeError(f"must be zero or more seconds: {text!r}")
    return value


def _resolution(text: str) -> float:
    low, high = _native.JEITA_MIN_RESOLUTION, _native.JEITA_MAX_RESOLUTION
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a frequency in Hz: {text!r}") from None
    if not low <= value <= high:
        raise argparse.ArgumentTypeError(f"must lie between {low} and {high:g} Hz: {text!r}")
    return value


def _timeout(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not 0 < value <= LONGEST_TIMEOUT:  # NaN fails too
        raise argparse.ArgumentTypeError(f"must be above 0 and at most {LONGEST_TIMEOUT:g} seconds: {text!r}")
    return value


def _sensor(text: str) -> int:
    names = {name: number for number, name in SENSORS.items()}
    if text.lower() in names:
        return names[text.lower()]
    if text in {str(number) for number in SENSORS}:
        return int(text)
    raise argparse.ArgumentTypeError(f"expected inner, outer, both or 0, 1, 2: {text!r}")


def _switch(text: str) -> bool:
    if text.lower() in ("on", "1", "yes"):
        return True
    if text.lower() in ("off", "0", "no"):
        return False
    raise argparse.ArgumentTypeError(f"expected on or off: {text!r}")


# --- the commands that run no meter of their own ---------------------------------------------


def cmd_sim(args: argparse.Namespace, con: Console) -> int:
    from ..sim.__main__ import main as sim_main, setting_arguments

    if args.port_given is not None:
        con.warning(f"--port {args.port_given} is ignored: 'vorel2 sim' starts an instrument of its own and "
                    "prints its device path")

    argv = setting_arguments(args)
    if args.verbose:
        argv.append("--verbose")
    con.say("The simulated instrument answers on the device path below until Ctrl-C; "
            "in another terminal: vorel2 --port PATH info")
    return sim_main(argv)


def cmd_demo(args: argparse.Namespace, con: Console) -> int:
    from .demo import tour

    return tour(args.port, args.out, con)


# --- parser ------------------------------------------------------------------------------------


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="Drive a two-sensor colour and luminance meter over a serial line.",
        epilog="Exit status: 0 success, 1 the instrument refused or a measurement failed, 2 usage, 3 no link.",
    )
    port_help = (f"serial device: a path, a bare node name (ttyUSB0) or /dev/serial/by-id name, socket://host:port "
                 f"for a network link, or sim (sim://?setting=value&... with the simulator's settings) for a "
                 f"simulated instrument (default: ${PORT_VARIABLE})")
    parser.add_argument("--port", help=port_help)
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    parser.add_argument("--timeout", dest="meter_timeout", type=_timeout, metavar="SECONDS",
                        help=f"the time-out of an ordinary reply (a setting, a status item), above 0, at most "
                             f"{LONGEST_TIMEOUT:g}; every other reply's time-out scales with it (default "
                             f"{DEFAULT_TIMEOUT:g}: each reply's own, in whole seconds)")
    parser.add_argument("-q", "--quiet", action="store_true", help="leave out the notes on what the tool is doing")
    parser.add_argument("--trace", action="store_true",
                        help="show every command sent and every reply received on standard error "
                             "(the logger vorel2.traffic)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")

    # --port may also follow the command; SUPPRESS keeps the value given before it.
    common = _Parser(add_help=False)
    common.add_argument("--port", default=argparse.SUPPRESS, help=port_help)
    common.add_argument("-q", "--quiet", action="store_true", default=argparse.SUPPRESS, help=argparse.SUPPRESS)
    common.add_argument("--trace", action="store_true", default=argparse.SUPPRESS, help=argparse.SUPPRESS)

    def command(name: str, run: Callable[[argparse.Namespace, Console], int], text: str,
                port: bool = True) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=text, description=text, parents=[common] if port else [])
        sub.set_defaults(run=run)
        return sub

    def table_or_json(sub: argparse.ArgumentParser) -> None:
        sub.add_argument("--format", choices=("table", "json"), default="table",
                         help="table (default), for people, or json, for programs")

    def output_files(sub: argparse.ArgumentParser, csv_text: str, plot_text: str) -> None:
        sub.add_argument("--csv", "--data", dest="csv", type=files.data_file, metavar="FILE",
                         help=f"write {csv_text} to FILE, in a folder that exists: FILE.csv, FILE.json or "
                              f"FILE.parquet (needs pyarrow), the format following the extension")
        sub.add_argument("--plot", type=files.picture_file, metavar="FILE.png",
                         help=f"draw {plot_text} into FILE.png, FILE.svg or FILE.pdf (needs matplotlib)")
        sub.add_argument("--force", action="store_true",
                         help="replace an existing file of another kind (a picture where data goes, or the "
                              "other way round)")

    def flicker_options(sub: argparse.ArgumentParser) -> None:
        sub.add_argument("--window", choices=WINDOWS, default="none",
                         help="window of the whole-band spectrum: none (default) or hann, whose levels between "
                              "bins read true")
        sub.add_argument("--chart", type=files.picture_file, metavar="FILE.png",
                         help="place the waveform on the IEEE 1789-2015 chart in FILE.png (needs matplotlib)")
        sub.add_argument("--format", choices=output.FORMATS, default="table",
                         help="table (default), for people, or csv (the flicker figures) or json, for programs")

    highest = INT32[1]
    spot_modes = "; ".join(f"{mode} {output.MODE_NAMES[mode]}" for mode in SPOT_MODES)
    all_modes = "; ".join(f"{mode} {name}" for mode, name in output.MODE_NAMES.items())

    sub = command("ports", cmd_ports, "list the serial ports present", port=False)
    sub.add_argument("--probe", action="store_true",
                     help="try each one and show which answer as an instrument (up to 2 s a port)")

    sub = command("info", cmd_info, "identifier, library version and the instrument's settings")
    table_or_json(sub)

    sub = command("measure", cmd_measure, "a spot measurement, or a series of them")
    sub.add_argument("--both", action="store_true", help="measure with the inner and the outer sensor at once "
                     f"(measurement modes {', '.join(map(str, BOTH_SENSOR_MODES))})")
    sub.add_argument("--mode", type=_mode, help=f"select this measurement mode first, one with spot values: "
                     f"{spot_modes}; default: the mode the instrument is in")
    sub.add_argument("--repeat", type=_positive_int, default=1, metavar="N",
                     help=f"take N measurements, 1 to {highest} (default 1)")
    sub.add_argument("--interval", type=_seconds, default=1.0, metavar="S",
                     help="seconds from the start of one measurement of a series to the next, 0 or more (default 1)")
    sub.add_argument("--format", choices=output.FORMATS, default="table",
                     help="table (default), for people, or csv or json, for programs")

    sub = command("waveform", cmd_waveform, "capture a luminance (or colour) waveform with its flicker spectrum")
    sub.add_argument("--samples", type=_samples, default=4096,
                     help=f"number of samples, 1 to {_native.MAX_CAPTURE_SAMPLES} (default 4096); the chunked "
                          f"capture reads whole chunks of {_native.SAMPLES_PER_CHUNK}")
    widest = _native.CHUNKED_BASE_RATE // (2 * int(_native.FLICKER_SPECTRUM_MAX_FREQ))
    sub.add_argument("--step", type=_positive_int, default=1,
                     help=f"sample every STEP periods of the instrument's sampling clock "
                          f"({_native.SINGLE_REPLY_BASE_RATE} Hz, {_native.CHUNKED_BASE_RATE} Hz for the chunked "
                          f"capture), 1 to {highest} (default 1); above {widest} the spectrum no longer reaches "
                          f"{_native.FLICKER_SPECTRUM_MAX_FREQ:g} Hz")
    sub.add_argument("--xylv", action="store_true", help="a colour waveform: x, y, Lv and X, Y, Z per sample")
    flicker_options(sub)
    output_files(sub, "the samples and the spectrum", "the waveform above its flicker spectrum and figures")

    sub = command("flicker", cmd_flicker, "the flicker figures of a saved waveform", port=False)
    sub.add_argument("file", metavar="FILE", help="a CSV file: the samples of 'vorel2 waveform --csv', or two "
                     "columns, time (s) and luminance, with or without a header")
    flicker_options(sub)
    sub.add_argument("--plot", type=files.picture_file, metavar="FILE.png",
                     help="draw the waveform above its flicker spectrum and figures into FILE.png, FILE.svg or "
                          "FILE.pdf (needs matplotlib)")
    sub.set_defaults(csv=None)

    sub = command("jeita", cmd_jeita, "measure JEITA flicker and its weighted spectrum")
    sub.add_argument("--resolution", type=_resolution, default=1.0, metavar="HZ",
                     help=f"frequency resolution in Hz, {_native.JEITA_MIN_RESOLUTION:g} to "
                          f"{_native.JEITA_MAX_RESOLUTION:g} (default 1; finer takes longer)")
    output_files(sub, "the weighted spectrum", "the weighted spectrum")
    table_or_json(sub)

    sub = command("set", cmd_set, "change a setting of the instrument")
    settings = sub.add_subparsers(dest="setting", metavar="SETTING", required=True)
    s = settings.add_parser("channel", help="select the measurement channel", parents=[common])
    s.add_argument("channel", type=_channel, help=f"channel number, {range_text('channel')}")
    s = settings.add_parser("aux-channels", help=f"declare the auxiliary channels "
                            f"(up to {_native.MAX_AUXILIARY_CHANNELS})", parents=[common])
    s.add_argument("channels", type=_channel, nargs="*",
                   help=f"channel numbers, {range_text('channel')}, up to {_native.MAX_AUXILIARY_CHANNELS} of them "
                        "(none: no auxiliary channels)")
    s = settings.add_parser("aux", help="switch the auxiliary channels on or off", parents=[common])
    s.add_argument("flag", type=_switch, help="on or off")
    s = settings.add_parser("mode", help="select the measurement mode", parents=[common])
    s.add_argument("mode", type=_mode, help=f"measurement mode, {range_text('mode')}: {all_modes}")
    s = settings.add_parser("sync", help="select the sync mode (the speed mode stays unless --speed)",
                            parents=[common])
    s.add_argument("sync_mode", type=_sync_mode, metavar="MODE",
                   help=f"sync mode, {range_text('sync_mode')}; modes 4 and 5 take a parameter")
    s.add_argument("parameter", nargs="?",
                   help=f"the parameter of sync modes 4 and 5, such as a frequency in Hz (at most {SYNC_TEXT_LIMIT} bytes)")
    s.add_argument("--speed", type=_speed_mode, help=f"speed mode to set with it, {range_text('speed_mode')} "
                   "(default: the one in force)")
    s = settings.add_parser("speed", help="select the speed mode (the sync mode stays)", parents=[common])
    s.add_argument("speed_mode", type=_speed_mode, metavar="MODE", help=f"speed mode, {range_text('speed_mode')}")
    s = settings.add_parser("sync-freq", help="set the sync frequency in Hz (and sync mode 4)", parents=[common])
    s.add_argument("frequency", help=f"frequency in Hz, above 0, such as 59.94 (at most {SYNC_TEXT_LIMIT} bytes)")
    s = settings.add_parser("average", help="number of readings averaged per measurement", parents=[common])
    s.add_argument("count", type=_averaging, help=f"readings averaged, {range_text('averaging')}")
    zero = settings.add_parser("zero", help="zero calibration (keep the sensor dark)", parents=[common])
    zero.add_argument("--yes", action="store_true",
                      help="do not ask, on a terminal, whether the sensor is covered")
    s = settings.add_parser("sensor", help="select the sensor", parents=[common])
    s.add_argument("sensor", type=_sensor, help="inner, outer, both (or 0, 1, 2)")

    sub = command("calibrate", cmd_calibrate, "calibrate a channel from reference and measured colours, or "
                  "put back the matrix a calibration that stopped half way replaced")
    sub.add_argument("--channel", type=_channel, help=f"the channel to calibrate, {range_text('channel')}")
    sub.add_argument("--restore", type=_channel, metavar="CHANNEL",
                     help=f"put back the matrix kept before an incomplete calibration of CHANNEL, "
                          f"{range_text('channel')}")
    sub.add_argument("--name", help=f"name to give the channel (at most {CALIBRATION_NAME_LIMIT} bytes; "
                                    "default: keep its name)")
    sub.add_argument("--target", metavar="FILE",
                     help="CSV of the reference colours, one a row: x, y, Lv (at least four; the fourth "
                          "fixes the scale, usually the white)")
    sub.add_argument("--measured", metavar="FILE",
                     help="CSV of the same colours as the channel measures them, in the same order (the "
                          "CSV of 'vorel2 measure --format csv' serves)")
    table_or_json(sub)

    sub = command("raw", cmd_raw, "send one command (without its CR) and print the reply line")
    sub.add_argument("command", metavar="COMMAND",
                     help=f"the command without its CR, at most {COMMAND_TEXT_LIMIT} bytes, such as STR,0")
    sub.add_argument("--timeout", type=_whole(0, RAW_TIMEOUT_LIMIT), default=5,
                     help=f"whole seconds to wait for the reply, 0 to {RAW_TIMEOUT_LIMIT} (default 5)")
    sub.add_argument("--size", type=_raw_size, default=4096,
                     help=f"longest reply shown, {RAW_SHORTEST_REPLY} to {RAW_REPLY_LIMIT} bytes (default 4096); "
                          "a longer one is truncated, with a warning")

    add_run_commands(command, files.writable)
    add_store_commands(command)

    sub = command("sim", cmd_sim, "run the simulated instrument in the foreground, printing its device path",
                  port=False)
    sub.add_argument("-v", "--verbose", action="store_true", help="show every command and reply")
    sub.add_argument("--port", default=argparse.SUPPRESS,
                     help="ignored, with a warning: sim starts an instrument of its own and prints its device path")
    from ..sim.__main__ import add_setting_options

    add_setting_options(sub)

    sub = command("demo", cmd_demo, "a tour of the instrument's functions (default: the simulated instrument)")
    sub.add_argument("--out", type=_output_folder, default="out", metavar="DIR",
                     help="folder for the pictures and CSV files, made when missing (default out)")
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the tool with these arguments (default: the command line); return the exit status."""
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as exit_:  # --help, or a usage error the parser has already printed
        return exit_.code if isinstance(exit_.code, int) else EXIT_USAGE
    # The port given on the command line, else the one of the environment.
    args.port_given = args.port
    if args.port is None:
        args.port = os.environ.get(PORT_VARIABLE) or None
    connect.use_timeout(args.meter_timeout)
    con = Console(quiet=args.quiet)
    if args.trace:
        con.trace_traffic()
    if args.command is None:
        con.error("a command is needed: ports, info, measure, waveform, flicker, jeita, set, calibrate, raw, log, check, "
                  "report, sim or demo "
                  f"(see '{PROG} --help')")
        return EXIT_USAGE
    try:
        with con.notices():
            status: int = args.run(args, con)
        return status
    except ToolError as failure:
        con.error(str(failure))
        return failure.status
    except Error as failure:  # one the command did not put in its own words
        tool_failure = failed("the command", failure)
        con.error(str(failure))
        return tool_failure.status
    except KeyboardInterrupt:
        con.error("interrupted")
        return INTERRUPTED
    except BrokenPipeError:
        # The reader of the output went away (| head): nothing more to say to it.
        with contextlib.suppress(OSError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_FAILED


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
