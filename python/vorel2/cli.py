"""vorel2: the colour and luminance meter from the command line.

    vorel2 ports [--probe]                   the serial ports present (and which answer)
    vorel2 --port ttyUSB0 info               the instrument's identifier and settings
    vorel2 --port ttyUSB0 measure            a spot measurement (--both, --repeat, --format)
    vorel2 --port ttyUSB0 waveform --plot wave.png
    vorel2 --port ttyUSB0 jeita --resolution 0.5
    vorel2 --port ttyUSB0 set mode 1         configuration
    vorel2 --port ttyUSB0 calibrate --channel 3 --target ref.csv --measured meas.csv
    vorel2 --port ttyUSB0 raw STR,0          one command, its reply
    vorel2 sim                               a simulated instrument in the foreground
    vorel2 demo                              a tour against the simulated instrument

--port takes a device path, a bare node name (ttyUSB0) or "sim" for a simulated instrument
started for the command; it defaults to the environment variable VOREL2_PORT. Results go to
standard output; what the tool is doing, and failures, go to standard error.

Exit status: 0 success, 1 the instrument refused or a measurement failed, 2 usage, 3 no link.
"""

from __future__ import annotations

import argparse
import contextlib
import math
import os
import sys
import time
from collections.abc import Callable, Sequence
from typing import IO, NoReturn

from . import _native, output, ports, session
from .console import PROG, Console
from .errors import (
    EXIT_FAILED,
    EXIT_NO_LINK,
    EXIT_OK,
    EXIT_USAGE,
    InstrumentError,
    ToolError,
    UsageError,
    failed,
    reason,
)
from .exceptions import STATUS_MEANINGS, BadReply, Error, NoReply, Refused, status_text
from .meter import INT32, RAW_REPLY_LIMIT, Meter
from .readings import Jeita, Measurement

PORT_VARIABLE = "VOREL2_PORT"
INTERRUPTED = 130
MODE_LIMIT = 99
"""Measurement, sync and speed modes are numbers of two digits."""
SPOT_MODES = (_native.MODE_XYLV, _native.MODE_TCP, _native.MODE_FLICKER, _native.MODE_XYZ, _native.MODE_JEITA)
"""The measurement modes whose spot measurement reports values."""
BOTH_SENSOR_MODES = (_native.MODE_XYLV, _native.MODE_TCP, _native.MODE_XYZ)
RAW_COMMAND_LIMIT = 1000
RAW_TIMEOUT_LIMIT = 3600
RAW_SHORTEST_REPLY = len("OK00")
"""Every reply begins with a status of four characters."""
JEITA_FULL_WEIGHT_HZ = 20.0
"""Up to this frequency the JEITA weighting is 0 dB (within 0.01 dB), the eye at its most
sensitive to flicker; above it the weighting falls, to -54 dB at 65 Hz."""
NEAR_NYQUIST = 0.8
"""A flicker peak above this fraction of the Nyquist frequency may be faster flicker folded back."""


class _Parser(argparse.ArgumentParser):
    """Usage errors as the tool's other refusals: one line, status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_USAGE, f"{PROG}: error: {message} (see '{self.prog} --help')\n")


def _output_file(path: str) -> str:
    """A file the command writes when it is done: checked now, before the instrument is touched."""
    if os.path.isdir(path):
        raise argparse.ArgumentTypeError(f"{path} is a folder: give a file name in it")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        what = "is not a folder" if os.path.exists(folder) else "does not exist"
        raise argparse.ArgumentTypeError(f"cannot write {path}: folder {folder} {what}")
    if os.path.exists(path):
        if not os.access(path, os.W_OK):
            raise argparse.ArgumentTypeError(f"cannot write {path}: the file is not writable")
    elif not os.access(folder, os.W_OK | os.X_OK):
        raise argparse.ArgumentTypeError(f"cannot write {path}: folder {folder} is not writable")
    return path


def _output_folder(path: str) -> str:
    """A folder the command writes its files into, made when missing: checked before the
    instrument is touched."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise argparse.ArgumentTypeError(f"{path} is a file, not a folder")
    existing = os.path.abspath(path)
    while not os.path.exists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise argparse.ArgumentTypeError(f"cannot make folder {path}: {existing} is not a folder")
    if not os.access(existing, os.W_OK | os.X_OK):
        raise argparse.ArgumentTypeError(f"cannot write in {path}: folder {existing} is not writable")
    return path


