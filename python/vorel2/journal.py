"""The calibration journal: the matrix a calibration replaces, kept before it is overwritten.

Before a calibration writes the first item of a channel's new matrix, the old one goes into a
file of its own under the user's data directory (`platformdirs`, e.g.
~/.local/share/vorel2/calibration-journal/ on Linux), with the instrument's identifier (read
from the instrument before the calibration), the channel, the link and the time. A matrix is
found again only under the identifier of the instrument it came from. A calibration that completes removes it; one that stops half
way leaves it, and `Meter.restore_calibration(channel)` (or `vorel2 calibrate --restore
CHANNEL`) writes the kept matrix back.
"""

from __future__ import annotations

import contextlib
import hashlib
import json
import os
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

APP_NAME = "vorel2"
FOLDER = "calibration-journal"


@dataclass(frozen=True)
class Entry:
    """A kept matrix."""

    identifier: str
    """The instrument's identifier as it answered "RPR" before the calibration."""
    channel: int
    """The channel whose matrix it is."""
    link: str
    """The port or address the instrument was reached on."""
    time: str
    """When the matrix was kept, ISO 8601 local time."""
    matrix: tuple[tuple[float, float, float], ...]
    """The 3 x 3 matrix, row by row."""
    path: Path
    """The file that keeps it."""


def folder() -> Path:
    """Where kept matrices live."""
    import platformdirs

    return Path(platformdirs.user_data_dir(APP_NAME, appauthor=False)) / FOLDER


def _path(identifier: str, channel: int) -> Path:
    # The identifier comes from the instrument: it only picks the file through a digest.
    digest = hashlib.sha256(identifier.encode("utf-8", "surrogateescape")).hexdigest()[:16]
    return folder() / f"channel-{int(channel)}-{digest}.json"


def keep(identifier: str, link: str, channel: int, matrix: list[tuple[float, float, float]]) -> Path:
    """Keep `matrix`, the one about to be replaced in `channel`; returns the file.

    Parameters
    ----------
    identifier : str
        The instrument's identifier, as it answered "RPR".
    link : str
        The port or address the instrument is reached on.
    channel : int
        The channel about to be calibrated.
    matrix : list of (float, float, float)
        Its present 3 x 3 matrix, row by row.

    Returns
    -------
    pathlib.Path
        The file that keeps it (replacing one kept before for the same instrument and channel).
    """
    path = _path(identifier, channel)
    path.parent.mkdir(parents=True, exist_ok=True, mode=0o700)
    entry = {
        "identifier": identifier,
        "channel": int(channel),
        "link": link,
        "time": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "matrix": [[float(v) for v in row] for row in matrix],
    }
    # Written whole or not at all: a file that is cut off could not put a matrix back.
    handle, temporary = tempfile.mkstemp(prefix=".keep-", dir=path.parent)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            json.dump(entry, file, indent=1)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    return path


def find(identifier: str, channel: int) -> Entry | None:
    """The kept matrix of `channel` of the instrument `identifier` (as it answered "RPR"), or
    None: a matrix kept under another identifier is never taken for it."""
    path = _path(identifier, channel)
    if not path.exists():
        return None
    entry = load(path)
    # The file name is a digest: the identifier inside must be this one as well.
    return entry if entry.identifier == identifier and entry.channel == int(channel) else None


def load(path: Path) -> Entry:
    """The kept matrix in the file `path`.

    Raises
    ------
    ValueError
        The file holds no 3 x 3 matrix (or no JSON).
    KeyError
        A field is missing.
    """
    data = json.loads(path.read_text(encoding="utf-8"))
    rows = [tuple(float(v) for v in row) for row in data["matrix"]]
    if len(rows) != 3 or any(len(row) != 3 for row in rows):
        raise ValueError(f"{path}: not a 3 x 3 matrix")
    matrix = tuple((row[0], row[1], row[2]) for row in rows)
    return Entry(identifier=str(data["identifier"]), channel=int(data["channel"]), link=str(data["link"]),
                 time=str(data["time"]), matrix=matrix, path=path)


def entries() -> list[Entry]:
    """Every kept matrix, oldest first."""
    base = folder()
    if not base.is_dir():
        return []
    found = []
    for path in sorted(base.glob("channel-*.json")):
        with contextlib.suppress(OSError, ValueError, KeyError, TypeError):
            found.append(load(path))
    return sorted(found, key=lambda e: e.time)


def clear(identifier: str, channel: int) -> None:
    """Forget the kept matrix of `channel` of the instrument `identifier` (after a calibration
    completed, or after it was put back); another instrument's stays."""
    with contextlib.suppress(OSError):
        _path(identifier, channel).unlink()
