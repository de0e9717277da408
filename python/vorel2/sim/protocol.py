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
    _row(r"MDS,(-?\d+)", lambda model, match: model.select_mode(int(match[1]))),
    _row(r"SCS,(-?\d+)(?:,(.*))?", lambda model, match: model.set_sync(int(match[1]), match[2])),
    _row(r"MVS,(.*)", lambda model, match: model.measure_sync_frequency(match[1])),
    _row(r"FSC,(-?\d+)", lambda model, match: model.set_speed(int(match[1]))),
    _row(r"MSC,(-?\d+)", lambda model, match: model.set_averaging(int(match[1]))),
    _row(r"INI", lambda model, match: model.apply()),
    _row(r"ZRC", lambda model, match: model.zero_calibrate()),
    _row(r"MAB,(-?\d+)", lambda model, match: model.select_sensor(int(match[1]))),
    _row(r"MCH,(-?\d+)", lambda model, match: model.select_channel(int(match[1]))),
    _row(r"NCH,(-?\d+)((?:,-?\d+)*)",
         lambda model, match: model.declare_aux_channels(int(match[1]), [int(c) for c in match[2].split(",")[1:]])),
    _row(r"FOA,(-?\d+)", lambda model, match: model.set_aux_enabled(int(match[1]))),
    _row(r"STR,3", lambda model, match: model.current_channel()),
    _row(r"STR,0", lambda model, match: model.read_mode()),
    _row(r"STR,(\d+)", lambda model, match: model.status(int(match[1]))),
    _row(r"CMR,(-?\d+)", lambda model, match: model.read_calibration(int(match[1]))),
    _row(r"CMW,(-?\d+),(.*)", lambda model, match: model.write_calibration(int(match[1]), match[2])),
    _row(r"MES,1", lambda model, match: model.trigger()),
    _row(r"JAD", lambda model, match: model.jeita_data()),
    # waveforms and JEITA flicker
    _row(r"WDR", lambda model, match: model.probe_waveform()),
    _row(r"WCS,0,0,(\d+),(\d+),1", lambda model, match: model.set_up_chunked_capture(int(match[1]), int(match[2]))),
    _row(r"FCS,2,0", lambda model, match: "OK00"),
    _row(r"MMS,2", lambda model, match: "OK00"),
    _row(r"WDR,(\d+)", lambda model, match: model.read_chunk(int(match[1]))),
    _row(r"WDR,(\d+),0", lambda model, match: model.read_jeita_block(int(match[1]))),
    _row(r"JAA,(\d+),(\d+)", lambda model, match: model.capture_luminance(int(match[1]), int(match[2]))),
    _row(r"JWA,(\d+),(\d+)", lambda model, match: model.capture_tristimulus(int(match[1]), int(match[2]))),
    _row(r"ACS,([^,]*),(\d+)", lambda model, match: model.set_resolution(match[1], int(match[2]))),
]


def dispatch(model: InstrumentModel, command: str, table: list[Row] | None = None) -> str | None:
    """The model's reply to `command` (text without CR), by the first row whose pattern matches all of it."""
    for pattern, handler in COMMANDS if table is None else table:
        match = pattern.fullmatch(command)
        if match is not None:
            return handler(model, match)
    return UNKNOWN_COMMAND
