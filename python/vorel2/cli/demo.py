"""A tour of the instrument's functions, against the simulated instrument (or a real one).

    vorel2 demo [--port ttyUSB0] [--out DIR]

It connects, reads the settings, takes spot measurements in three ways, captures a luminance
waveform and a colour waveform with their flicker spectra, measures JEITA flicker, runs a short
test plan into an SQLite store (DIR/runs.sqlite) and writes its report (DIR/report.html), and (on
the simulated instrument only, since it writes the calibration memory) calibrates a channel and
shows the measurements before and after. Pictures and CSV files go to DIR (default out).
"""

from __future__ import annotations

import contextlib
import os
from collections.abc import Callable, Iterator, Sequence
from typing import IO, Any

from .. import _native, ports
from . import output, timing
from .connect import check_port, open_meter
from .settings import Settings, read_settings
from .console import Console
from .errors import EXIT_FAILED, EXIT_OK, ToolError, failed
from ..exceptions import Error, LinkError
from ..meter import Meter
from ..readings import Measurement

WAVEFORM_SAMPLES = 4096
COLOUR_SAMPLES = 1024
JEITA_RESOLUTION = 1.0
CALIBRATION_CHANNEL = 5
DEMO_PLAN = """
name = "Demo white point"

[[steps]]
name = "white"
mode = 0
limits = [
  { quantity = "Lv", min = 100, max = 140 },
  { target = { x = 0.3127, y = 0.3290 }, radius = 0.005 },
]

[[steps]]
name = "colour temperature"
mode = 1
limits = [{ quantity = "tcp", min = 6000, max = 7000 }, { quantity = "duv", min = -0.006, max = 0.006 }]

[[steps]]
name = "flicker"
measure = "waveform"
samples = 1024
limits = [{ quantity = "flicker.percent", max = 25 }, { quantity = "peak_level", max = -20 }]
"""
"""A short plan for the tour: the simulated display's white, its colour temperature and flicker."""


