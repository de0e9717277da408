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

CHANNELS = 100
"""Measurement channels 0 to 99, each with its own calibration memory."""
CALIBRATION_ITEMS = 17
"""Calibration-memory items 0 to 16 of a channel."""
MATRIX_ITEMS = range(9)
"""Items 0 to 8: the channel's 3 x 3 matrix, row by row (item 3r + c is element (r, c))."""
PARAMETER_ERROR = "ER10"
"""Answer to a command whose parameter the instrument cannot take."""
D65_WHITE = (0.3127, 0.3290, 100.0)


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

    channel: int = 0
    """Measurement channel selected with "MCH"; the calibration memory read and written is this one's."""

    measure_mode: int = 0
    """Measurement mode: "MDS,<mode>" selects it, "STR,0" reads it (8 is the display mode of the
    single-reply waveform captures; in 11 the host captures waveforms in chunks without probing)."""

    shown_colour: tuple[float, float, float] = D65_WHITE
    """True x, y and Lv of the colour in front of the sensor."""

    calibration_memory: dict[int, dict[int, str]] = field(default_factory=dict)
    """Calibration-memory items that differ from the factory contents, by channel and item, as
    texts as the instrument keeps them (see `calibration_item`)."""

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
        self._check_calibration()
        self._check_waveform()

    def _check_waveform(self) -> None:
        if isinstance(self.flicker_seed, bool) or not isinstance(self.flicker_seed, int):
            raise TypeError(f"flicker_seed must be an int, not {type(self.flicker_seed).__name__}")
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

    def _check_calibration(self) -> None:
        for name in ("channel", "measure_mode"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} must be an int, not {type(value).__name__}")
        if not 0 <= self.channel < CHANNELS:
            raise ValueError(f"channel must lie in 0 to {CHANNELS - 1}, not {self.channel}")
        colour = self.shown_colour
        if not isinstance(colour, tuple) or len(colour) != 3 or not all(_is_number(v) for v in colour):
            raise TypeError("shown_colour must be a tuple of three numbers (x, y, Lv)")
        x, y, lv = colour
        if not (0 < x < 1 and 0 < y < 1 and x + y < 1 and lv > 0):
            raise ValueError(f"shown_colour must be a real colour, not {colour!r}")
        if not isinstance(self.calibration_memory, dict):
            raise TypeError("calibration_memory must be a dict of channel to {item: text}")
        for channel, items in self.calibration_memory.items():
            if not (isinstance(channel, int) and 0 <= channel < CHANNELS and isinstance(items, dict)):
                raise ValueError(f"calibration_memory: no channel {channel!r}, or its items are not a dict")
            for item, text in items.items():
                if not (isinstance(item, int) and 0 <= item < CALIBRATION_ITEMS and isinstance(text, str)):
                    raise ValueError(f"calibration_memory: channel {channel}: bad item {item!r}: {text!r}")
                if item in MATRIX_ITEMS and _finite(text) is None:
                    raise ValueError(f"calibration_memory: channel {channel}: item {item} is not a number: {text!r}")

    # --- commands -------------------------------------------------------------------------

    def probe(self) -> str:
        """Answer to "TYP", the probe: the instrument is there."""
        return "OK00"

    def identify(self) -> str:
        """Answer to "RPR": the instrument's identifier."""
        return f"OK00,{self.identifier}"

    # --- channels, calibration memory and the spot measurement -----------------------------

    def select_channel(self, channel: int) -> str:
        """Answer to "MCH,<channel>"."""
        if not 0 <= channel < CHANNELS:
            return PARAMETER_ERROR
        self.channel = channel
        return "OK00"

    def select_mode(self, mode: int) -> str:
        """Answer to "MDS,<mode>": selects a measurement mode (0 to 11) and ends any waveform or
        JEITA capture set-up."""
        if not 0 <= mode <= 11:
            return PARAMETER_ERROR
        self.measure_mode = mode
        self.capture.armed = None
        return "OK00"

    def current_channel(self) -> str:
        """Answer to "STR,3": the selected channel."""
        return f"OK00,{self.channel}"

    def calibration_item(self, channel: int, item: int) -> str:
        """Text of a calibration-memory item of a channel, as written or as it left the factory:
        an identity matrix (items 0 to 8), the name "CH<nn>" (11), a time (12), the white
        point's x, y and Lv as reference (14 to 16), and "0" for the items 9, 10 and 13, which
        hold data of the instrument's own."""
        written = self.calibration_memory.get(channel, {})
        if item in written:
            return written[item]
        if item in MATRIX_ITEMS:
            return f"{1.0 if item % 4 == 0 else 0.0:.6e}"
        factory = {11: f"CH{channel:02d} ", 12: "2000-01-01 00:00:00 ", 14: "0.312700", 15: "0.329000", 16: "100.000000"}
        return factory.get(item, "0")

    def read_calibration(self, item: int) -> str:
        """Answer to "CMR,<item>": the item of the selected channel."""
        if not 0 <= item < CALIBRATION_ITEMS:
            return PARAMETER_ERROR
        return f"OK00,{self.calibration_item(self.channel, item)}"

    def write_calibration(self, item: int, text: str) -> str:
        """Answer to "CMW,<item>,<text>": the item of the selected channel takes the text; a
        matrix element must be a finite number."""
        if not 0 <= item < CALIBRATION_ITEMS or (item in MATRIX_ITEMS and _finite(text) is None):
            return PARAMETER_ERROR
        self.calibration_memory.setdefault(self.channel, {})[item] = text
        return "OK00"

    def channel_matrix(self, channel: int | None = None) -> list[list[float]]:
        """The 3 x 3 matrix of a channel (the selected one by default), from its items 0 to 8."""
        which = self.channel if channel is None else channel
        values = [_finite(self.calibration_item(which, item)) or 0.0 for item in MATRIX_ITEMS]
        return [values[0:3], values[3:6], values[6:9]]

    def measured_xyz(self) -> tuple[float, float, float]:
        """Tristimulus values the instrument reports for the shown colour: the selected channel's
        matrix applied to the colour's true X, Y, Z."""
        x, y, lv = self.shown_colour
        true = (x * lv / y, lv, (1 - x - y) * lv / y)
        X, Y, Z = (sum(k * t for k, t in zip(row, true)) for row in self.channel_matrix())
        return X, Y, Z

    def measure(self) -> str:
        """Answer to "MES,1": the shown colour through the selected channel, in mode 0 as x, y
        and Lv, in mode 7 as X, Y and Z (followed by two fields the host does not read)."""
        X, Y, Z = self.measured_xyz()
        if self.measure_mode == 7:
            return f"OK00,07,I,{X:.4f},{Y:.4f},{Z:.4f},0,0"
        if self.measure_mode != 0:
            return PARAMETER_ERROR
        total = X + Y + Z
        if not total > 0 or not Y > 0:
            return "OK04"  # outside the measurement range
        return f"OK00,00,I,{X / total:.4f},{Y / total:.4f},{Y:.4f},0,0"

    # --- waveforms and JEITA flicker --------------------------------------------------------

    def _display(self) -> waveform.Display:
        return waveform.Display(
            self.flicker_mean, self.flicker_freq, tuple(self.flicker_harmonics), self.flicker_noise, tuple(self.flicker_xy)
        )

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
        """Answer to "MES,1": while a chunked or JEITA capture is set up the samples are taken,
        otherwise it is the spot measurement (`measure`)."""
        state = self.capture
        if state.armed == "chunked":
            rate = waveform.CHUNKED_BASE_RATE / state.step
            count = max(waveform.SAMPLES_PER_BLOCK, 2 ** (state.exponent + 1))
        elif state.armed == "jeita":
            count = 2**state.code
            rate = state.interval * count
        else:
            return self.measure()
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


def _is_number(value: object) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _finite(text: str) -> float | None:
    """The number a text holds, or None when it holds no finite number."""
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None
