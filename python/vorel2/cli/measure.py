"""The measuring commands: `vorel2 measure` (spot measurements, one or a series),
`vorel2 waveform` (a capture with its flicker spectrum) and `vorel2 jeita`."""

from __future__ import annotations

import argparse
import math
import time
from collections.abc import Callable, Sequence
from typing import IO, Any

from .. import _native
from ..exceptions import BadReply, Error, NoReply, Refused, status_text
from ..meter import Meter
from ..readings import Jeita, Measurement
from . import files, output, timing
from .connect import open_meter
from .console import Console
from .errors import EXIT_OK, InstrumentError, UsageError, answered, failed, reason

SPOT_MODES = (_native.MODE_XYLV, _native.MODE_TCP, _native.MODE_FLICKER, _native.MODE_XYZ, _native.MODE_JEITA)
"""The measurement modes whose spot measurement reports values."""
BOTH_SENSOR_MODES = (_native.MODE_XYLV, _native.MODE_TCP, _native.MODE_XYZ)
"""The measurement modes of a spot measurement with both sensors."""
JEITA_FULL_WEIGHT_HZ = 20.0
"""Up to this frequency the JEITA weighting is 0 dB (within 0.01 dB), the eye at its most
sensitive to flicker; above it the weighting falls, to -54 dB at 65 Hz."""


def _set_mode(meter: Meter, mode: int) -> None:
    try:
        meter.mode = mode
    except Refused as refusal:
        raise InstrumentError(f"the instrument refused measurement mode {mode}{answered(refusal)}") from None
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
    with open_meter(args.port, con.say) as meter:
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
                    f"(each measurement waits up to {timing.MEASURE_TIME_LIMIT} s for the instrument) ...")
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


def _check_outputs(args: argparse.Namespace, spectrum_beside: bool = False) -> None:
    """Before a long capture, before the instrument is touched: plots need matplotlib, Parquet
    needs pyarrow, and no file of another kind is replaced without --force (nor the spectrum's
    table written beside a waveform's CSV)."""
    if getattr(args, "plot", None) or getattr(args, "chart", None):
        from .plots import require_matplotlib

        require_matplotlib()
    targets: list[tuple[str, dict[str, str]]] = []
    if getattr(args, "plot", None):
        targets.append((args.plot, files.PICTURES))
    if getattr(args, "chart", None):
        targets.append((args.chart, files.PICTURES))
    data = getattr(args, "csv", None)
    if data:
        targets.append((data, files.DATA))
        kind = files.kind_of(data, files.DATA)
        if kind == "parquet":
            try:
                import pyarrow  # type: ignore[import-untyped,import-not-found,unused-ignore]  # noqa: F401
            except ImportError:
                raise UsageError(f"writing {data} needs pyarrow: pip install pyarrow") from None
        if kind == "csv" and spectrum_beside:
            beside = output.spectrum_path(data)
            try:
                files.writable(beside)
            except argparse.ArgumentTypeError as exc:
                raise UsageError(str(exc)) from None
            targets.append((beside, files.DATA))
    for path, kinds in targets:
        why = files.check_replace(path, kinds, getattr(args, "force", False))
        if why:
            raise UsageError(why)


def _write_data(con: Console, path: str, result: Any) -> None:
    """A result into `path` in the format its extension names: CSV (a waveform's spectrum in a
    second table beside it), JSON (the result's dictionary) or Parquet."""
    kind = files.kind_of(path, files.DATA)
    if kind == "json":
        _write_file(con, path, lambda file: output.write_json(file, _json_ready(result.to_dict())))
    elif kind == "parquet":
        try:
            result.to_parquet(path)
        except OSError as exc:
            raise UsageError(f"cannot write {path}: {exc.strerror or exc}") from None
        con.say(f"Wrote {path}")
    else:
        _write_file(con, path, lambda file: result.to_csv(file))
        if hasattr(result, "spectrum_csv"):
            _write_file(con, output.spectrum_path(path), lambda file: result.spectrum_csv(file))