class Tour:
    def __init__(self, con: Console, out_dir: str) -> None:
        self.con = con
        self.out_dir = out_dir
        self.failures: list[str] = []
        self.plots = True

    def print(self, text: str = "") -> None:
        self.con.out.write(text + "\n")
        self.con.out.flush()

    def heading(self, text: str) -> None:
        self.print()
        self.print(f"== {text}")

    def indented(self, text: str) -> None:
        for line in text.rstrip("\n").split("\n"):
            self.print("   " + line)

    @contextlib.contextmanager
    def step(self, what: str) -> Iterator[None]:
        """One part of the tour (`what`: "the JEITA measurement"): a failure is reported and the
        tour goes on, unless the line to the instrument is gone."""
        try:
            yield
        except LinkError:
            raise
        except (ToolError, Error) as failure:
            tool_failure = failure if isinstance(failure, ToolError) else failed(what, failure)
            self.print(f"   FAILED: {tool_failure}")
            # The meter's failures come with `what` in their words already.
            self.failures.append(f"{what}: {tool_failure}" if failure is tool_failure else str(tool_failure))

    def path(self, name: str) -> str:
        return os.path.join(self.out_dir, name)

    # --- the parts ---------------------------------------------------------------------------

    def settings(self, meter: Meter) -> Settings:
        self.heading("The instrument and its settings")
        settings = read_settings(meter)
        self.indented(output.render_fields(settings.fields()))
        return settings

    def spot(self, meter: Meter) -> None:
        self.heading("Spot measurements")
        for mode, text in ((0, "chromaticity x, y and luminance Lv; X, Y, Z follow from them"),
                           (1, "X, Y, Z with the colour temperature Tcp, Duv and u'v' as the instrument "
                               "reports them, and R, G, B (CIE 1931 RGB) computed on the host")):
            with self.step(f"the measurement in mode {mode}"):
                self.print(f"Measurement mode {mode}: {text} ...")
                meter.mode = mode
                self._table([meter.measure()], mode)
        with self.step("the measurement with both sensors"):
            self.print("Both sensors in one exchange (inner and outer), in mode 0 ...")
            meter.mode = 0
            self._table(meter.measure_both(), 0)

    def _table(self, ms: Sequence[Measurement], mode: int) -> None:
        writer = output.MeasurementWriter(_Indented(self), "table", output.mode_quantities(mode), series=False)
        for m in ms:
            writer.write(output.MeasurementRow(1, 0.0, m, mode, m.sensor or ""))
        writer.close()

    def waveforms(self, meter: Meter) -> None:
        self.heading("Waveforms and flicker")
        with self.step("the luminance waveform capture"):
            estimate, limit = timing.waveform_time(WAVEFORM_SAMPLES, 1)
            self.print(f"Capturing {WAVEFORM_SAMPLES} luminance samples at the instrument's full sampling rate "
                       f"(about {output.duration(estimate)}, at most {output.duration(limit)}) ...")
            with self.con.progress("waveform", "sample", WAVEFORM_SAMPLES) as progress:
                wave = meter.waveform(WAVEFORM_SAMPLES, 1, progress=progress)
            self.indented(output.render_fields(output.waveform_summary(wave)))
            self.print("   A flicker level compares the ripple at one frequency with the mean luminance: a sine "
                       "ripple of amplitude A on a mean D is 20 log10(A/D) - 3 dB, so a 10 % ripple is -23 dB; "
                       "more negative means less flicker.")
            self.print("   The figures below the peak judge the whole waveform as lighting and display work "
                       "does: percent flicker and flicker index (IES), the IEEE 1789-2015 risk class of the "
                       "fundamental, the stroboscopic visibility SVM (CIE TN 006), PstLM (IEC TR 61547-1; it "
                       "needs 30 s of waveform) and the JEITA value of this capture.")
            for warning in wave.warnings:
                self.print(f"   Warning: {warning}")
            self._write_csv("waveform.csv", lambda f: wave.to_csv(f))
            self._write_csv("waveform.spectrum.csv", lambda f: wave.spectrum_csv(f))
            self._plot("waveform.png", lambda path: _plots().plot_waveform(
                wave, path, title=f"{len(wave)} samples at {wave.sample_rate:.1f} Hz"))
            figures = wave.flicker
            if figures is not None:
                self._plot("ieee1789.png", lambda path: _plots().plot_ieee1789(
                    figures, path, title=f"IEEE 1789-2015: the simulated display, {len(wave)} samples"))
        with self.step("the colour waveform capture"):
            estimate, limit = timing.waveform_time(COLOUR_SAMPLES, 1, xylv=True)
            self.print(f"Capturing {COLOUR_SAMPLES} colour samples (X, Y, Z each; about {output.duration(estimate)}, "
                       f"at most {output.duration(limit)}) ...")
            with self.con.progress("colour waveform", "sample", COLOUR_SAMPLES) as progress:
                colour = meter.colour_waveform(COLOUR_SAMPLES, 1, progress=progress)
            self.indented(output.render_fields(output.waveform_summary(colour)))
            self._plot("colour-waveform.png", lambda path: _plots().plot_waveform(
                colour, path, title=f"{len(colour)} samples at {colour.sample_rate:.1f} Hz"))

    def jeita(self, meter: Meter) -> None:
        self.heading("JEITA flicker")
        with self.step("the JEITA measurement"):
            estimate, limit = timing.jeita_time(JEITA_RESOLUTION)
            self.print(f"Measuring JEITA flicker at a resolution of {JEITA_RESOLUTION:g} Hz (about "
                       f"{output.duration(estimate)}, at most {output.duration(limit)}) ...")
            with self.con.progress("JEITA", "block", timing.jeita_blocks(JEITA_RESOLUTION)) as progress:
                result = meter.jeita(JEITA_RESOLUTION, progress=progress)
            self.indented(output.render_fields(output.jeita_summary(result)))
            self.print("   The JEITA value is the strongest flicker level after the JEITA weighting of the "
                       "eye's sensitivity (up to 65 Hz), in dB: more negative means less visible flicker.")
            self._write_csv("jeita.csv", lambda f: result.to_csv(f))
            self._plot("jeita.png", lambda path: _plots().plot_jeita(result, path))

    def plan(self, meter: Meter) -> None:
        from ..runs import report
        from ..runs.execute import Unheard, describe, run_plan
        from ..runs.plan import parse
        from ..store import Store

        self.heading("A test plan into a results store, and its report")
        with self.step("the test plan"), _store_failures():
            plan = parse(DEMO_PLAN, "the tour's plan")
            db = self.path("runs.sqlite")
            self.print(f"Running the plan {plan.name!r} ({len(plan.steps)} steps, each with limits) and "
                       f"keeping it in the SQLite store {db} ...")
            with Store(db) as store:
                with store.run(Unheard(meter), unit="DEMO-1", station="demo", plan=plan.name) as run:
                    run_plan(meter, plan, run, lambda prompt: None, lambda outcome: self.indented(describe(outcome)))
                self.print(f"   Run {run.id}: {run.status}")
                page = self.path("report.html")
                report.write(store, run.id, page)
            self.print(f"   Its report, one page that needs no network: {page} "
                       f"(again: vorel2 report {run.id[:8]} --db {db})")

    def calibration(self, meter: Meter) -> None:
        self.heading("Calibration of a channel")
        if meter.simulator is None:
            self.print("Left out on an instrument the tour did not start itself: a calibration writes the "
                       "channel's calibration memory.")
            return
        with self.step(f"the calibration of channel {CALIBRATION_CHANNEL}"):
            calibrate_simulated(self, meter)

    # --- files --------------------------------------------------------------------------------

    def _write_csv(self, name: str, write: Callable[[IO[str]], object]) -> None:
        path = self.path(name)
        try:
            with open(path, "w", newline="", encoding="utf-8") as file:
                write(file)
        except OSError as exc:
            raise ToolError(f"cannot write {path}: {exc.strerror or exc}") from None
        self.print(f"   wrote {path}")

    def _plot(self, name: str, draw: Callable[[str], None]) -> None:
        if not self.plots:
            return
        from .plots import MatplotlibMissing

        path = self.path(name)
        try:
            draw(path)
        except MatplotlibMissing as missing:
            self.print(f"   no pictures: {missing}")
            self.plots = False
            return
        except OSError as exc:
            raise ToolError(f"cannot write {path}: {exc.strerror or exc}") from None
        self.print(f"   drew {path}")


