"""Colour files: x, y and Lv of one colour a row, as a calibration takes them."""

from __future__ import annotations

import csv
import math
import os
import re
from collections.abc import Callable

import numpy as np
import numpy.typing as npt

from . import _native

Say = Callable[[str], None]
CALIBRATION_COLOURS = _native.CALIBRATION_COLOURS


def _silent(text: str) -> None:
    pass


def read_colours(path: str | os.PathLike[str]) -> npt.NDArray[np.float64]:
    """The colours of a CSV file as an (N, 3) array of x, y, Lv rows, ready for
    `Meter.calibrate`. A header row names the columns x, y and Lv (or Y, as in "x,y,Y"; X and
    Y in upper case are tristimulus values, not chromaticity); the tool's own measurement CSV
    is such a file. Without a header the first three columns are x, y and Lv. ValueError when
    the file cannot be read as colours, saying which row and why."""
    return np.array(read_colour_rows(os.fspath(path)), dtype=np.float64)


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


def csv_rows(path: str) -> list[tuple[int, list[str]]]:
    """The rows of a CSV text file with their line numbers, without empty rows and lines
    starting with # (the context and statistics written before a table); a UTF-8 byte-order
    mark is allowed. ValueError when the file cannot be read as CSV text."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as file:
            reader = csv.reader(file)
            return [(reader.line_num, row) for row in reader
                    if any(cell.strip() for cell in row) and not row[0].lstrip().startswith("#")]
    except OSError as exc:
        raise ValueError(f"cannot read {path}: {exc.strerror or exc}") from None
    except (UnicodeDecodeError, csv.Error) as exc:
        raise ValueError(f"{path} is not a CSV text file: {exc}") from None


def read_colour_rows(path: str, say: Say = _silent, warn: Say = _silent) -> Colours:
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
    rows = csv_rows(path)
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
            raise ValueError(f"{path}, row {number}: expected three numbers x, y, Lv, got {','.join(row)!r}"
                             + _separator_hint(row)) from None
        if not (0 < x < 1 and 0 < y < 1 and lv > 0 and math.isfinite(lv)):
            raise ValueError(f"{path}, row {number}: x and y must lie between 0 and 1 and Lv above 0, "
                             f"got {x:g}, {y:g}, {lv:g}")
        colours.append((number, (x, y, lv)))
    if len(colours) < CALIBRATION_COLOURS:
        raise ValueError(f"{path}: a calibration needs at least four colours (three distinct ones and "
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
    in x,y,Y); a ValueError when it does not name each once."""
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
        raise ValueError(f"{path}, row {number}: a first row that is not numbers is a header, and this one does "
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