def _json_ready(value: Any) -> Any:
    """JSON has no NaN: null in its place."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: _json_ready(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_json_ready(item) for item in value]
    return value


def _write_file(con: Console, path: str, write: Callable[[IO[str]], object]) -> None:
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
    """What may mislead in a capture: samples missing, and the library's warnings on the
    spectrum and the figures (a Nyquist frequency below the flicker band, a strong component
    close under it where faster flicker lands folded back, a modulation the peak does not
    account for), with the step that helps where a smaller one does."""
    warnings = []
    if len(wave) < samples:
        warnings.append(f"{len(wave)} of the {samples} samples asked for came" + (
            f": the chunked capture reads whole chunks of {_native.SAMPLES_PER_CHUNK} samples"
            if samples % _native.SAMPLES_PER_CHUNK else ""))
    rate = wave.sample_rate
    band = _native.FLICKER_SPECTRUM_MAX_FREQ
    for warning in wave.warnings:
        if math.isfinite(rate) and rate / 2 < band and warning.endswith("lower frequency"):
            widest = int(round(rate * step) // (2 * band))
            warning += f"; --step {max(widest, 1)} or less covers the band"
        elif "folded back" in warning:
            warning += f" (step {step}: a smaller --step)"
        warnings.append(warning)
    return warnings


def _own_note(wave: output.AnyWaveform) -> str:
    """The capture's note without the warnings, which are shown as warnings."""
    note = wave.note
    for warning in wave.warnings:
        note = note.replace(warning, "")
    return "; ".join(part for part in note.split("; ") if part.strip())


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
    _check_outputs(args, spectrum_beside=True)
    with open_meter(args.port, con.say) as meter:
        estimate, limit = timing.waveform_time(args.samples, args.step, args.xylv)
        kind = "colour (X, Y, Z)" if args.xylv else "luminance"
        con.say(f"Capturing a {kind} waveform of {args.samples} samples, step {args.step}: "
                f"about {output.duration(estimate)}, at most {output.duration(limit)} if the instrument stops answering ...")
        wave: output.AnyWaveform
        try:
            with con.progress("waveform", "sample", args.samples) as progress:
                if args.xylv:
                    wave = meter.colour_waveform(args.samples, args.step, progress=progress, window=args.window)
                else:
                    wave = meter.waveform(args.samples, args.step, progress=progress, window=args.window)
        except Error as failure:
            raise failed("the waveform capture", failure) from None
    if _own_note(wave):
        con.note(_own_note(wave))
    for warning in _waveform_warnings(wave, args.samples, args.step):
        con.warning(warning)
    write_waveform(con, args, wave, f"{len(wave)} samples at {wave.sample_rate:.1f} Hz, step {args.step}")
    return EXIT_OK


def write_waveform(con: Console, args: argparse.Namespace, wave: output.AnyWaveform, title: str) -> None:
    """A waveform's statistics, spectrum peak and flicker figures in the chosen format, and the
    files asked for: the samples (--csv), the picture (--plot), the IEEE 1789 chart (--chart)."""
    if args.format == "json":
        output.write_json(con.out, output.waveform_document(wave))
    elif args.format == "csv":
        if wave.flicker is None:
            raise UsageError(f"no flicker figures to write as CSV: {_own_note(wave) or 'none computed'}")
        output.flicker_csv(con.out, wave.flicker)
    else:
        con.out.write(output.render_fields(output.waveform_summary(wave)))
    if args.csv:
        _write_data(con, args.csv, wave)
    if args.plot:
        from .plots import plot_waveform

        _draw(con, args.plot, lambda path: plot_waveform(wave, path, title=title))
    if args.chart:
        from .plots import plot_ieee1789

        figures = wave.flicker
        if figures is None:
            raise UsageError(f"no flicker figures to place on the IEEE 1789 chart: {_own_note(wave) or 'none'}")
        _draw(con, args.chart, lambda path: plot_ieee1789(figures, path, title=f"IEEE 1789-2015: {title}"))


def cmd_jeita(args: argparse.Namespace, con: Console) -> int:
    _check_outputs(args)
    with open_meter(args.port, con.say) as meter:
        estimate, limit = timing.jeita_time(args.resolution)
        blocks = timing.jeita_blocks(args.resolution)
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
        _write_data(con, args.csv, result)
    if args.plot:
        from .plots import plot_jeita

        _draw(con, args.plot, lambda path: plot_jeita(result, path))
    return EXIT_OK