class _Indented:
    """A text stream that indents what the tour's tables write."""

    def __init__(self, tour: Tour) -> None:
        self.tour = tour
        self.pending = ""

    def write(self, text: str) -> int:
        self.pending += text
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            self.tour.print("   " + line)
        return len(text)

    def flush(self) -> None:
        pass


@contextlib.contextmanager
def _store_failures() -> Iterator[None]:
    """A store that cannot be written is a failed part of the tour, said in a line."""
    from ..store import StoreError

    try:
        yield
    except StoreError as failure:
        raise ToolError(str(failure)) from None


def _plots() -> Any:
    from . import plots

    return plots


CALIBRATION_COLOURS = [
    ("red", (0.6400, 0.3300, 21.26)),
    ("green", (0.3000, 0.6000, 71.52)),
    ("blue", (0.1500, 0.0600, 7.22)),
    ("white", (0.3127, 0.3290, 100.0)),
]
"""Four colours of a display with their true x, y and Lv, as a reference meter gives them; the
fourth fixes the scale of the calibration."""
OFF_MATRIX = [[1.03, 0.02, 0.0], [0.0, 0.96, 0.01], [0.0, 0.02, 1.05]]
"""What the simulated channel's calibration matrix is before the tour calibrates it."""


def _measure_colours(meter: Meter) -> list[tuple[float, float, float]]:
    values = []
    for name, colour in CALIBRATION_COLOURS:
        meter.simulator.configure(shown_colour=colour)
        m = meter.measure()
        if m.x is None or m.y is None or m.Lv is None:
            raise ToolError(f"measuring the {name}: the measurement has no x, y and Lv (mode {m.mode})")
        values.append((m.x, m.y, m.Lv))
    return values


