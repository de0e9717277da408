"""`vorel2 calibrate`: a channel calibrated from reference and measured colours read from
CSV files, or the matrix an incomplete calibration replaced put back."""

from __future__ import annotations

import argparse

from .. import _native
from ..colours import Colours, read_colour_rows
from ..exceptions import Error
from . import output, timing
from .connect import open_meter
from .console import Console
from .errors import EXIT_OK, Say, UsageError, checked_text, failed, silent

CALIBRATION_NAME_LIMIT = _native.CHANNEL_NAME_LIMIT
CALIBRATION_COLOURS = _native.CALIBRATION_COLOURS
"""The colours a calibration fits its matrix to: the first rows of the files."""

def cmd_calibrate(args: argparse.Namespace, con: Console) -> int:
    if args.restore is not None:
        return restore_calibration(args, con)
    if args.channel is None or args.target is None or args.measured is None:
        raise UsageError("calibrate needs --channel, --target and --measured (or --restore CHANNEL)")
    # What the files tell is shown once both are taken: a refusal stays one line.
    notes: list[str] = []
    warnings: list[str] = []
    target = read_colours(args.target, notes.append, warnings.append)
    measured = read_colours(args.measured, notes.append, warnings.append)
    if len(target) != len(measured):
        raise UsageError(f"{args.target} holds {len(target)} colours and {args.measured} {len(measured)}: "
                         "one measured colour for every target")
    if args.name is not None:
        checked_text(args.name, "the channel name", CALIBRATION_NAME_LIMIT)
    # The matrix is fitted to the first colours only; further rows are read and checked.
    used = min(len(target), CALIBRATION_COLOURS)
    colours = f"{used} colours" if used == len(target) else f"the first {used} of {len(target)} colours"
    if used < len(target):
        notes.append(f"the calibration uses the first {used} colours of each file; the rows after "
                     "them are read and checked, not used")
    for note in notes:
        con.say(note)
    for warning in warnings:
        con.warning(warning)
    with open_meter(args.port, con.say) as meter:
        estimate, limit = timing.CALIBRATION_TIME
        con.say(f"Calibrating channel {args.channel} from {colours}: reads its matrix, computes "
                f"and writes the new one: about {output.duration(estimate)}, at most {output.duration(limit)} ...")
        try:
            before: int | None = int(meter.channel)
        except Error:
            before = None  # not known: the calibration leaves the channel it selects
        try:
            with con.progress("calibration", "command") as progress:
                matrix = meter.calibrate(args.channel, targets=target, measured=measured, name=args.name,
                                         progress=progress)
        except Error as failure:
            raise failed(f"calibration of channel {args.channel}", failure) from None
        # The calibration selects the channel it calibrates: the one in use before comes back.
        now = args.channel
        if before is not None and before != args.channel:
            try:
                meter.channel = before
                now = before
            except Error as failure:
                con.warning(f"channel {before}, in use before, could not be selected again ({failure}): the "
                            f"instrument measures on channel {args.channel}")
        elif before is None:
            con.warning(f"the channel in use before could not be read: the instrument measures on channel "
                        f"{args.channel}")
    rows = [[float(value) for value in row] for row in matrix]
    if getattr(args, "format", "table") == "json":
        output.write_json(con.out, {"channel": args.channel, "colours": used, "name": args.name,
                                    "matrix": [[output.json_number(v) for v in row] for row in rows],
                                    "channel_in_use": now})
        return EXIT_OK
    con.out.write(f"channel {args.channel} calibrated from {colours}"
                  + (f", named {args.name!r}" if args.name is not None else "") + "\n")
    con.out.write("its new matrix, row by row:\n")
    for row in rows:
        con.out.write("  " + "  ".join(f"{value:>12.6f}" for value in row) + "\n")
    if now == args.channel and before != args.channel:
        con.out.write(f"the instrument now measures on channel {args.channel}\n")
    return EXIT_OK


def restore_calibration(args: argparse.Namespace, con: Console) -> int:
    """Put back the matrix a calibration of the channel replaced and did not complete."""
    channel = args.restore
    with open_meter(args.port, con.say) as meter:
        try:
            meter.restore_calibration(channel)
        except LookupError as missing:
            raise UsageError(str(missing)) from None
        except Error as failure:
            raise failed(f"putting back the matrix of channel {channel}", failure) from None
    con.out.write(f"channel {channel}: the matrix kept before its calibration is back\n")
    return EXIT_OK


# --- colour files -------------------------------------------------------------------------------

def read_colours(path: str, say: Say = silent, warn: Say = silent) -> Colours:
    """x, y and Lv of one colour a row from a CSV file (see `vorel2.colours.read_colour_rows`);
    a UsageError saying which row and why when the file cannot be read as colours."""
    try:
        return read_colour_rows(path, say, warn)
    except ValueError as exc:
        raise UsageError(str(exc)) from None
