"""Command table of the simulated meter: which command goes to which model method.

Each row is a regular expression over the whole command text (without its CR) and a small
handler that turns the match into a call of the model. A handler returns the reply text without
its final CR (a CR inside makes a two-line reply), or None when the instrument stays silent.
A command that no row matches is answered "ER02".
"""

from __future__ import annotations

import re
from typing import Callable, Optional

from .model import InstrumentModel

UNKNOWN_COMMAND = "ER02"

Handler = Callable[[InstrumentModel, "re.Match[str]"], Optional[str]]
Row = tuple["re.Pattern[str]", Handler]


def _row(pattern: str, handler: Handler) -> Row:
    return re.compile(pattern), handler


COMMANDS: list[Row] = [
    _row(r"TYP", lambda model, match: model.probe()),
    _row(r"RPR", lambda model, match: model.identify()),
]


def dispatch(model: InstrumentModel, command: str, table: list[Row] | None = None) -> str | None:
    """The model's reply to `command` (text without CR), by the first row whose pattern matches all of it."""
    for pattern, handler in COMMANDS if table is None else table:
        match = pattern.fullmatch(command)
        if match is not None:
            return handler(model, match)
    return UNKNOWN_COMMAND
