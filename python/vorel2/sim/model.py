"""State and behaviour of the simulated meter, without any transport.

`InstrumentModel` holds the instrument's settings and answers commands through plain methods
that return the reply text without its CR. The command table in `protocol` maps command texts
to these methods; the server in `server` puts the result on the line.
"""

from __future__ import annotations

import copy
import dataclasses
import math
import re
import types
import typing
from dataclasses import dataclass, field
from collections.abc import Iterable
from typing import Any

from . import colour as colorimetry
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
DISPLAY_WHITE = (0.3127, 0.3290, 120.0)
"""A display's white near D65, as the inner sensor sees it by default."""

# Spot measurement and configuration.
MEASURE_MODES = range(0, 12)
"""0 x, y, Lv; 1 CCT, Duv (five or ten fields); 2 to 5 further colour data; 6 flicker; 7 X, Y, Z;
8 JEITA (also the display mode of the single-reply waveform captures); 9 to 11 further modes (in
11 the host captures waveforms in chunks)."""
SYNC_MODES = range(0, 6)
"""4 and 5 take a parameter (a frequency in Hz)."""
SPEED_MODES = range(0, 4)
AVERAGING = range(1, 256)
SENSORS = range(0, 3)
"""0 the inner sensor, 1 the outer one, 2 both."""
MAX_LISTED_AUX = 4
"""The auxiliary-channel declaration "NCH" carries at most this many channels."""
LV_RANGE = (0.01, 5000.0)
"""Luminance in cd/m2 that the meter measures within its specified accuracy; outside it answers "OK04"."""
SYNC_FREQUENCY_RANGE = (10.0, 240.0)
JAD_VALUE_COUNT = len(waveform.JEITA_VALUE_FREQS)
"""Values in a reply to "JAD": one for each whole frequency from 1 to 60 Hz."""
REFUSED = "ER97"
REPORTED = {"X": "{:.4f}", "Y": "{:.4f}", "Z": "{:.4f}", "x": "{:.4f}", "y": "{:.4f}", "Lv": "{:.4f}",
            "tcp": "{:.0f}", "duv": "{:.4f}", "ud": "{:.4f}", "vd": "{:.4f}"}
"""How the instrument writes each quantity it reports."""
_FLAGS = {"true": True, "on": True, "yes": True, "1": True, "false": False, "off": False, "no": False, "0": False}
"""The words a flag is given with as text."""


def _setting_from_text(name: str, kind: Any, text: str) -> Any:
    """The value of setting `name`, of type `kind`, written as `text`."""
    args = typing.get_args(kind)
    if isinstance(kind, types.UnionType) and type(None) in args:
        if text.strip().lower() in ("", "none"):
            return None
        (kind,) = [arg for arg in args if arg is not type(None)]
        args = typing.get_args(kind)
    origin = typing.get_origin(kind) or kind
    try:
        if kind is bool:
            return _FLAGS[text.strip().lower()]
        if kind in (int, float):
            return kind(text)
        if kind is str:
            return text
        if origin in (tuple, list) and args and all(arg in (int, float, Ellipsis) for arg in args):
            element = args[0]
            empty = text.strip().lower() in ("", "none")
            values = [] if empty else [element(part) for part in text.split(",")]
            return tuple(values) if origin is tuple else values
    except (KeyError, ValueError):
        raise ValueError(f"setting {name!r} takes {_kind_text(kind)}, not {text!r}") from None
    raise ValueError(f"setting {name!r} cannot be given as text")


def _kind_text(kind: Any) -> str:
    if kind is bool:
        return "true or false"
    if kind is int:
        return "a whole number"
    if kind is float:
        return "a number"
    return "numbers separated by commas"


