"""`vorel2 flicker FILE`: the flicker figures of a saved waveform, the tool's own CSV (from
`vorel2 waveform --csv`) or two columns of time (s) and luminance, with or without a header."""

from __future__ import annotations

import argparse
import math

import numpy as np
import numpy.typing as npt

from ..colours import csv_rows
from ..flicker import whole_band
from ..readings import Waveform
from .console import Console
from .errors import EXIT_OK, UsageError
from .measure import _check_outputs, _own_note, write_waveform

TIME_COLUMNS = ("t_s", "time_s")
LUMINANCE_COLUMN = "Lv"
"""The columns of the tool's own CSV that hold the samples."""
SPACING_TOLERANCE = 0.01
"""The times may stray from even spacing by this fraction of a sample period (rounding in the file)."""


def _number(text: str, path: str, line: int) -> float:
    try:
        return float(text)  # float() reads a decimal point whatever the locale
    except ValueError:
        raise UsageError(f"{path}, line {line}: {text!r} is not a number") from None


def read_waveform(path: str) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """Times (s) and luminance from a CSV file: the columns t_s (or time_s) and Lv where the
    header names them, else the first two columns. Lines starting with # (the context and
    statistics the library and the tool write first) are left out, as are rows without a value
    in those columns."""
    try:
        rows = csv_rows(path)
    except ValueError as exc:
        raise UsageError(str(exc)) from None
    if not rows:
        raise UsageError(f"{path} holds no samples")
    first = [cell.strip() for cell in rows[0][1]]
    header = not all(_is_number(cell) for cell in first[:2])
    columns = (0, 1)
    if header:
        time_column = next((name for name in TIME_COLUMNS if name in first), None)
        if time_column is not None and LUMINANCE_COLUMN in first:
            columns = (first.index(time_column), first.index(LUMINANCE_COLUMN))
        rows = rows[1:]
    if len(first) < 2:
        raise UsageError(f"{path} needs two columns, time (s) and luminance")
    t, lv = [], []
    for number, row in rows:
        cells = [row[i].strip() if i < len(row) else "" for i in columns]
        if not cells[0] and not cells[1]:
            continue
        if not cells[0] or not cells[1]:
            raise UsageError(f"{path}, line {number}: a time without a luminance, or the other way round")
        t.append(_number(cells[0], path, number))
        lv.append(_number(cells[1], path, number))
    if len(t) < 2:
        raise UsageError(f"{path} holds {len(t)} sample{'' if len(t) == 1 else 's'}: two at least are needed")
    times = np.array(t, dtype=np.float64)
    steps = np.diff(times)
    period = (times[-1] - times[0]) / (len(times) - 1)
    if not (math.isfinite(period) and period > 0) or np.any(np.abs(steps - period) > SPACING_TOLERANCE * period):
        raise UsageError(f"{path}: the times are not evenly spaced and rising; the figures need samples taken "
                         f"at a steady rate")
    return times, np.array(lv, dtype=np.float64)


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def cmd_flicker(args: argparse.Namespace, con: Console) -> int:
    _check_outputs(args)
    t, lv = read_waveform(args.file)
    band = whole_band(t, lv, args.window)
    finite = lv[np.isfinite(lv)]
    wave = Waveform(t=t - t[0], Lv=lv, weighted_Lv=np.zeros_like(lv), spectrum=band.spectrum, peak=band.peak,
                    Lv_max=float(finite.max()) if len(finite) else math.nan,
                    Lv_min=float(finite.min()) if len(finite) else math.nan,
                    Lv_ave=float(finite.mean()) if len(finite) else math.nan,
                    note=band.note, flicker=band.flicker, warnings=band.warnings)
    if wave.flicker is None:
        raise UsageError(f"{args.file}: {_own_note(wave)}")
    for warning in wave.warnings:
        con.warning(warning)
    write_waveform(con, args, wave, f"{args.file}: {len(wave)} samples at {wave.sample_rate:.1f} Hz")
    return EXIT_OK

