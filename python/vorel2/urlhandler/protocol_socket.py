"""socket://host:port: a raw TCP link to a serial server such as ser2net. The native link
connects to the address itself, and says why when it cannot."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

from ..ports import SOCKET_PREFIX, Opened


def open_url(url: str, settings: Mapping[str, Any]) -> Opened:
    if settings:
        raise TypeError(f"settings {sorted(settings)} are for a simulated instrument (port 'sim') only")
    # The scheme in the form the native link takes, whatever its case.
    return Opened(SOCKET_PREFIX + url.split("://", 1)[1])