_NUMBER = re.compile(r"[0-9]+(?:\.[0-9]*)?|\.[0-9]+")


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

    shown_colour: tuple[float, float, float] = DISPLAY_WHITE
    """True x, y and Lv of the display in front of the (inner) sensor: what its spot
    measurements report (through the selected channel's matrix), and the chromaticity and mean
    luminance of its waveforms, the reference of every flicker level."""

    calibration_memory: dict[int, dict[int, str]] = field(default_factory=dict)
    """Calibration-memory items that differ from the factory contents, by channel and item, as
    texts as the instrument keeps them (see `calibration_item`)."""

    waveform_probe: str = "OK00"
    """Reply to the bare "WDR" probe: "ER76" makes the host use the chunked capture."""

    flicker_freq: float = 30.0
    """Hz: the display's flicker fundamental (30 Hz: a 60 Hz panel inverting every other frame)."""

    flicker_depth: tuple[float, ...] = (0.1, 1 / 30, 0.0125)
    """Amplitudes of the fundamental and its harmonics (2nd, 3rd, ...) as fractions of the mean
    luminance (the Lv of `shown_colour`): a 10 % ripple at 30 Hz, -23.01 dB, with weaker ones at
    60 and 90 Hz; () for a steady display."""

    flicker_noise: float = 0.05
    """cd/m^2: standard deviation of the noise on every luminance sample."""

    flicker_seed: int = 1
    """Seed of the captures' phase and noise: the same seed gives the same captures."""

    jeita_supported: bool = True
    """False: "ACS" is an unknown command, as on instruments without the JEITA resolution."""

    capture: waveform.CaptureState = field(default_factory=waveform.CaptureState)
    """What the waveform and JEITA commands have set up and taken (state, not a setting)."""

    # --- spot measurement and configuration -------------------------------------------------

    sync_mode: int = 0
    """Synchronisation mode ("SCS"; item 1), applied at once."""

    sync_para: str = ""
    """Parameter of sync mode 4 (item 28) or 5 (item 17), the text as it was given; items report it with "Hz"."""

    speed_mode: int = 0
    """Speed mode (item 7); "FSC" sets it when "INI" follows."""

    averaging: int = 1
    """Readings averaged per measurement; "MSC" sets it when "INI" follows."""

    pending: dict[str, int] = field(default_factory=dict)
    """Settings given by "FSC", "MSC" and "FOA" and waiting for "INI", by field name."""

    zero_calibrated: bool = False
    """Set by "ZRC"."""

    sensor: int = 0
    """Sensor selection ("MAB"; item 41): 0 inner, 1 outer, 2 both."""

    aux_channels: list[int] = field(default_factory=list)
    """Auxiliary channels declared with "NCH" (item 43)."""

    aux_enabled: int = 0
    """Auxiliary-channel flag (item 45); "FOA" sets it when "INI" follows."""

    outer_colour: tuple[float, float, float] = (0.3135, 0.3302, 118.6)
    """True x, y and Lv of what the outer sensor sees, a little off the inner one."""

    tcp_fields: int = 10
    """Fields of a mode-1 reply: 10 (X, Y, Z, CCT, Duv, u', v', Lv, x, y) or 5 (CCT, Duv, Lv, u', v')."""

    refuse_measurement: bool = False
    """Answer "MES,1" and "JAD" with "ER97", the refusal of a measurement."""

    def __post_init__(self) -> None:
        self._check()
        self._defaults = self.settings()

    # --- settings -------------------------------------------------------------------------

    @classmethod
    def setting_names(cls) -> tuple[str, ...]:
        return tuple(field.name for field in dataclasses.fields(cls))

    @classmethod
    def settings_from_text(cls, texts: Iterable[tuple[str, str]]) -> dict[str, Any]:
        """Settings by name from (name, text) pairs, such as the query of a port name
        (sim://?flicker_freq=240&flicker_depth=0.1): each text read as its setting's type, a
        number, a word (true/false, on/off, yes/no, 1/0 for a flag; none for no value), or
        numbers separated by commas for a tuple or a list. ValueError for an unknown name, a
        name given twice, a text that is not of the setting's type, or a setting that holds
        state rather than a value to start from."""
        settings: dict[str, Any] = {}
        for name, text in texts:
            if name in settings:
                raise ValueError(f"setting {name!r} given twice")
            settings[name] = cls.setting_from_text(name, text)
        return settings

    @classmethod
    def setting_from_text(cls, name: str, text: str) -> Any:
        """The value of one setting of SETTINGS written as text (see `settings_from_text`)."""
        if name not in SETTINGS:
            if name in cls.setting_names():
                raise ValueError(f"setting {name!r} cannot be given as text")
            raise ValueError(f"unknown setting {name!r}: the settings are {', '.join(SETTINGS)}")
        return _setting_from_text(name, typing.get_type_hints(cls)[name], text)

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
        self._check_spot()

    def _check_waveform(self) -> None:
        if isinstance(self.flicker_seed, bool) or not isinstance(self.flicker_seed, int):
            raise TypeError(f"flicker_seed must be an int, not {type(self.flicker_seed).__name__}")
        if not isinstance(self.waveform_probe, str) or "\r" in self.waveform_probe:
            raise ValueError("waveform_probe must be a str without a CR")
        if not isinstance(self.flicker_depth, (tuple, list)):
            raise TypeError("flicker_depth must be a tuple of numbers")
        numbers = [self.flicker_freq, self.flicker_noise, *self.flicker_depth]
        if not all(isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) for v in numbers):
            raise ValueError("the flicker settings must be finite numbers")
        if not self.flicker_freq > 0:
            raise ValueError("flicker_freq must be positive")
        if self.flicker_noise < 0:
            raise ValueError("flicker_noise must not be negative")
        if not isinstance(self.capture, waveform.CaptureState):
            raise TypeError("capture must be a CaptureState")

    def _check_spot(self) -> None:
        for name in ("sync_mode", "speed_mode", "averaging", "sensor", "aux_enabled"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} must be an int, not {type(value).__name__}")
        colour = self.outer_colour
        if not isinstance(colour, tuple) or len(colour) != 3 or not all(_is_number(v) for v in colour):
            raise TypeError("outer_colour must be a tuple of three numbers (x, y, Lv)")
        x, y, lv = colour
        if not (0 < x < 1 and 0 < y < 1 and x + y < 1 and lv > 0):
            raise ValueError(f"outer_colour must be a real colour, not {colour!r}")
        if self.tcp_fields not in (5, 10):
            raise ValueError(f"tcp_fields must be 5 or 10, not {self.tcp_fields!r}")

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

    def measured_xyz(self, sensor: int = 0) -> tuple[float, float, float]:
        """Tristimulus values the instrument reports for what a sensor (0 inner, 1 outer) sees:
        the selected channel's matrix applied to the colour's true X, Y, Z."""
        x, y, lv = self.shown_colour if sensor == 0 else self.outer_colour
        true = (x * lv / y, lv, (1 - x - y) * lv / y)
        X, Y, Z = (sum(k * t for k, t in zip(row, true)) for row in self.channel_matrix())
        return X, Y, Z

    # --- spot measurement and configuration -------------------------------------------------

    def select_mode(self, mode: int) -> str:
        """"MDS,<mode>": selects a measurement mode and ends any waveform or JEITA capture set-up."""
        if mode not in MEASURE_MODES:
            return PARAMETER_ERROR
        self.measure_mode = mode
        self.capture.armed = None
        return "OK00"

    def set_sync(self, mode: int, para: str | None) -> str:
        """"SCS,<mode>[,<para>]": modes 4 and 5 need a frequency, the others take none."""
        if mode not in SYNC_MODES or (para is not None) != (mode in (4, 5)):
            return PARAMETER_ERROR
        if para is not None and _frequency(para) is None:
            return PARAMETER_ERROR
        self.sync_mode, self.sync_para = mode, para or ""
        return "OK00"

    def measure_sync_frequency(self, text: str) -> str:
        """"MVS,<frequency>": the instrument answers with the frequency it will use."""
        frequency = _frequency(text)
        return PARAMETER_ERROR if frequency is None else f"OK00,{frequency:.2f}"

    def set_speed(self, mode: int) -> str:
        """"FSC,<mode>", applied by "INI"."""
        return self._pend("speed_mode", mode, SPEED_MODES)

    def set_averaging(self, count: int) -> str:
        """"MSC,<count>", applied by "INI"."""
        return self._pend("averaging", count, AVERAGING)

    def set_aux_enabled(self, flag: int) -> str:
        """"FOA,<flag>", applied by "INI"."""
        return self._pend("aux_enabled", flag, range(0, 2))

    def _pend(self, name: str, value: int, valid: range) -> str:
        if value not in valid:
            return PARAMETER_ERROR
        self.pending[name] = value
        return "OK00"

    def apply(self) -> str:
        """"INI": the settings given since the last "INI" take effect."""
        for name, value in self.pending.items():
            setattr(self, name, value)
        self.pending.clear()
        return "OK00"

    def zero_calibrate(self) -> str:
        """"ZRC"."""
        self.zero_calibrated = True
        return "OK00"

    def select_sensor(self, sensor: int) -> str:
        """"MAB,<sensor>"."""
        if sensor not in SENSORS:
            return PARAMETER_ERROR
        self.sensor = sensor
        return "OK00"

    def declare_aux_channels(self, count: int, channels: list[int]) -> str:
        """"NCH,<count>,<channel>...": the count must be that of the channels that follow."""
        if count != len(channels) or count > MAX_LISTED_AUX or any(not 0 <= c < CHANNELS for c in channels):
            return PARAMETER_ERROR
        self.aux_channels = list(channels)
        return "OK00"

    def status(self, item: int) -> str:
        """"STR,<item>": one status item."""
        items = {
            0: lambda: str(self.measure_mode),
            1: lambda: str(self.sync_mode),
            3: lambda: str(self.channel),
            7: lambda: str(self.speed_mode),
            17: lambda: f"{self.sync_para}Hz" if self.sync_mode == 5 else PARAMETER_ERROR,
            28: lambda: f"{self.sync_para}Hz" if self.sync_mode == 4 else PARAMETER_ERROR,
            41: lambda: str(self.sensor),
            43: lambda: ",".join(str(n) for n in [len(self.aux_channels), *self.aux_channels]),
            45: lambda: str(self.aux_enabled),
        }
        value = items[item]() if item in items else PARAMETER_ERROR
        return value if value == PARAMETER_ERROR else f"OK00,{value}"

    def measure(self) -> str:
        """"MES,1": one line for the selected sensor, or the outer sensor's line and then the
        inner sensor's when both are selected. A line is the status, the mode, the sensor (I or
        O) and the mode's fields, the colours going through the selected channel's matrix: mode
        0 x, y, Lv, u', v'; mode 1 X, Y, Z, CCT, Duv, u', v', Lv, x, y (or CCT, Duv, Lv, u',
        v'); mode 7 X, Y, Z, x, y; mode 6 the display's flicker level alone (`Display.flicker_level`,
        the same for both sensors, which look at the same display); other modes u', v', Lv, x, y.
        "OK04" when Lv lies outside LV_RANGE, "OK04" alone when no light reaches the sensor."""
        if self.sensor == 2:
            return "\r".join(self._measure_line(sensor) for sensor in (1, 0))
        return self._measure_line(self.sensor)

    def jeita_data(self) -> str:
        """"JAD": the 60 values of a JEITA-mode measurement, separated by semicolons (see
        `jeita_values`)."""
        if self.refuse_measurement or self.measure_mode != 8:
            return REFUSED
        values = ";".join(f"{value:.2f}" for value in self.jeita_values())
        reading = self.reading(0)
        status = "OK04" if reading is None or not LV_RANGE[0] <= reading["Lv"] <= LV_RANGE[1] else "OK00"
        return f"{status},08,{values}"

    def jeita_values(self) -> list[float]:
        """The display's JEITA-weighted levels at 1, 2, ... 60 Hz, each written as the decibels it
        lies below the mean: a positive number, the smallest where the flicker is strongest. The
        host negates them, so its JEITA value is the strongest weighted level."""
        return [-level for level in self._display().jeita_levels()]

    def reading(self, sensor: int) -> dict[str, float] | None:
        """What a sensor (0 inner, 1 outer) reports through the selected channel, each quantity
        rounded as it is sent (see REPORTED); CCT, Duv and u'v' follow from the tristimulus
        values as sent. None when no light reaches the sensor."""
        X, Y, Z = (round(v, 4) for v in self.measured_xyz(sensor))
        if not X + Y + Z > 0 or not Y > 0:
            return None
        up, vp = colorimetry.xyz_to_uv_prime(X, Y, Z)
        cct, duv = colorimetry.cct_duv(X, Y, Z)
        cx, cy = colorimetry.xyz_to_xy(X, Y, Z)
        values = {"X": X, "Y": Y, "Z": Z, "x": cx, "y": cy, "Lv": Y, "tcp": cct, "duv": duv, "ud": up, "vd": vp}
        return {name: float(REPORTED[name].format(value)) for name, value in values.items()}

    def _measure_line(self, sensor: int) -> str:
        if self.refuse_measurement:
            return REFUSED
        mode = self.measure_mode
        if mode == 6:
            return f"OK00,06,{self._display().flicker_level():.2f}"
        reading = self.reading(sensor)
        if reading is None:
            return "OK04"  # outside the measurement range, nothing to report
        status = "OK00" if LV_RANGE[0] <= reading["Lv"] <= LV_RANGE[1] else "OK04"
        if mode == 0:
            names = ["x", "y", "Lv", "ud", "vd"]
        elif mode == 1 and self.tcp_fields == 10:
            names = ["X", "Y", "Z", "tcp", "duv", "ud", "vd", "Lv", "x", "y"]
        elif mode == 1:
            names = ["tcp", "duv", "Lv", "ud", "vd"]
        elif mode == 7:
            names = ["X", "Y", "Z", "x", "y"]
        else:
            names = ["ud", "vd", "Lv", "x", "y"]
        fields = ",".join(REPORTED[name].format(reading[name]) for name in names)
        return f"{status},{mode:02d},{'IO'[sensor]},{fields}"


    # --- waveforms and JEITA flicker --------------------------------------------------------

    def _display(self) -> waveform.Display:
        """The display in front of the inner sensor: its shown colour, flickering."""
        x, y, lv = self.shown_colour
        return waveform.Display(lv, self.flicker_freq, tuple(depth * lv for depth in self.flicker_depth),
                                self.flicker_noise, (x, y))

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