def _colour_table(tour: Tour, measured: list[tuple[float, float, float]]) -> None:
    rows = []
    for (name, (rx, ry, rlv)), (x, y, lv) in zip(CALIBRATION_COLOURS, measured):
        rows.append([name, f"{rx:.4f}", f"{ry:.4f}", f"{rlv:.2f}", f"{x:.4f}", f"{y:.4f}", f"{lv:.2f}",
                     f"{round((lv - rlv) / rlv * 100, 2) + 0.0:+.2f} %"])
    tour.indented(output.render_table(
        ["colour", "x true", "y true", "Lv true", "x read", "y read", "Lv read", "Lv off by"], rows))


def calibrate_simulated(tour: Tour, meter: Meter) -> None:
    """Show four colours to a simulated channel whose readings are off, measure them, calibrate
    the channel with the true values and measure them again."""
    channel = CALIBRATION_CHANNEL
    meter.simulator.configure(calibration_memory={
        channel: {3 * r + c: f"{OFF_MATRIX[r][c]:.6e}" for r in range(3) for c in range(3)}})
    tour.print(f"Channel {channel} of the simulated instrument reads a few per cent off. Four colours of a "
               "display are put in front of it, whose true values a reference meter gave; this is how "
               "the channel reads them:")
    meter.channel = channel
    meter.mode = 0
    before = _measure_colours(meter)
    _colour_table(tour, before)
    estimate, limit = timing.CALIBRATION_TIME
    tour.print(f"Calibrating channel {channel} with the true values and these readings: reads its matrix, "
               f"computes the new one and writes it (about {output.duration(estimate)}, "
               f"at most {output.duration(limit)}) ...")
    with tour.con.progress("calibration", "command") as progress:
        meter.calibrate(channel, targets=[colour for _, colour in CALIBRATION_COLOURS], measured=before,
                        name="Demo panel", progress=progress)
    tour.print("The same colours measured again: the white exactly, the others to a fraction of a per cent:")
    _colour_table(tour, _measure_colours(meter))
    with contextlib.suppress(Error):
        tour.print(f"   the channel is now named {meter.channel.name!r}")


def tour(port: str | None, out_dir: str, con: Console) -> int:
    """The whole tour; the exit status is 1 when a part of it failed."""
    port = port or ports.SIM_PORT
    check_port(port)  # a port that cannot work is refused before the tour begins
    os.makedirs(out_dir, exist_ok=True)
    t = Tour(con, out_dir)
    t.print("A tour of the colour and luminance meter: settings, spot measurements, waveforms with their "
            "flicker spectra, JEITA flicker, a test plan with its report and a calibration.")
    if ports.scheme(port) == ports.SIM_SCHEME:
        t.print("It runs against the simulated instrument, which plays a display on a pseudo-terminal; "
                "use --port ttyUSB0 for a real one.")
    with open_meter(port, t.print) as meter:
        try:
            identifier = meter.identifier
        except Error:
            identifier = "(no identifier)"
        t.print(f"Connected to {meter.path}: {identifier}, library version {_native.LIBRARY_VERSION}")
        settings = t.settings(meter)
        t.spot(meter)
        t.waveforms(meter)
        t.jeita(meter)
        t.plan(meter)
        t.calibration(meter)
        # Leave the instrument on the channel and in the mode it was found in.
        with contextlib.suppress(Error):
            if settings.channel is not None:
                meter.channel = settings.channel
            if settings.measurement_mode is not None:
                meter.mode = settings.measurement_mode
    t.print()
    if t.failures:
        t.print(f"The tour ended with {len(t.failures)} failed part(s):")
        for failure in t.failures:
            t.print(f"  - {failure}")
        return EXIT_FAILED
    if t.plots:
        t.print(f"Done. The pictures and CSV files are in {out_dir}.")
    else:
        t.print(f"Done. The CSV files are in {out_dir}; no pictures were drawn (matplotlib is missing).")
    return EXIT_OK

