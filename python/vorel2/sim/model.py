"""State and behaviour of the simulated meter, without any transport.

`InstrumentModel` holds the instrument's settings and answers commands through plain methods
that return the reply text without its CR. The command table in `protocol` maps command texts
to these methods; the server in `server` puts the result on the line.
"""

from __future__ import annotations

import copy
import dataclasses
from dataclasses import dataclass
from typing import Any

DEFAULT_IDENTIFIER = "VOREL2-SIM 0001"


@dataclass
class InstrumentModel:
    """The simulated instrument's state.

    Every field is a setting that `configure` may change; the values given to the constructor
    are the ones `reset` goes back to.
    """

    identifier: str = DEFAULT_IDENTIFIER
    """Text after "OK00," in the reply to "RPR"."""

    rate: float | None = None
    """Bytes per second at which replies go out (11520 is the real line); None writes each reply at once."""

    def __post_init__(self) -> None:
        self._check()
        self._defaults = self.settings()

    # --- settings -------------------------------------------------------------------------

    @classmethod
    def setting_names(cls) -> tuple[str, ...]:
        return tuple(field.name for field in dataclasses.fields(cls))

    def settings(self) -> dict[str, Any]:
        """A copy of every setting, by name."""
        return {name: copy.deepcopy(getattr(self, name)) for name in self.setting_names()}

    def configure(self, **settings: Any) -> None:
        """Change settings by name; an unknown name (TypeError) or a bad value changes nothing."""
        unknown = sorted(set(settings) - set(self.setting_names()))
        if unknown:
            raise TypeError(f"unknown setting: {', '.join(unknown)}")
        before = self.settings()
        for name, value in settings.items():
            setattr(self, name, value)
        try:
            self._check()
        except Exception:
            self._restore(before)
            raise

    def reset(self) -> None:
        """Every setting back to the value the model was created with."""
        self._restore(copy.deepcopy(self._defaults))

    def _restore(self, settings: dict[str, Any]) -> None:
        for name, value in settings.items():
            setattr(self, name, value)

    def _check(self) -> None:
        if not isinstance(self.identifier, str):
            raise TypeError(f"identifier must be a str, not {type(self.identifier).__name__}")
        if "\r" in self.identifier:
            raise ValueError("identifier must not hold a CR: a CR ends the reply line")
        if self.rate is not None:
            if isinstance(self.rate, bool) or not isinstance(self.rate, (int, float)):
                raise TypeError(f"rate must be a number or None, not {type(self.rate).__name__}")
            if not self.rate > 0:
                raise ValueError(f"rate must be positive, not {self.rate!r}")

    # --- commands -------------------------------------------------------------------------

    def probe(self) -> str:
        """Answer to "TYP", the probe: the instrument is there."""
        return "OK00"

    def identify(self) -> str:
        """Answer to "RPR": the instrument's identifier."""
        return f"OK00,{self.identifier}"