@dataclass(frozen=True)
class Setting:
    """A setting of the simulated instrument that is given as text: in a sim:// port name as
    a query parameter by its name, and on the command line as an option."""

    name: str
    """The model's field, the keyword and the query parameter: flicker_freq."""
    help: str
    metavar: str
    option: str = ""
    """The command line's option; "" for the name with dashes (--flicker-freq)."""

    @property
    def flag(self) -> str:
        return self.option or "--" + self.name.replace("_", "-")


SETTINGS: dict[str, Setting] = {setting.name: setting for setting in (
    Setting("identifier", 'its identifier, the text after "OK00," in the reply to "RPR"', "TEXT", "--id"),
    Setting("rate", "bytes per second at which replies go out (11520 is the real line); none: each at once",
            "BYTES_PER_S"),
    Setting("shown_colour", "x, y and Lv (cd/m2) of the display in front of the inner sensor: the spot values, "
            "and the chromaticity and mean luminance of the waveforms", "X,Y,LV", "--colour"),
    Setting("outer_colour", "x, y and Lv (cd/m2) of what the outer sensor sees", "X,Y,LV"),
    Setting("flicker_freq", "the display's flicker fundamental in Hz", "HZ"),
    Setting("flicker_depth", "amplitudes of the fundamental and its harmonics as fractions of the mean "
            "luminance: 0.1 is a 10 percent ripple, none a steady display", "FRACTION[,...]"),
    Setting("flicker_noise", "standard deviation of the noise on every luminance sample, cd/m2", "CD_M2"),
    Setting("flicker_seed", "seed of the captures' phase and noise: the same seed, the same captures", "N"),
    Setting("channel", "the measurement channel selected, 0 to 99", "N"),
    Setting("measure_mode", "the measurement mode (in 11 the host captures waveforms in chunks)", "N"),
    Setting("sensor", "the sensor selected: 0 inner, 1 outer, 2 both", "N"),
    Setting("sync_mode", "the synchronisation mode, 0 to 5", "N"),
    Setting("sync_para", "the parameter of sync mode 4 or 5, a frequency in Hz", "HZ"),
    Setting("speed_mode", "the speed mode, 0 to 3", "N"),
    Setting("averaging", "readings averaged per measurement, 1 to 255", "N"),
    Setting("aux_channels", "the auxiliary channels declared (at most 4)", "N[,...]"),
    Setting("aux_enabled", "the auxiliary channels switched on (1) or off (0)", "0|1"),
    Setting("tcp_fields", "fields of a mode-1 reply: 10 or 5", "N"),
    Setting("zero_calibrated", "whether the zero calibration has been run", "on|off"),
    Setting("waveform_probe", 'the reply to the bare "WDR" probe ("ER76": the host captures in chunks)', "REPLY"),
    Setting("jeita_supported", "off: an instrument without the JEITA resolution", "on|off"),
    Setting("refuse_measurement", 'on: answer "MES,1" and "JAD" with "ER97", the refusal of a measurement',
            "on|off"),
)}
"""The settings given as text, in the order the command line's help lists them: every field
of `InstrumentModel` except those of STATE."""
STATE = ("calibration_memory", "capture", "pending")
"""Fields of `InstrumentModel` that hold state too rich for text: set them with `configure`."""


def setting_text(value: Any) -> str:
    """A setting's value as text for people (numbers to six digits), in the form
    `settings_from_text` reads."""
    if value is None:
        return "none"
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, (tuple, list)):
        return ",".join(format(v, "g") if isinstance(v, float) else str(v) for v in value) or "none"
    return format(value, "g") if isinstance(value, float) else str(value)


def _is_number(value: object) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _finite(text: str) -> float | None:
    """The number a text holds, or None when it holds no finite number."""
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def _frequency(text: str) -> float | None:
    """A synchronisation frequency in Hz, or None when the text is none in range."""
    if _NUMBER.fullmatch(text) is None:
        return None
    value = float(text)
    return value if SYNC_FREQUENCY_RANGE[0] <= value <= SYNC_FREQUENCY_RANGE[1] else None
