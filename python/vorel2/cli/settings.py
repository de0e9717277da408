"""The instrument's settings: `vorel2 info` shows them, `vorel2 set` changes one.

    with open_meter("ttyUSB0", say) as meter:
        settings = read_settings(meter)
"""

from __future__ import annotations

import argparse
import contextlib
import sys
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any, TypeVar

from .. import _native, ports
from ..exceptions import Error, NoReply, Refused
from ..meter import SENSORS, SYNC_TEXT_LIMIT, Meter
from . import output
from .connect import open_meter
from .console import Console
from .errors import EXIT_OK, InstrumentError, UsageError, answered, checked_text, failed

T = TypeVar("T")

@dataclass
class Settings:
    """What the instrument reports about itself; None where it did not answer."""

    identifier: str | None = None
    library_version: str = ""
    channel: int | None = None
    channel_name: str | None = None
    measurement_mode: int | None = None
    sync_mode: int | None = None
    sync_parameter: str | None = None
    speed_mode: int | None = None
    sensor: int | None = None
    auxiliary_channels: list[int] | None = None
    auxiliary_names: list[str] | None = None
    auxiliary_enabled: bool | None = None
    unanswered: list[str] = field(default_factory=list)
    """The items the instrument did not answer, by the name they are shown under."""

    def document(self) -> dict[str, Any]:
        return {
            "identifier": self.identifier,
            "library_version": self.library_version,
            "channel": self.channel,
            "channel_name": self.channel_name,
            "measurement_mode": self.measurement_mode,
            "sync_mode": self.sync_mode,
            "sync_parameter": self.sync_parameter,
            "speed_mode": self.speed_mode,
            "sensor": self.sensor,
            "sensor_name": SENSORS.get(self.sensor) if self.sensor is not None else None,
            "auxiliary_channels": self.auxiliary_channels,
            "auxiliary_names": self.auxiliary_names,
            "auxiliary_enabled": self.auxiliary_enabled,
            "unanswered": self.unanswered,
        }

    def fields(self) -> list[tuple[str, str]]:
        """The settings as name and value pairs for people."""
        missing = "(not answered)"

        def shown(value: Any, text: Callable[[Any], str] = str) -> str:
            return missing if value is None else text(value)

        if self.auxiliary_channels is None:
            auxiliary = missing
        elif not self.auxiliary_channels:
            auxiliary = "none"
        else:
            names = self.auxiliary_names or [""] * len(self.auxiliary_channels)
            auxiliary = ", ".join(f"{c} {n!r}" if n else str(c) for c, n in zip(self.auxiliary_channels, names))
        if self.auxiliary_enabled is not None:
            auxiliary += "; switched " + ("on" if self.auxiliary_enabled else "off")
        sync = shown(self.sync_mode)
        if self.sync_mode is not None and self.sync_parameter:
            sync += f", parameter {self.sync_parameter}"
        channel = shown(self.channel)
        if self.channel is not None and self.channel_name:
            channel += f" {self.channel_name!r}"
        return [
            ("identifier", shown(self.identifier)),
            ("library version", self.library_version),
            ("channel", channel),
            ("measurement mode", shown(self.measurement_mode, output.mode_label)),
            ("sync mode", sync),
            ("speed mode", shown(self.speed_mode)),
            ("sensor in use", shown(self.sensor, lambda v: f"{v} ({SENSORS[v]})" if v in SENSORS else str(v))),
            ("auxiliary channels", auxiliary),
        ]


def read_settings(meter: Meter) -> Settings:
    """Every setting the instrument reports; the ones it does not answer (or refuses) are
    listed in `unanswered` and stay None. A reply that cannot be read fails the whole."""
    s = Settings(library_version=_native.LIBRARY_VERSION)

    def ask(item: str, read: Callable[[], T]) -> T | None:
        try:
            return read()
        except (Refused, NoReply):
            s.unanswered.append(item)
            return None
        except Error as failure:
            raise failed(f"reading the {item}", failure) from None

    s.identifier = ask("identifier", lambda: meter.identifier)
    channel = ask("channel", lambda: meter.channel)
    if channel is not None:
        s.channel, s.channel_name = channel.number, channel.name
    s.measurement_mode = ask("measurement mode", lambda: meter.mode)
    sync = ask("sync mode", lambda: meter.sync)
    if sync is not None:
        s.sync_mode, s.sync_parameter = sync.mode, sync.parameter
    s.speed_mode = ask("speed mode", lambda: meter.speed)
    s.sensor = ask("sensor in use", lambda: meter.sensor)
    auxiliary = ask("auxiliary channels", lambda: meter.auxiliary_channels)
    if auxiliary is not None:
        s.auxiliary_channels = [c.number for c in auxiliary.channels]
        s.auxiliary_names = [c.name for c in auxiliary.channels]
        # Without a channel the instrument reports no switch.
        s.auxiliary_enabled = auxiliary.enabled if auxiliary.channels else None
    return s


