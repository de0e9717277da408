"""Colour files: x, y and Lv of one colour a row, as a calibration takes them."""

from __future__ import annotations

import os

import numpy as np
import numpy.typing as npt


def read_colours(path: str | os.PathLike[str]) -> npt.NDArray[np.float64]:
    """The colours of a CSV file as an (N, 3) array of x, y, Lv rows, ready for
    `Meter.calibrate`. A header row names the columns x, y and Lv (or Y, as in "x,y,Y"; X and
    Y in upper case are tristimulus values, not chromaticity); the tool's own measurement CSV
    is such a file. Without a header the first three columns are x, y and Lv. ValueError when
    the file cannot be read as colours, saying which row and why."""
    from .cli.calibrate import read_colours as read
    from .cli.errors import UsageError

    try:
        rows = read(os.fspath(path))
    except UsageError as exc:
        raise ValueError(str(exc)) from None
    return np.array(rows, dtype=np.float64)
