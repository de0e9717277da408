"""State and behaviour of the simulated meter, without any transport.

`InstrumentModel` holds the instrument's settings and answers commands through plain methods
that return the reply text without its CR. The command table in `protocol` maps command texts
to these methods; the server in `server` puts the result on the line.
"""

from __future__ import annotations

import copy
import dataclasses
import re
from dataclasses import dataclass, field
from typing import Any

from . import colour

DEFAULT_IDENTIFIER = "VOREL2-SIM 0001"

# Spot measurement and configuration.
MEASURE_MODES = range(0, 9)
"""0 x, y, Lv; 1 CCT, Duv (five or ten fields); 2 to 5 further colour data; 6 flicker; 7 X, Y, Z; 8 JEITA."""
SYNC_MODES = range(0, 6)
"""4 and 5 take a parameter (a frequency in Hz)."""
SPEED_MODES = range(0, 4)
AVERAGING = range(1, 256)
SENSORS = range(0, 3)
"""0 the inner sensor, 1 the outer one, 2 both."""
CHANNELS = range(0, 100)
MAX_LISTED_AUX = 4
"""The auxiliary-channel declaration "NCH" carries at most this many channels."""
LV_RANGE = (0.01, 5000.0)
"""Luminance in cd/m2 that the meter measures within its specified accuracy; outside it answers "OK04"."""
SYNC_FREQUENCY_RANGE = (10.0, 240.0)
JAD_VALUE_COUNT = 60
BAD_PARAMETER = "ER10"
REFUSED = "ER97"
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

    # --- spot measurement and configuration -------------------------------------------------

    measure_mode: int = 0
    """Measurement mode ("MDS"; status item 0), one of MEASURE_MODES."""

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

    channel: int = 0
    """Measurement channel ("MCH"; item 3)."""

    channel_names: dict[int, str] = field(
        default_factory=lambda: {0: "Standard", 1: "Panel A", 2: "Panel B", 3: "OLED 55in"})
    """Calibration-memory item 11 of each channel; a channel not listed is named "CH" and its number."""

    aux_channels: list[int] = field(default_factory=list)
    """Auxiliary channels declared with "NCH" (item 43)."""

    aux_enabled: int = 0
    """Auxiliary-channel flag (item 45); "FOA" sets it when "INI" follows."""

    inner_xylv: tuple[float, float, float] = (0.3127, 0.3290, 120.0)
    """What the inner sensor sees: chromaticity x, y and luminance in cd/m2 (a white near D65)."""

    outer_xylv: tuple[float, float, float] = (0.3135, 0.3302, 118.6)
    """What the outer sensor sees, a little off the inner one."""

    flicker: float = -47.52
    """Flicker level in dB that mode 6 reports; the JEITA data of mode 8 fall off from it."""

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
        self._check_spot()

    def _check_spot(self) -> None:
        for name in ("measure_mode", "sync_mode", "speed_mode", "averaging", "sensor", "channel", "aux_enabled"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name} must be an int, not {type(value).__name__}")
        for name in ("inner_xylv", "outer_xylv"):
            value = getattr(self, name)
            if len(value) != 3 or not all(isinstance(v, (int, float)) for v in value):
                raise TypeError(f"{name} must be three numbers x, y, Lv")
            if not (0 < value[0] and 0 < value[1] and value[0] + value[1] <= 1):
                raise ValueError(f"{name} must hold a chromaticity inside the diagram, not {value!r}")
        if self.tcp_fields not in (5, 10):
            raise ValueError(f"tcp_fields must be 5 or 10, not {self.tcp_fields!r}")
        if any("\r" in name for name in self.channel_names.values()):
            raise ValueError("a channel name must not hold a CR: a CR ends the reply line")

    # --- commands -------------------------------------------------------------------------

    def probe(self) -> str:
        """Answer to "TYP", the probe: the instrument is there."""
        return "OK00"

    def identify(self) -> str:
        """Answer to "RPR": the instrument's identifier."""
        return f"OK00,{self.identifier}"

    # --- spot measurement and configuration -------------------------------------------------

    def select_mode(self, mode: int) -> str:
        """"MDS,<mode>"."""
        if mode not in MEASURE_MODES:
            return BAD_PARAMETER
        self.measure_mode = mode
        return "OK00"

    def set_sync(self, mode: int, para: str | None) -> str:
        """"SCS,<mode>[,<para>]": modes 4 and 5 need a frequency, the others take none."""
        if mode not in SYNC_MODES or (para is not None) != (mode in (4, 5)):
            return BAD_PARAMETER
        if para is not None and _frequency(para) is None:
            return BAD_PARAMETER
        self.sync_mode, self.sync_para = mode, para or ""
        return "OK00"

    def measure_sync_frequency(self, text: str) -> str:
        """"MVS,<frequency>": the instrument answers with the frequency it will use."""
        frequency = _frequency(text)
        return BAD_PARAMETER if frequency is None else f"OK00,{frequency:.2f}"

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
            return BAD_PARAMETER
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
            return BAD_PARAMETER
        self.sensor = sensor
        return "OK00"

    def select_channel(self, channel: int) -> str:
        """"MCH,<channel>"."""
        if channel not in CHANNELS:
            return BAD_PARAMETER
        self.channel = channel
        return "OK00"

    def declare_aux_channels(self, count: int, channels: list[int]) -> str:
        """"NCH,<count>,<channel>...": the count must be that of the channels that follow."""
        if count != len(channels) or count > MAX_LISTED_AUX or any(c not in CHANNELS for c in channels):
            return BAD_PARAMETER
        self.aux_channels = list(channels)
        return "OK00"

    def channel_name(self, channel: int) -> str:
        return self.channel_names.get(channel, f"CH{channel:02d}")

    def read_channel_name(self) -> str:
        """"CMR,11": the selected channel's name, in its 16-character memory field."""
        return f"OK00,{self.channel_name(self.channel):<16}"

    def status(self, item: int) -> str:
        """"STR,<item>": one status item."""
        items = {
            0: lambda: str(self.measure_mode),
            1: lambda: str(self.sync_mode),
            3: lambda: str(self.channel),
            7: lambda: str(self.speed_mode),
            17: lambda: f"{self.sync_para}Hz" if self.sync_mode == 5 else BAD_PARAMETER,
            28: lambda: f"{self.sync_para}Hz" if self.sync_mode == 4 else BAD_PARAMETER,
            41: lambda: str(self.sensor),
            43: lambda: ",".join(str(n) for n in [len(self.aux_channels), *self.aux_channels]),
            45: lambda: str(self.aux_enabled),
        }
        value = items[item]() if item in items else BAD_PARAMETER
        return value if value == BAD_PARAMETER else f"OK00,{value}"

    def measure(self) -> str:
        """"MES,1": one line for the selected sensor, or the outer sensor's line and then the
        inner sensor's when both are selected."""
        if self.sensor == 2:
            return "\r".join(self._measure_line(sensor) for sensor in (1, 0))
        return self._measure_line(self.sensor)

    def jeita_data(self) -> str:
        """"JAD": the 60 values of a JEITA-mode measurement, separated by semicolons."""
        if self.refuse_measurement or self.measure_mode != 8:
            return REFUSED
        values = ";".join(f"{value:.2f}" for value in self.jeita_values())
        return f"{self._range_status(self.inner_xylv)},08,{values}"

    def jeita_values(self) -> list[float]:
        """Levels that fall off by half a decibel per value from the flicker level."""
        return [round(self.flicker - 0.5 * i, 2) for i in range(JAD_VALUE_COUNT)]

    def reading(self, sensor: int) -> dict[str, float]:
        """What a sensor (0 inner, 1 outer) reports, each quantity rounded as it is sent; CCT,
        Duv and u'v' follow from the tristimulus values as sent."""
        x, y, lv = self.inner_xylv if sensor == 0 else self.outer_xylv
        X, Y, Z = (round(v, 4) for v in colour.xylv_to_xyz(x, y, lv))
        up, vp = colour.xyz_to_uv_prime(X, Y, Z)
        cct, duv = colour.cct_duv(X, Y, Z)
        cx, cy = colour.xyz_to_xy(X, Y, Z)
        return {"X": X, "Y": Y, "Z": Z, "x": round(cx, 4), "y": round(cy, 4), "Lv": round(Y, 4),
                "tcp": round(cct, 1), "duv": round(duv, 5), "ud": round(up, 4), "vd": round(vp, 4)}

    def _range_status(self, xylv: tuple[float, float, float]) -> str:
        return "OK00" if LV_RANGE[0] <= xylv[2] <= LV_RANGE[1] else "OK04"

    def _measure_line(self, sensor: int) -> str:
        if self.refuse_measurement:
            return REFUSED
        status = self._range_status(self.inner_xylv if sensor == 0 else self.outer_xylv)
        mode = self.measure_mode
        if mode == 6:
            return f"{status},06,{self.flicker + 0.21 * sensor:.2f}"
        r = self.reading(sensor)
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
        return f"{status},{mode:02d},{'IO'[sensor]}," + ",".join(_number(r[name]) for name in names)


def _number(value: float) -> str:
    """A reported number as the instrument writes it: no exponent, no trailing zeros."""
    text = f"{value:.5f}".rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def _frequency(text: str) -> float | None:
    """A synchronisation frequency in Hz, or None when the text is none in range."""
    if _NUMBER.fullmatch(text) is None:
        return None
    value = float(text)
    return value if SYNC_FREQUENCY_RANGE[0] <= value <= SYNC_FREQUENCY_RANGE[1] else None