def cmd_info(args: argparse.Namespace, con: Console) -> int:
    with open_meter(args.port, con.say) as meter:
        settings = read_settings(meter)
    if args.format == "json":
        output.write_json(con.out, settings.document())
    else:
        con.out.write(output.render_fields(settings.fields()))
    if settings.unanswered:
        raise InstrumentError(f"the instrument did not answer for: {', '.join(settings.unanswered)}")
    return EXIT_OK


def _setting(meter: Meter, args: argparse.Namespace, con: Console) -> tuple[Callable[[], object], str]:
    """What `vorel2 set` does, as a call to the meter and the words for it."""
    what = args.setting
    if what == "channel":
        return lambda: setattr(meter, "channel", args.channel), f"channel {args.channel}"
    if what == "aux-channels":
        return (lambda: setattr(meter, "auxiliary_channels", list(args.channels)),
                "auxiliary channels " + (", ".join(map(str, args.channels)) or "none"))
    if what == "aux":
        return (lambda: meter.enable_auxiliary_channels(args.flag),
                f"auxiliary channels switched {'on' if args.flag else 'off'}")
    if what == "mode":
        return lambda: setattr(meter, "mode", args.mode), f"measurement mode {output.mode_label(args.mode)}"
    if what in ("sync", "speed"):
        if what == "sync":
            sync, parameter, speed = args.sync_mode, args.parameter or "", args.speed
            if speed is None:
                try:
                    speed = meter.speed
                except (Refused, NoReply):
                    raise InstrumentError("the instrument did not report its speed mode: give it with --speed") \
                        from None
        else:
            try:
                sync, parameter = meter.sync
            except (Refused, NoReply):
                raise InstrumentError("the instrument did not report its sync mode: set both with "
                                      "'set sync MODE [PARAMETER] --speed N'") from None
            speed = args.speed_mode
        text = f"sync mode {sync}" + (f" (parameter {parameter})" if sync in (4, 5) else "") + f", speed mode {speed}"
        return lambda: meter.set_sync(sync, parameter, speed=speed), text
    if what == "sync-freq":
        return lambda: meter.set_sync_frequency(args.frequency), f"sync frequency {args.frequency} Hz"
    if what == "average":
        return lambda: setattr(meter, "averaging", args.count), f"averaging over {args.count} readings"
    if what == "zero":
        con.say("Zero calibration: keep the sensor dark (capped); takes up to 10 s ...")
        return meter.zero_calibrate, "zero calibration done"
    if what == "sensor":
        return lambda: setattr(meter, "sensor", args.sensor), f"sensor {SENSORS[args.sensor]}"
    raise UsageError(f"unknown setting {what!r}")  # pragma: no cover - argparse allows only the choices above


def cmd_set(args: argparse.Namespace, con: Console) -> int:
    what = args.setting
    if what == "sync":
        if args.sync_mode in (4, 5) and args.parameter is None:
            raise UsageError(f"sync mode {args.sync_mode} needs its parameter, e.g. 'set sync {args.sync_mode} 60'")
        if args.parameter is not None:
            checked_text(args.parameter, "the sync parameter", SYNC_TEXT_LIMIT)
    if what == "sync-freq":
        checked_text(args.frequency, "the sync frequency", SYNC_TEXT_LIMIT)
        try:
            if not float(args.frequency) > 0:
                raise ValueError
        except ValueError:
            raise UsageError(f"the sync frequency must be a positive number of Hz: {args.frequency!r}") from None
    if what == "aux-channels" and len(args.channels) > _native.MAX_AUXILIARY_CHANNELS:
        raise UsageError(f"at most {_native.MAX_AUXILIARY_CHANNELS} auxiliary channels, not {len(args.channels)}")
    if what == "zero" and not getattr(args, "yes", False):
        _confirm_zero(con)
    with open_meter(args.port, con.say) as meter:
        change, text = _setting(meter, args, con)
        try:
            # The zero calibration waits up to ten seconds: its bar shows the time going by.
            with con.progress("zero calibration", "s") if what == "zero" else contextlib.nullcontext():
                change()
        except Refused as refusal:
            raise InstrumentError(f"the instrument refused: {text}{answered(refusal)}") from None
        except Error as failure:
            raise failed(f"setting {text}", failure) from None
    con.out.write(f"set: {text}\n")
    if args.port and ports.scheme(args.port) == ports.SIM_SCHEME:
        con.warning("the simulated instrument this command started has ended with it, and its settings with "
                    "it; 'vorel2 sim' keeps one running for later commands (--port socket://... or its device)")
    return EXIT_OK


def _confirm_zero(con: Console) -> None:
    """The zero calibration takes the dark reading: on a terminal the user confirms the sensor is
    covered (--yes skips the question); elsewhere it runs as asked."""
    if not sys.stdin.isatty():
        return
    con.err.stream.write("Zero calibration: cover the sensor so that no light reaches it. Go on? [y/N] ")
    con.err.stream.flush()
    answer = sys.stdin.readline().strip().lower()
    if answer not in ("y", "yes"):
        raise UsageError("zero calibration not done: answered no (--yes skips the question)")
