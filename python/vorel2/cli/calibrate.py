"""`vorel2 calibrate`: a channel calibrated from reference and measured colours read from
CSV files, or the matrix an incomplete calibration replaced put back."""

from __future__ import annotations

import argparse
import csv
import math
import re

from .. import _native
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

Colours = list[tuple[float, float, float]]

COLOUR_COLUMNS = ("x", "y", "Lv")
"""The columns of a colour file, in the order taken when it has no header."""

SAME_CHROMATICITY = 1e-4
"""Chromaticities closer than this in x and in y count as the same colour: a meter shows x and y
to four decimals."""
THIN_TRIANGLE = 0.02
"""The lowest height in the xy plane of the triangle of the three colours the matrix is fitted
to, below which the fit is warned about. The fit maps the three chromaticities exactly, so a
reading off by d moves colours a distance D across the triangle by about d * D / height: with
a height of 0.02 a reading 0.001 off moves a colour 0.3 away by 0.015, a visible error."""


def read_colours(path: str, say: Say = silent, warn: Say = silent) -> Colours:
    """x, y and Lv of one colour a row from a CSV file, as rows of the calibration.

    The file may start with a UTF-8 byte-order mark. A first row that is not numbers is a
    header and must name the columns x, y and Lv (in any order; x and y in lower case, as X and Y
    are other quantities; Lv in any case, or Y where there is no Lv column, as in "x,y,Y"; blanks
    around the names and a unit in brackets such as "Lv (cd/m²)" allowed; other columns, such as
    those of the tool's own measurement CSV, are left alone);
    without one the first three columns are x, y and Lv, which `say` tells. Empty rows and rows
    starting with # are skipped; rows are numbered as the lines of the file.

    `warn` is told about colours that make the calibration ill-conditioned: two of the four it
    uses with the same chromaticity, or the first three (the ones the matrix is fitted to)
    lying on or near one line in the xy plane."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as file:
            reader = csv.reader(file)
            rows = [(reader.line_num, row) for row in reader
                    if any(cell.strip() for cell in row) and not row[0].lstrip().startswith("#")]
    except OSError as exc:
        raise UsageError(f"cannot read {path}: {exc.strerror or exc}") from None
    except (UnicodeDecodeError, csv.Error) as exc:
        raise UsageError(f"{path} is not a CSV text file: {exc}") from None
    columns = [0, 1, 2]
    headerless = bool(rows) and _is_number(rows[0][1][0])
    if rows and not headerless:
        columns = _header_columns(path, *rows[0])
        rows = rows[1:]
    colours: list[tuple[int, tuple[float, float, float]]] = []
    for number, row in rows:
        try:
            x, y, lv = (float(row[i]) for i in columns)
        except (IndexError, ValueError):
            raise UsageError(f"{path}, row {number}: expected three numbers x, y, Lv, got {','.join(row)!r}"
                             + _separator_hint(row)) from None
        if not (0 < x < 1 and 0 < y < 1 and lv > 0 and math.isfinite(lv)):
            raise UsageError(f"{path}, row {number}: x and y must lie between 0 and 1 and Lv above 0, "
                             f"got {x:g}, {y:g}, {lv:g}")
        colours.append((number, (x, y, lv)))
    if len(colours) < CALIBRATION_COLOURS:
        raise UsageError(f"{path}: a calibration needs at least four colours (three distinct ones and "
                         f"the white it is scaled to), found {len(colours)}")
    if headerless:
        say(f"{path} has no header row: its columns are taken as {', '.join(COLOUR_COLUMNS)}")
    for warning in _conditioning_warnings(colours[:CALIBRATION_COLOURS]):
        warn(f"{path}: {warning}")
    return [colour for _, colour in colours]


def _column_name(cell: str) -> str:
    """A header cell as a column name: without blanks around it or a unit in brackets after it,
    in its own case (x and X, y and Y are different quantities)."""
    return re.sub(r"\s*(\([^()]*\)|\[[^\[\]]*\])$", "", cell.strip()).strip()


def _matches(name: str, wanted: str) -> bool:
    """Whether a header names a column: x and y only in lower case (X and Y are tristimulus
    values), Lv in any case."""
    return name.lower() == "lv" if wanted == "Lv" else name == wanted


def _header_columns(path: str, number: int, header: list[str]) -> list[int]:
    """Where the header row puts x, y and Lv (Y stands for Lv in a file without an Lv column, as
    in x,y,Y); a UsageError when it does not name each once."""
    names = [_column_name(cell) for cell in header]
    columns, faults = [], []
    for wanted in COLOUR_COLUMNS:
        found = [i for i, name in enumerate(names) if _matches(name, wanted)]
        if wanted == "Lv" and not found:
            found = [i for i, name in enumerate(names) if name == "Y"]
        if len(found) == 1:
            columns.append(found[0])
        else:
            faults.append(f"{wanted} named {len(found)} times" if found else f"no {wanted}")
    if faults:
        shown = ", ".join(repr(cell.strip()) for cell in header)
        raise UsageError(f"{path}, row {number}: a first row that is not numbers is a header, and this one does "
                         f"not name the columns x, y and Lv ({'; '.join(faults)}): found {shown}"
                         + _separator_hint(header))
    return columns


def _separator_hint(row: list[str]) -> str:
    if any(";" in cell for cell in row):
        return " (the values seem separated by semicolons: save the file as CSV with commas between the " \
               "values and points in the numbers)"
    return ""


def _conditioning_warnings(colours: list[tuple[int, tuple[float, float, float]]]) -> list[str]:
    """Why the calibration fits these colours badly: (row, (x, y, Lv)) of the colours it uses,
    the three of the matrix first, then the white of the scale."""
    warnings = []
    same: set[int] = set()
    fitted_twice = False  # two of the three the matrix is fitted to are the same colour
    for i, (_, (x, y, _)) in enumerate(colours):
        if i in same:
            continue
        group = [j for j in range(i, len(colours))
                 if abs(colours[j][1][0] - x) < SAME_CHROMATICITY and abs(colours[j][1][1] - y) < SAME_CHROMATICITY]
        if len(group) > 1:
            same.update(group)
            fitted_twice = fitted_twice or len([j for j in group if j < 3]) > 1
            warnings.append(f"rows {_listed([colours[j][0] for j in group])} hold the same colour (x {x:.4f}, "
                            f"y {y:.4f}): the calibration fits its matrix to the first three colours and scales it "
                            "to the fourth, so they should be four different colours")
    fitted = colours[:3]
    if not fitted_twice:
        (_, (x0, y0, _)), (_, (x1, y1, _)), (_, (x2, y2, _)) = fitted
        sides = [math.hypot(x1 - x0, y1 - y0), math.hypot(x2 - x1, y2 - y1), math.hypot(x0 - x2, y0 - y2)]
        height = abs((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)) / max(sides)
        if height < THIN_TRIANGLE:
            points = ", ".join(f"x {x:.4f} y {y:.4f}" for _, (x, y, _) in fitted)
            warnings.append(f"rows {_listed([row for row, _ in fitted])} ({points}) lie on or near one line in "
                            f"the xy plane (the triangle they span is {height:.4f} high): the matrix fitted to them "
                            "turns small errors of the readings into large ones; take three colours far apart, "
                            "such as red, green and blue")
    return warnings


def _listed(rows: list[int]) -> str:
    return ", ".join(map(str, rows[:-1])) + f" and {rows[-1]}"


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True
