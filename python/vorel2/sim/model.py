"""State and behaviour of the simulated meter, without any transport.

`InstrumentModel` holds the instrument's settings and answers commands through plain methods
that return the reply text without its CR. The command table in `protocol` maps command texts
to these methods; the server in `server` puts the result on the line.
"""

from __future__ import annotations

import copy
import dataclasses
import math
from dataclasses import dataclass, field
from typing import Any

from . import waveform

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

    measure_mode: int = 0
    """Measurement mode: "STR,0" reads it, "MDS,<mode>" selects it (8 is the display mode of the
    single-reply waveform captures; in 11 the host captures waveforms in chunks without probing)."""

    waveform_probe: str = "OK00"
    """Reply to the bare "WDR" probe: "ER76" makes the host use the chunked capture."""

    flicker_mean: float = 120.0
    """cd/m^2: the display's mean luminance."""

    flicker_freq: float = 30.0
    """Hz: the display's flicker fundamental (30 Hz: a 60 Hz panel inverting every other frame)."""

    flicker_harmonics: tuple[float, ...] = (12.0, 4.0, 1.5)
    """cd/m^2: amplitudes of the fundamental and its harmonics (2nd, 3rd, ...)."""

    flicker_noise: float = 0.05
    """cd/m^2: standard deviation of the noise on every luminance sample."""

    flicker_xy: tuple[float, float] = (0.3127, 0.3290)
    """Chromaticity x, y of the display, for the X, Y, Z of "JWA"."""

    flicker_seed: int = 1
    """Seed of the captures' phase and noise: the same seed gives the same captures."""

    jeita_supported: bool = True
    """False: "ACS" is an unknown command, as on instruments without the JEITA resolution."""

    capture: waveform.CaptureState = field(default_factory=waveform.CaptureState)
    """What the waveform and JEITA commands have set up and taken (state, not a setting)."""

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
        self._check_waveform()

    def _check_waveform(self) -> None:
        for name in ("measure_mode", "flicker_seed"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} must be an int, not {type(value).__name__}")
        if not isinstance(self.waveform_probe, str) or "\r" in self.waveform_probe:
            raise ValueError("waveform_probe must be a str without a CR")
        if not isinstance(self.flicker_harmonics, (tuple, list)) or not isinstance(self.flicker_xy, (tuple, list)):
            raise TypeError("flicker_harmonics and flicker_xy must be tuples of numbers")
        numbers = [self.flicker_mean, self.flicker_freq, self.flicker_noise, *self.flicker_harmonics, *self.flicker_xy]
        if not all(isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) for v in numbers):
            raise ValueError("the flicker settings must be finite numbers")
        if self.flicker_noise < 0 or len(self.flicker_xy) != 2 or not self.flicker_xy[1] > 0:
            raise ValueError("flicker_noise must not be negative and flicker_xy must be (x, y) with y > 0")
        if not isinstance(self.capture, waveform.CaptureState):
            raise TypeError("capture must be a CaptureState")

    # --- commands -------------------------------------------------------------------------

    def probe(self) -> str:
        """Answer to "TYP", the probe: the instrument is there."""
        return "OK00"

    def identify(self) -> str:
        """Answer to "RPR": the instrument's identifier."""
        return f"OK00,{self.identifier}"

    # --- waveforms and JEITA flicker --------------------------------------------------------

    def _display(self) -> waveform.Display:
        return waveform.Display(
            self.flicker_mean, self.flicker_freq, tuple(self.flicker_harmonics), self.flicker_noise, tuple(self.flicker_xy)
        )

    def select_mode(self, mode: int) -> str:
        """Answer to "MDS,<mode>": selects a measurement mode (0 to 11) and ends any capture set-up."""
        if not 0 <= mode <= 11:
            return "ER10"
        self.measure_mode = mode
        self.capture.armed = None
        return "OK00"

    def read_mode(self) -> str:
        """Answer to "STR,0": the measurement mode."""
        return f"OK00,{self.measure_mode}"

    def probe_waveform(self) -> str:
        """Answer to the bare "WDR" probe."""
        return self.waveform_probe

    def set_up_chunked_capture(self, exponent: int, step: int) -> str:
        """Answer to "WCS,0,0,<exponent>,<step>,1": the next "MES,1" takes a chunked capture."""
        if not 0 <= exponent <= waveform.MAX_CHUNK_EXPONENT or step < 1:
            return "ER10"
        self.capture.armed = "chunked"
        self.capture.exponent = exponent
        self.capture.step = step
        return "OK00"

    def set_resolution(self, resolution: str, code: int) -> str | None:
        """Answer to "ACS,<resolution>,<code>": start, stop and interval of the JEITA spectrum."""
        if not self.jeita_supported:
            return "ER02"
        try:
            interval = float(resolution)
        except ValueError:
            return "ER10"
        if not 0.07 <= interval <= 10.0 or code not in waveform.JEITA_CODES:
            return "ER10"
        self.capture.armed = "jeita"
        self.capture.code = code
        self.capture.interval = interval
        start = waveform.JEITA_START_BINS * interval
        return f"OK00,{start:.2f},{waveform.JEITA_STOP:.2f},{interval:.2f}"

    def trigger(self) -> str | None:
        """Answer to "MES,1" while a chunked or JEITA capture is set up: the samples are taken.

        Without such a set-up "MES,1" is the spot measurement, which this part of the model does
        not answer ("ER02").
        """
        state = self.capture
        if state.armed == "chunked":
            rate = waveform.CHUNKED_BASE_RATE / state.step
            count = max(waveform.SAMPLES_PER_BLOCK, 2 ** (state.exponent + 1))
        elif state.armed == "jeita":
            count = 2**state.code
            rate = state.interval * count
        else:
            return "ER02"
        state.samples = self._display().luminance(count, rate, state.next_seed(self.flicker_seed))
        state.taken = state.armed
        return "OK00"

    def read_chunk(self, index: int) -> str:
        """Answer to "WDR,<k>": chunk k (from 1) of the chunked capture; "WDR,0" rewinds."""
        if index == 0:
            return "OK00"
        values = self.capture.block("chunked", index)
        return "ER10" if values is None else waveform.LV_PREFIX + waveform.format_values(values)

    def read_jeita_block(self, index: int) -> str:
        """Answer to "WDR,<b>,0": block b (from 1) of the JEITA capture."""
        values = self.capture.block("jeita", index)
        return "ER10" if values is None else waveform.LV_PREFIX + waveform.format_values(values)

    def _single_reply_samples(self, count: int, step: int, limit: int) -> list[float] | None:
        if self.measure_mode != 8 or not 1 <= count <= limit or step < 1:
            return None
        rate = waveform.SINGLE_REPLY_BASE_RATE / step
        return self._display().luminance(count, rate, self.capture.next_seed(self.flicker_seed))

    def capture_luminance(self, count: int, step: int) -> str:
        """Answer to "JAA,<count>,<step>" in display mode 8: the luminance samples."""
        values = self._single_reply_samples(count, step, waveform.MAX_JAA_SAMPLES)
        return "ER10" if values is None else waveform.JAA_PREFIX + waveform.format_values(values)

    def capture_tristimulus(self, count: int, step: int) -> str:
        """Answer to "JWA,<count>,<step>" in display mode 8: X, Y, Z of each sample."""
        values = self._single_reply_samples(count, step, waveform.MAX_JWA_SAMPLES)
        if values is None:
            return "ER10"
        return waveform.JWA_PREFIX + waveform.format_tristimulus(self._display().tristimulus(values))
