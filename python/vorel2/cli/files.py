"""The files a command writes: their kind follows the extension, and each is checked before the
instrument is touched (a kind the tool does not write, a folder that is missing, a target that
cannot be written, a file of another kind that `--force` does not allow to replace)."""

from __future__ import annotations

import argparse
import os

PICTURES = {".png": "png", ".svg": "svg", ".pdf": "pdf"}
"""Picture formats by extension (matplotlib draws each)."""
DATA = {".csv": "csv", ".json": "json", ".parquet": "parquet"}
"""Data formats by extension."""

_MAGIC = ((b"\x89PNG", "png"), (b"%PDF", "pdf"), (b"PAR1", "parquet"))


def kind_of(path: str, kinds: dict[str, str]) -> str | None:
    return kinds.get(os.path.splitext(path)[1].lower())


def existing_kind(path: str) -> str | None:
    """What an existing file holds, from its first bytes: png, pdf, parquet, svg, json, csv
    (other text), None for anything else or a file that cannot be read."""
    try:
        with open(path, "rb") as file:
            head = file.read(512)
    except OSError:
        return None
    for magic, kind in _MAGIC:
        if head.startswith(magic):
            return kind
    text = head.lstrip()
    if text.startswith(b"<?xml") or text.startswith(b"<svg"):
        return "svg"
    if text.startswith((b"{", b"[")):
        return "json"
    if not head or b"\0" not in head:
        return "csv"
    return None


def writable(path: str) -> str:
    """`path` when the command can write it; argparse.ArgumentTypeError otherwise. A file that
    exists is opened for appending (and left as it was), one that does not is made and removed,
    so that a place no one may write (such as /proc) is refused even to root."""
    if os.path.isdir(path):
        raise argparse.ArgumentTypeError(f"{path} is a folder: give a file name in it")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        what = "is not a folder" if os.path.exists(folder) else "does not exist"
        raise argparse.ArgumentTypeError(f"cannot write {path}: folder {folder} {what}")
    if os.path.exists(path):
        if not os.path.isfile(path):
            raise argparse.ArgumentTypeError(f"cannot write {path}: not a plain file")
        try:
            with open(path, "ab"):
                pass
        except OSError as exc:
            raise argparse.ArgumentTypeError(f"cannot write {path}: {exc.strerror or exc}") from None
    elif not os.access(folder, os.W_OK | os.X_OK):
        raise argparse.ArgumentTypeError(f"cannot write {path}: folder {folder} is not writable")
    else:
        try:  # made and taken away again: the folder's permissions alone do not tell (/proc)
            with open(path, "xb"):
                pass
            os.remove(path)
        except OSError as exc:
            raise argparse.ArgumentTypeError(f"cannot write {path}: {exc.strerror or exc}") from None
    return path


def _typed(path: str, kinds: dict[str, str], what: str) -> str:
    if os.path.isdir(path):
        raise argparse.ArgumentTypeError(f"{path} is a folder: give a file name in it")
    if kind_of(path, kinds) is None:
        known = ", ".join(kinds)
        raise argparse.ArgumentTypeError(f"{path}: the {what} format follows the extension: {known}")
    return writable(path)


def picture_file(path: str) -> str:
    """An argparse type: a picture file named with one of PICTURES' extensions."""
    return _typed(path, PICTURES, "picture")


def data_file(path: str) -> str:
    """An argparse type: a data file named with one of DATA's extensions."""
    return _typed(path, DATA, "data")


def check_replace(path: str, kinds: dict[str, str], force: bool) -> str | None:
    """Why `path` is not replaced: it holds a file of another kind than it would get (a picture
    where data would go, or the other way round), unless `force`. None when it may be written."""
    if force or not os.path.exists(path):
        return None
    held, wanted = existing_kind(path), kind_of(path, kinds)
    if held is None or held == wanted:
        return None
    if held in ("csv", "json") and wanted in ("csv", "json"):
        return None  # text either way: a file the tool wrote in the other text format
    return f"{path} holds a {held.upper()} file, not {wanted.upper() if wanted else 'this kind'}: not replaced (--force replaces it)"
