"""sim://?setting=value&...: a simulated instrument started for the meter's lifetime, its
settings (those of `vorel2.Simulator`) as query parameters; "sim" is short for sim://.

    sim://?flicker_freq=240&flicker_depth=0.1,0.03
"""

from __future__ import annotations

import urllib.parse
from collections.abc import Mapping
from typing import Any

from ..ports import Opened
from ..sim import InstrumentModel, SimulatedInstrument


def settings_of(url: str) -> dict[str, Any]:
    """The simulator's settings a sim:// name gives; ValueError for anything else in it."""
    parts = urllib.parse.urlsplit(url)
    if parts.netloc or parts.path or parts.fragment:
        raise ValueError(f"a simulated instrument's port is sim:// with its settings as query parameters "
                         f"(sim://?flicker_freq=240), not {url!r}")
    try:
        pairs = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, strict_parsing=bool(parts.query))
    except ValueError:
        raise ValueError(f"the settings of {url!r} are not name=value pairs joined by &") from None
    return InstrumentModel.settings_from_text(pairs)


def open_url(url: str, settings: Mapping[str, Any]) -> Opened:
    given = settings_of(url)
    twice = sorted(set(given) & set(settings))
    if twice:
        raise ValueError(f"settings {twice} are given both in the port name and as arguments")
    instrument = SimulatedInstrument(**given, **settings).start()
    assert instrument.path is not None
    return Opened(instrument.path, instrument.stop, instrument)