def _whole(low: int = INT32[0], high: int = INT32[1], why: str = "") -> Callable[[str], int]:
    """A whole-number argument between `low` and `high`; `why` follows the message of one above."""

    def convert(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if value < low:
            raise argparse.ArgumentTypeError(f"must be at least {low}: {text!r}")
        if value > high:
            raise argparse.ArgumentTypeError(f"out of range (at most {high}): {text!r}{why}")
        return value

    return convert


_int32 = _whole()
_positive_int = _whole(1)
_channel = _whole(0)
_mode = _whole(0, MODE_LIMIT)
_samples = _whole(1, _native.MAX_CAPTURE_SAMPLES,
                  f"; a capture holds at most {_native.MAX_CAPTURE_SAMPLES} samples, which the chunked capture "
                  f"reads in {_native.MAX_CAPTURE_SAMPLES // _native.SAMPLES_PER_CHUNK} chunks of "
                  f"{_native.SAMPLES_PER_CHUNK}")


def _raw_size(text: str) -> int:
    size = _whole(2, RAW_REPLY_LIMIT)(text)
    if size < RAW_SHORTEST_REPLY:
        raise argparse.ArgumentTypeError(
            f"{size} bytes leave every reply truncated: a reply begins with a status of {RAW_SHORTEST_REPLY} "
            f"characters (such as OK00), so at least {RAW_SHORTEST_REPLY}")
    return size


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not (math.isfinite(value) and value >= 0):
        raise argparse.ArgumentTypeError(f"must be zero or more seconds: {text!r}")
    return value


def _resolution(text: str) -> float:
    low, high = _native.JEITA_MIN_RESOLUTION, _native.JEITA_MAX_RESOLUTION
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a frequency in Hz: {text!r}") from None
    if not low <= value <= high:
        raise argparse.ArgumentTypeError(f"must lie between {low} and {high:g} Hz: {text!r}")
    return value


def _sensor(text: str) -> int:
    names = {name: number for number, name in session.SENSORS.items()}
    if text.lower() in names:
        return names[text.lower()]
    if text in {str(number) for number in session.SENSORS}:
        return int(text)
    raise argparse.ArgumentTypeError(f"expected inner, outer, both or 0, 1, 2: {text!r}")


def _switch(text: str) -> bool:
    if text.lower() in ("on", "1", "yes"):
        return True
    if text.lower() in ("off", "0", "no"):
        return False
    raise argparse.ArgumentTypeError(f"expected on or off: {text!r}")


# --- subcommands ---------------------------------------------------------------------------------


def cmd_ports(args: argparse.Namespace, con: Console) -> int:
    found = ports.list_ports()
    if not found:
        con.say("No serial ports found (no /dev/serial/by-id names, ttyUSB*, ttyACM* or ttyS* nodes).")
        return EXIT_NO_LINK if args.probe else EXIT_OK
    if not args.probe:
        for port in found:
            con.out.write(port.path + (f" -> {port.device}" if port.device != port.path else "") + "\n")
        return EXIT_OK
    devices = list(dict.fromkeys(port.device for port in found))
    con.say(f"Probing {len(devices)} device(s) with the instrument's probe command, "
            f"up to {ports.PROBE_SECONDS} s each ...")
    answers = {}
    with con.progress("probing", "port", len(devices)) as progress:
        for done, device in enumerate(devices, start=1):
            answers[device] = ports.probe(device)
            if progress is not None:
                progress(done, len(devices))
    rows = []
    for port in found:
        answer = answers[port.device]
        if answer.answered:
            status = f"instrument {answer.identifier}" if answer.identifier else "instrument"
        else:
            status = answer.problem or "no answer"
        rows.append([port.path, status])
    con.out.write(output.render_table(["port", "answer"], rows, left=2))
    return EXIT_OK if any(a.answered for a in answers.values()) else EXIT_NO_LINK


def cmd_info(args: argparse.Namespace, con: Console) -> int:
    with session.open_meter(args.port, con.say) as meter:
        settings = session.read_settings(meter)
    if args.format == "json":
        output.write_json(con.out, settings.document())
    else:
        con.out.write(output.render_fields(settings.fields()))
    if settings.unanswered:
        raise InstrumentError(f"the instrument did not answer for: {', '.join(settings.unanswered)}")
    return EXIT_OK


def _answered(refusal: Refused) -> str:
    """The status of a refusal with its meaning, for the end of a message."""
    return f" (it answered {status_text(refusal.status)})" if refusal.status else ""


def _set_mode(meter: Meter, mode: int) -> None:
    try:
        meter.mode = mode
    except Refused as refusal:
        raise InstrumentError(f"the instrument refused measurement mode {mode}{_answered(refusal)}") from None
    except Error as failure:
        raise failed(f"selecting measurement mode {mode}", failure) from None


def _measurement_failure(failure: Error) -> str:
    """Why a spot measurement failed, for the error line."""
    if isinstance(failure, Refused):
        return f"the measurement failed: {reason(failure)}"
    if isinstance(failure, BadReply) and failure.command:
        why = f"{failure.detail}; " if failure.detail else ""
        return f"the measurement failed: no valid reply ({why}{failure.command!r} was answered {failure.reply!r})"
    return f"the measurement failed: no valid reply ({reason(failure)})"


def _short_failure(failure: Error) -> str:
    """Why a spot measurement failed, for the error column of its row."""
    if isinstance(failure, Refused):
        return status_text(failure.status) if failure.status else "refused"
    if isinstance(failure, NoReply):
        return "no reply"
    if isinstance(failure, BadReply) and (failure.detail or failure.reply):
        return failure.detail or failure.reply.strip()
    return "unreadable reply"


def _modes(modes: Sequence[int]) -> str:
    return ", ".join(output.mode_label(mode) for mode in modes)


def _check_measure_mode(mode: int, both: bool, instrument: bool) -> None:
    """UsageError unless a spot measurement (with both sensors, if `both`) gives values in
    `mode`, the mode given with --mode or, when `instrument`, the one the instrument is in."""
    where = (f"the instrument is in mode {output.mode_label(mode)}" if instrument
             else f"not in mode {output.mode_label(mode)}")
    fix = " ('vorel2 set mode 0' or --mode 0 selects x, y, Lv)" if instrument else ""
    if mode not in SPOT_MODES:
        what = (f"the instrument is in measurement mode {output.mode_label(mode)}, which" if instrument
                else f"measurement mode {output.mode_label(mode)}")
        hint = "; a waveform is captured with 'vorel2 waveform'" if mode == _native.CHUNKED_CAPTURE_MODE else ""
        raise UsageError(f"{what} reports no spot values: measure works in modes {_modes(SPOT_MODES)}{fix}{hint}")
    if both and mode not in BOTH_SENSOR_MODES:
        raise UsageError(f"a measurement with both sensors works in measurement modes "
                         f"{', '.join(map(str, BOTH_SENSOR_MODES))}; {where}{fix}")


def cmd_measure(args: argparse.Namespace, con: Console) -> int:
    series = args.repeat > 1
    if args.mode is not None:
        _check_measure_mode(args.mode, args.both, instrument=False)
    with session.open_meter(args.port, con.say) as meter:
        mode: int | None
        if args.mode is not None:
            _set_mode(meter, args.mode)
            mode = args.mode
        else:
            # Measure in the mode the instrument is in (set with 'vorel2 set mode').
            try:
                mode = meter.mode
            except (Refused, NoReply, BadReply):
                mode = None
            if mode is not None:
                _check_measure_mode(mode, args.both, instrument=True)
        writer = output.MeasurementWriter(con.out, args.format, output.mode_quantities(mode), series=series,
                                          both=args.both)
        if series:
            con.say(f"Measuring {args.repeat} times, every {args.interval:g} s "
                    f"(each measurement waits up to {session.MEASURE_TIME_LIMIT} s for the instrument) ...")
        failures: list[Error] = []
        start = time.monotonic()
        try:
            with con.progress("measuring", "measurement", args.repeat if series else None) as progress:
                for index in range(1, args.repeat + 1):
                    wait = start + (index - 1) * args.interval - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                    elapsed = time.monotonic() - start
                    sensors = ("inner", "outer") if args.both else ("",)
                    try:
                        taken: Sequence[Measurement] = meter.measure_both() if args.both else [meter.measure()]
                        rows = [output.MeasurementRow(index, elapsed, m, mode, sensor)
                                for m, sensor in zip(taken, sensors)]
                    except (Refused, NoReply, BadReply) as failure:
                        failures.append(failure)
                        rows = [output.MeasurementRow(index, elapsed, None, mode, sensor, _short_failure(failure))
                                for sensor in sensors]
                    for row in rows:
                        writer.write(row)
                        if row.ok and row.note:
                            con.note(f"measurement {index}{' ' + row.sensor if row.sensor else ''}: {row.note}")
                    if progress is not None and series:
                        progress(index, args.repeat)
        except Error as failure:
            raise failed("the measurement", failure) from None
        finally:
            writer.close()
    if failures:
        message = _measurement_failure(failures[0])
        if series:
            message += f" ({len(failures)} of {args.repeat} measurements failed)"
        raise InstrumentError(message)
    return EXIT_OK


def _check_outputs(args: argparse.Namespace) -> None:
    """Before a long capture: plots need matplotlib."""
    if getattr(args, "plot", None):
        from .plots import require_matplotlib

        require_matplotlib()


def _write_file(con: Console, path: str, write: Callable[[IO[str]], None]) -> None:
    try:
        with open(path, "w", newline="", encoding="utf-8") as file:
            write(file)
    except OSError as exc:
        raise UsageError(f"cannot write {path}: {exc.strerror or exc}") from None
    con.say(f"Wrote {path}")


def _draw(con: Console, path: str, draw: Callable[[str], None]) -> None:
    try:
        draw(path)
    except OSError as exc:
        raise UsageError(f"cannot write {path}: {exc.strerror or exc}") from None
    con.say(f"Wrote {path}")


def _waveform_warnings(wave: output.AnyWaveform, samples: int, step: int) -> list[str]:
    """What may mislead in a capture: samples missing, and a sampling rate too low for the
    flicker band, whose faster flicker then shows folded back at false, lower frequencies.

    The display's flicker frequency is not known beforehand, so the checks are on what the
    capture can show: a Nyquist frequency below the band the flicker spectrum covers, and a
    peak close under the Nyquist frequency, where flicker folded back from above lands."""
    warnings = []
    if len(wave) < samples:
        warnings.append(f"{len(wave)} of the {samples} samples asked for came" + (
            f": the chunked capture reads whole chunks of {_native.SAMPLES_PER_CHUNK} samples"
            if samples % _native.SAMPLES_PER_CHUNK else ""))
    rate = wave.sample_rate
    if not math.isfinite(rate) or rate <= 0:
        return warnings
    nyquist = rate / 2
    band = _native.FLICKER_SPECTRUM_MAX_FREQ
    if nyquist < band:
        widest = int(round(rate * step) // (2 * band))
        warnings.append(f"at step {step} the samples come at {rate:.1f} Hz: the spectrum stops at the Nyquist "
                        f"frequency {nyquist:.1f} Hz (sample rate / 2), short of the {band:g} Hz flicker band, "
                        f"and flicker above {nyquist:.1f} Hz shows folded back at a false, lower frequency; "
                        f"--step {max(widest, 1)} or less covers the band")
    elif len(wave.spectrum) and math.isfinite(wave.peak.freq) and wave.peak.freq >= NEAR_NYQUIST * nyquist:
        warnings.append(f"the flicker peak at {wave.peak.freq:.1f} Hz lies close under the Nyquist frequency "
                        f"{nyquist:.1f} Hz (sample rate {rate:.1f} Hz / 2, step {step}): it may be faster flicker "
                        f"folded back; a smaller --step tells")
    return warnings


def _jeita_warnings(result: Jeita) -> list[str]:
    """Where the weighted spectrum leaves out part of the weighting's band (up to 65 Hz), so that
    the JEITA value may miss the flicker there."""
    freq = result.spectrum.freq
    if not len(freq):
        return []
    warnings = []
    start, stop, top = float(freq[0]), float(freq[-1]), _native.FLICKER_WEIGHT_MAX_FREQ
    if start > JEITA_FULL_WEIGHT_HZ:
        finer = math.floor(result.resolution * JEITA_FULL_WEIGHT_HZ / start * 10) / 10
        suggestion = (f"; a resolution of {finer:g} Hz or finer starts it at {JEITA_FULL_WEIGHT_HZ:g} Hz or below"
                      if finer >= _native.JEITA_MIN_RESOLUTION else "")
        warnings.append(f"at a resolution of {result.resolution:g} Hz the weighted spectrum starts at {start:.2f} Hz: "
                        f"flicker below it, where the weighting is full (up to {JEITA_FULL_WEIGHT_HZ:g} Hz) and "
                        f"the eye most sensitive, is not measured, and the JEITA value may understate the "
                        f"flicker{suggestion}")
    if stop < top - result.resolution:
        warnings.append(f"the weighted spectrum ends at {stop:.2f} Hz, short of the weighting's band up to "
                        f"{top:g} Hz: flicker above {stop:.2f} Hz is not measured")
    return warnings


def cmd_waveform(args: argparse.Namespace, con: Console) -> int:
    _check_outputs(args)
    with session.open_meter(args.port, con.say) as meter:
        estimate, limit = session.waveform_time(args.samples, args.step, args.xylv)
        kind = "colour (X, Y, Z)" if args.xylv else "luminance"
        con.say(f"Capturing a {kind} waveform of {args.samples} samples, step {args.step}: "
                f"about {output.duration(estimate)}, at most {output.duration(limit)} if the instrument stops answering ...")
        wave: output.AnyWaveform
        try:
            with con.progress("waveform", "sample", args.samples) as progress:
                if args.xylv:
                    wave = meter.colour_waveform(args.samples, args.step, progress=progress)
                else:
                    wave = meter.waveform(args.samples, args.step, progress=progress)
        except Error as failure:
            raise failed("the waveform capture", failure) from None
    if wave.note:
        con.note(wave.note)
    for warning in _waveform_warnings(wave, args.samples, args.step):
        con.warning(warning)
    if args.format == "json":
        output.write_json(con.out, output.waveform_document(wave))
    else:
        con.out.write(output.render_fields(output.waveform_summary(wave)))
    if args.csv:
        _write_file(con, args.csv, lambda file: output.waveform_csv(file, wave))
    if args.plot:
        from .plots import plot_waveform

        _draw(con, args.plot, lambda path: plot_waveform(
            wave, path, title=f"{len(wave)} samples at {wave.sample_rate:.1f} Hz, step {args.step}"))
    return EXIT_OK


def cmd_jeita(args: argparse.Namespace, con: Console) -> int:
    _check_outputs(args)
    with session.open_meter(args.port, con.say) as meter:
        estimate, limit = session.jeita_time(args.resolution)
        blocks = session.jeita_blocks(args.resolution)
        con.say(f"Measuring JEITA flicker at a resolution of {args.resolution:g} Hz "
                f"({blocks} sample blocks): about {output.duration(estimate)}, "
                f"at most {output.duration(limit)} if the instrument stops answering ...")
        try:
            with con.progress("JEITA", "block", blocks) as progress:
                result = meter.jeita(args.resolution, progress=progress)
        except Error as failure:
            raise failed("the JEITA measurement", failure) from None
    for warning in _jeita_warnings(result):
        con.warning(warning)
    if args.format == "json":
        output.write_json(con.out, output.jeita_document(result))
    else:
        con.out.write(output.render_fields(output.jeita_summary(result)))
    if args.csv:
        _write_file(con, args.csv, lambda file: output.jeita_csv(file, result))
    if args.plot:
        from .plots import plot_jeita

        _draw(con, args.plot, lambda path: plot_jeita(result, path))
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
        return lambda: setattr(meter, "sensor", args.sensor), f"sensor {session.SENSORS[args.sensor]}"
    raise UsageError(f"unknown setting {what!r}")  # pragma: no cover - argparse allows only the choices above


def cmd_set(args: argparse.Namespace, con: Console) -> int:
    what = args.setting
    if what == "sync":
        if args.sync_mode in (4, 5) and args.parameter is None:
            raise UsageError(f"sync mode {args.sync_mode} needs its parameter, e.g. 'set sync {args.sync_mode} 60'")
        if args.parameter is not None:
            session.check_text(args.parameter, "the sync parameter", 30)
    if what == "sync-freq":
        session.check_text(args.frequency, "the sync frequency", 30)
        try:
            if not float(args.frequency) > 0:
                raise ValueError
        except ValueError:
            raise UsageError(f"the sync frequency must be a positive number of Hz: {args.frequency!r}") from None
    if what == "aux-channels" and len(args.channels) > _native.MAX_AUXILIARY_CHANNELS:
        raise UsageError(f"at most {_native.MAX_AUXILIARY_CHANNELS} auxiliary channels, not {len(args.channels)}")
    with session.open_meter(args.port, con.say) as meter:
        change, text = _setting(meter, args, con)
        try:
            # The zero calibration waits up to ten seconds: its bar shows the time going by.
            with con.progress("zero calibration", "s") if what == "zero" else contextlib.nullcontext():
                change()
        except Refused as refusal:
            raise InstrumentError(f"the instrument refused: {text}{_answered(refusal)}") from None
        except Error as failure:
            raise failed(f"setting {text}", failure) from None
    con.out.write(f"set: {text}\n")
    return EXIT_OK


def cmd_calibrate(args: argparse.Namespace, con: Console) -> int:
    if args.restore is not None:
        return restore_calibration(args, con)
    if args.channel is None or args.target is None or args.measured is None:
        raise UsageError("calibrate needs --channel, --target and --measured (or --restore CHANNEL)")
    # What the files tell is shown once both are taken: a refusal stays one line.
    notes: list[str] = []
    warnings: list[str] = []
    target = session.read_colours(args.target, notes.append, warnings.append)
    measured = session.read_colours(args.measured, notes.append, warnings.append)
    if len(target) != len(measured):
        raise UsageError(f"{args.target} holds {len(target)} colours and {args.measured} {len(measured)}: "
                         "one measured colour for every target")
    if args.name is not None:
        session.check_text(args.name, "the channel name", session.CALIBRATION_NAME_LIMIT)
    # The matrix is fitted to the first colours only; further rows are read and checked.
    used = min(len(target), session.CALIBRATION_COLOURS)
    colours = f"{used} colours" if used == len(target) else f"the first {used} of {len(target)} colours"
    if used < len(target):
        notes.append(f"the calibration uses the first {used} colours of each file; the rows after "
                     "them are read and checked, not used")
    for note in notes:
        con.say(note)
    for warning in warnings:
        con.warning(warning)
    with session.open_meter(args.port, con.say) as meter:
        estimate, limit = session.CALIBRATION_TIME
        con.say(f"Calibrating channel {args.channel} from {colours}: reads its matrix, computes "
                f"and writes the new one: about {output.duration(estimate)}, at most {output.duration(limit)} ...")
        try:
            with con.progress("calibration", "command", session.CALIBRATION_COMMANDS) as progress:
                meter.calibrate(args.channel, targets=target, measured=measured, name=args.name, progress=progress)
        except Error as failure:
            raise failed(f"calibration of channel {args.channel}", failure) from None
    con.out.write(f"channel {args.channel} calibrated from {colours}"
                  + (f", named {args.name!r}" if args.name is not None else "") + "\n")
    return EXIT_OK


def restore_calibration(args: argparse.Namespace, con: Console) -> int:
    """Put back the matrix a calibration of the channel replaced and did not complete."""
    channel = args.restore
    with session.open_meter(args.port, con.say) as meter:
        try:
            meter.restore_calibration(channel)
        except LookupError as missing:
            raise UsageError(str(missing)) from None
        except Error as failure:
            raise failed(f"putting back the matrix of channel {channel}", failure) from None
    con.out.write(f"channel {channel}: the matrix kept before its calibration is back\n")
    return EXIT_OK


def cmd_raw(args: argparse.Namespace, con: Console) -> int:
    session.check_text(args.command, "the command", RAW_COMMAND_LIMIT)
    with session.open_meter(args.port, con.say) as meter:
        try:
            # A byte more than shown tells a reply that was cut from one that just fits.
            reply = meter.raw(args.command, timeout=args.timeout, size=min(args.size + 1, RAW_REPLY_LIMIT))
        except NoReply:
            raise InstrumentError(f"no reply to {args.command!r} within {args.timeout} s") from None
        except Error as failure:
            raise failed(repr(args.command), failure) from None
    data = reply.encode("utf-8")
    truncated = len(data) > args.size or len(data) == args.size == RAW_REPLY_LIMIT
    if truncated:
        reply = data[:args.size].decode("utf-8", errors="ignore")
    con.out.write(reply + "\n")
    if truncated:
        con.warning(f"the reply was truncated to its first {args.size} bytes (--size {args.size}): "
                    "a larger --size shows it whole")
    if "OK" not in reply:
        meaning = STATUS_MEANINGS.get(reply.strip()[:RAW_SHORTEST_REPLY])
        raise InstrumentError(f"the instrument answered {reply!r}" + (f" ({meaning})" if meaning else ""))
    return EXIT_OK


def cmd_sim(args: argparse.Namespace, con: Console) -> int:
    from .sim.__main__ import main as sim_main

    if args.port_given is not None:
        con.warning(f"--port {args.port_given} is ignored: 'vorel2 sim' starts an instrument of its own and "
                    "prints its device path")

    argv = ["--id", args.identifier] if args.identifier is not None else []
    if args.rate is not None:
        argv += ["--rate", str(args.rate)]
    if args.verbose:
        argv.append("--verbose")
    con.say("The simulated instrument answers on the device path below until Ctrl-C; "
            "in another terminal: vorel2 --port PATH info")
    return sim_main(argv)


def cmd_demo(args: argparse.Namespace, con: Console) -> int:
    from .demo import tour

    return tour(args.port, args.out, con)


# --- parser ------------------------------------------------------------------------------------


def _rate(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of bytes per second: {text!r}") from None
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"must be above 0 bytes per second: {text!r}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="Drive a two-sensor colour and luminance meter over a serial line.",
        epilog="Exit status: 0 success, 1 the instrument refused or a measurement failed, 2 usage, 3 no link.",
    )
    port_help = (f"serial device: a path, a bare node name (ttyUSB0), socket://host:port for a network link, "
                 f"or 'sim' for a simulated instrument (default: ${PORT_VARIABLE})")
    parser.add_argument("--port", help=port_help)
    parser.add_argument("-q", "--quiet", action="store_true", help="leave out the notes on what the tool is doing")
    parser.add_argument("--trace", action="store_true",
                        help="show every command sent and every reply received on standard error "
                             "(the logger vorel2.traffic)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")

    # --port may also follow the command; SUPPRESS keeps the value given before it.
    common = _Parser(add_help=False)
    common.add_argument("--port", default=argparse.SUPPRESS, help=port_help)
    common.add_argument("-q", "--quiet", action="store_true", default=argparse.SUPPRESS, help=argparse.SUPPRESS)
    common.add_argument("--trace", action="store_true", default=argparse.SUPPRESS, help=argparse.SUPPRESS)

    def command(name: str, run: Callable[[argparse.Namespace, Console], int], text: str,
                port: bool = True) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=text, description=text, parents=[common] if port else [])
        sub.set_defaults(run=run)
        return sub

    def table_or_json(sub: argparse.ArgumentParser) -> None:
        sub.add_argument("--format", choices=("table", "json"), default="table",
                         help="table (default), for people, or json, for programs")

    def output_files(sub: argparse.ArgumentParser, csv_text: str, plot_text: str) -> None:
        sub.add_argument("--csv", type=_output_file, metavar="FILE",
                         help=f"write {csv_text} to FILE (in a folder that exists)")
        sub.add_argument("--plot", type=_output_file, metavar="FILE.png",
                         help=f"draw {plot_text} into FILE.png (needs matplotlib)")

    highest = INT32[1]
    spot_modes = "; ".join(f"{mode} {output.MODE_NAMES[mode]}" for mode in SPOT_MODES)
    all_modes = "; ".join(f"{mode} {name}" for mode, name in output.MODE_NAMES.items())

    sub = command("ports", cmd_ports, "list the serial ports present", port=False)
    sub.add_argument("--probe", action="store_true",
                     help="try each one and show which answer as an instrument (up to 2 s a port)")

    sub = command("info", cmd_info, "identifier, library version and the instrument's settings")
    table_or_json(sub)

    sub = command("measure", cmd_measure, "a spot measurement, or a series of them")
    sub.add_argument("--both", action="store_true", help="measure with the inner and the outer sensor at once "
                     f"(measurement modes {', '.join(map(str, BOTH_SENSOR_MODES))})")
    sub.add_argument("--mode", type=_mode, help=f"select this measurement mode first, one with spot values: "
                     f"{spot_modes}; default: the mode the instrument is in")
    sub.add_argument("--repeat", type=_positive_int, default=1, metavar="N",
                     help=f"take N measurements, 1 to {highest} (default 1)")
    sub.add_argument("--interval", type=_seconds, default=1.0, metavar="S",
                     help="seconds from the start of one measurement of a series to the next, 0 or more (default 1)")
    sub.add_argument("--format", choices=output.FORMATS, default="table",
                     help="table (default), for people, or csv or json, for programs")

    sub = command("waveform", cmd_waveform, "capture a luminance (or colour) waveform with its flicker spectrum")
    sub.add_argument("--samples", type=_samples, default=4096,
                     help=f"number of samples, 1 to {_native.MAX_CAPTURE_SAMPLES} (default 4096); the chunked "
                          f"capture reads whole chunks of {_native.SAMPLES_PER_CHUNK}")
    widest = _native.CHUNKED_BASE_RATE // (2 * int(_native.FLICKER_SPECTRUM_MAX_FREQ))
    sub.add_argument("--step", type=_positive_int, default=1,
                     help=f"sample every STEP periods of the instrument's sampling clock "
                          f"({_native.SINGLE_REPLY_BASE_RATE} Hz, {_native.CHUNKED_BASE_RATE} Hz for the chunked "
                          f"capture), 1 to {highest} (default 1); above {widest} the spectrum no longer reaches "
                          f"{_native.FLICKER_SPECTRUM_MAX_FREQ:g} Hz")
    sub.add_argument("--xylv", action="store_true", help="a colour waveform: x, y, Lv and X, Y, Z per sample")
    output_files(sub, "the samples and the spectrum", "the waveform above its flicker spectrum")
    table_or_json(sub)

    sub = command("jeita", cmd_jeita, "measure JEITA flicker and its weighted spectrum")
    sub.add_argument("--resolution", type=_resolution, default=1.0, metavar="HZ",
                     help=f"frequency resolution in Hz, {_native.JEITA_MIN_RESOLUTION:g} to "
                          f"{_native.JEITA_MAX_RESOLUTION:g} (default 1; finer takes longer)")
    output_files(sub, "the weighted spectrum", "the weighted spectrum")
    table_or_json(sub)

    sub = command("set", cmd_set, "change a setting of the instrument")
    settings = sub.add_subparsers(dest="setting", metavar="SETTING", required=True)
    s = settings.add_parser("channel", help="select the measurement channel", parents=[common])
    s.add_argument("channel", type=_channel, help=f"channel number, 0 to {highest}")
    s = settings.add_parser("aux-channels", help=f"declare the auxiliary channels "
                            f"(up to {_native.MAX_AUXILIARY_CHANNELS})", parents=[common])
    s.add_argument("channels", type=_channel, nargs="*",
                   help=f"channel numbers, 0 to {highest}, up to {_native.MAX_AUXILIARY_CHANNELS} of them "
                        "(none: no auxiliary channels)")
    s = settings.add_parser("aux", help="switch the auxiliary channels on or off", parents=[common])
    s.add_argument("flag", type=_switch, help="on or off")
    s = settings.add_parser("mode", help="select the measurement mode", parents=[common])
    s.add_argument("mode", type=_mode, help=f"measurement mode, 0 to {MODE_LIMIT}: {all_modes}")
    s = settings.add_parser("sync", help="select the sync mode (the speed mode stays unless --speed)",
                            parents=[common])
    s.add_argument("sync_mode", type=_mode, metavar="MODE",
                   help=f"sync mode, 0 to {MODE_LIMIT}; modes 4 and 5 take a parameter")
    s.add_argument("parameter", nargs="?",
                   help="the parameter of sync modes 4 and 5, such as a frequency in Hz (at most 30 bytes)")
    s.add_argument("--speed", type=_mode, help=f"speed mode to set with it, 0 to {MODE_LIMIT} "
                   "(default: the one in force)")
    s = settings.add_parser("speed", help="select the speed mode (the sync mode stays)", parents=[common])
    s.add_argument("speed_mode", type=_mode, metavar="MODE", help=f"speed mode, 0 to {MODE_LIMIT}")
    s = settings.add_parser("sync-freq", help="set the sync frequency in Hz (and sync mode 4)", parents=[common])
    s.add_argument("frequency", help="frequency in Hz, above 0, such as 59.94 (at most 30 bytes)")
    s = settings.add_parser("average", help="number of readings averaged per measurement", parents=[common])
    s.add_argument("count", type=_positive_int, help=f"readings averaged, 1 to {highest}")
    settings.add_parser("zero", help="zero calibration (keep the sensor dark)", parents=[common])
    s = settings.add_parser("sensor", help="select the sensor", parents=[common])
    s.add_argument("sensor", type=_sensor, help="inner, outer, both (or 0, 1, 2)")

    sub = command("calibrate", cmd_calibrate, "calibrate a channel from reference and measured colours, or "
                  "put back the matrix a calibration that stopped half way replaced")
    sub.add_argument("--channel", type=_channel, help=f"the channel to calibrate, 0 to {highest}")
    sub.add_argument("--restore", type=_channel, metavar="CHANNEL",
                     help=f"put back the matrix kept before an incomplete calibration of CHANNEL, 0 to {highest}")
    sub.add_argument("--name", help=f"name to give the channel (at most {session.CALIBRATION_NAME_LIMIT} bytes; "
                                    "default: keep its name)")
    sub.add_argument("--target", metavar="FILE",
                     help="CSV of the reference colours, one a row: x, y, Lv (at least four; the fourth "
                          "fixes the scale, usually the white)")
    sub.add_argument("--measured", metavar="FILE",
                     help="CSV of the same colours as the channel measures them, in the same order")

    sub = command("raw", cmd_raw, "send one command (without its CR) and print the reply line")
    sub.add_argument("command", metavar="COMMAND",
                     help=f"the command without its CR, at most {RAW_COMMAND_LIMIT} bytes, such as STR,0")
    sub.add_argument("--timeout", type=_whole(0, RAW_TIMEOUT_LIMIT), default=5,
                     help=f"whole seconds to wait for the reply, 0 to {RAW_TIMEOUT_LIMIT} (default 5)")
    sub.add_argument("--size", type=_raw_size, default=4096,
                     help=f"longest reply shown, {RAW_SHORTEST_REPLY} to {RAW_REPLY_LIMIT} bytes (default 4096); "
                          "a longer one is truncated, with a warning")

    sub = command("sim", cmd_sim, "run the simulated instrument in the foreground, printing its device path",
                  port=False)
    sub.add_argument("--id", dest="identifier", metavar="TEXT", help="its identifier (default: the simulator's own)")
    sub.add_argument("--rate", type=_rate, metavar="BYTES_PER_S",
                     help="pace replies at this many bytes per second, above 0 (11520 is the real line; "
                          "default: each reply at once)")
    sub.add_argument("-v", "--verbose", action="store_true", help="show every command and reply")
    sub.add_argument("--port", default=argparse.SUPPRESS,
                     help="ignored, with a warning: sim starts an instrument of its own and prints its device path")

    sub = command("demo", cmd_demo, "a tour of the instrument's functions (default: the simulated instrument)")
    sub.add_argument("--out", type=_output_folder, default="out", metavar="DIR",
                     help="folder for the pictures and CSV files, made when missing (default out)")
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the tool with these arguments (default: the command line); return the exit status."""
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as exit_:  # --help, or a usage error the parser has already printed
        return exit_.code if isinstance(exit_.code, int) else EXIT_USAGE
    # The port given on the command line, else the one of the environment.
    args.port_given = args.port
    if args.port is None:
        args.port = os.environ.get(PORT_VARIABLE) or None
    con = Console(quiet=args.quiet)
    if args.trace:
        con.trace_traffic()
    if args.command is None:
        con.error("a command is needed: ports, info, measure, waveform, jeita, set, calibrate, raw, sim or demo "
                  f"(see '{PROG} --help')")
        return EXIT_USAGE
    try:
        with con.notices():
            status: int = args.run(args, con)
        return status
    except ToolError as failure:
        con.error(str(failure))
        return failure.status
    except Error as failure:  # one the command did not put in its own words
        tool_failure = failed("the command", failure)
        con.error(str(failure))
        return tool_failure.status
    except KeyboardInterrupt:
        con.error("interrupted")
        return INTERRUPTED
    except BrokenPipeError:
        # The reader of the output went away (| head): nothing more to say to it.
        with contextlib.suppress(OSError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_FAILED


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
