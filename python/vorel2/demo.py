"""A tour of the instrument's functions, against the simulated instrument (or a real one).

    vorel2 demo [--port ttyUSB0] [--out DIR]      (also: python -m vorel2.demo)

It connects, reads the settings, takes spot measurements in three ways, captures a luminance
waveform and a colour waveform with their flicker spectra, measures JEITA flicker, and (on the
simulated instrument only, since it writes the calibration memory) calibrates a channel and
shows the measurements before and after. Pictures and CSV files go to DIR (default out).
"""

from __future__ import annotations

import contextlib
import os
import sys
from collections.abc import Iterator, Sequence
from typing import Any

from pyVOREL2_cpp import ktVorel2

from . import output, ports, results, session
from .errors import EXIT_FAILED, EXIT_OK, ToolError

from .console import Console

WAVEFORM_SAMPLES = 4096
COLOUR_SAMPLES = 1024
JEITA_RESOLUTION = 1.0
CALIBRATION_CHANNEL = 5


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
        """One part of the tour: a failure is reported and the tour goes on."""
        try:
            yield
        except ToolError as failure:
            self.print(f"   FAILED: {failure}")
            self.failures.append(f"{what}: {failure}")

    def path(self, name: str) -> str:
        return os.path.join(self.out_dir, name)

    # --- the parts ---------------------------------------------------------------------------

    def settings(self, dev: ktVorel2) -> session.Settings:
        self.heading("The instrument and its settings")
        settings = session.read_settings(dev)
        self.indented(output.render_fields(settings.fields()))
        return settings

    def spot(self, dev: ktVorel2) -> None:
        self.heading("Spot measurements")
        for mode, text in ((0, "chromaticity x, y and luminance Lv; X, Y, Z follow from them"),
                           (1, "X, Y, Z with the colour temperature Tcp, Duv and u'v' as the instrument "
                               "reports them, and R, G, B (CIE 1931 RGB) computed on the host")):
            with self.step(f"measurement in mode {mode}"):
                self.print(f"Measurement mode {mode}: {text} ...")
                if not dev.SetMeasureMode(mode):
                    raise ToolError(f"the instrument refused measurement mode {mode}")
                m = results.measurement(dev.Measure(), mode=mode)
                self._table([m], mode)
                if not m.ok:
                    raise ToolError(session.describe_failure(m))
        with self.step("measurement with both sensors"):
            self.print("Both sensors in one exchange (inner and outer), in mode 0 ...")
            if not dev.SetMeasureMode(0):
                raise ToolError("the instrument refused measurement mode 0")
            both = dev.MeasureBoth()
            pair = [results.measurement(getattr(both, sensor), dt=both.dt, sensor=sensor, mode=0)
                    for sensor in ("inner", "outer")]
            self._table(pair, 0)
            if not all(m.ok for m in pair):
                raise ToolError(session.describe_failure(pair[0]))

    def _table(self, ms: Sequence[results.Measurement], mode: int) -> None:
        writer = output.MeasurementWriter(_Indented(self), "table", output.mode_quantities(mode), series=False)
        for m in ms:
            writer.write(m)
        writer.close()

    def waveforms(self, dev: ktVorel2) -> None:
        self.heading("Waveforms and flicker")
        with self.step("luminance waveform"):
            estimate, limit = session.waveform_time(WAVEFORM_SAMPLES, 1)
            self.print(f"Capturing {WAVEFORM_SAMPLES} luminance samples at the instrument's full sampling rate "
                       f"(about {output.duration(estimate)}, at most {output.duration(limit)}) ...")
            wave = session.capture_waveform(dev, WAVEFORM_SAMPLES, 1)
            self.indented(output.render_fields(output.waveform_summary(wave)))
            self.print("   A flicker level compares the ripple at one frequency with the mean luminance: a sine "
                       "ripple of amplitude A on a mean D is 20 log10(A/D) - 3 dB, so a 10 % ripple is -23 dB; "
                       "more negative means less flicker.")
            self._write_csv("waveform.csv", lambda f: output.waveform_csv(f, wave))
            self._plot("waveform.png", lambda path: _plots().plot_waveform(
                wave, path, title=f"{len(wave.time)} samples at {wave.sample_rate:.1f} Hz"))
        with self.step("colour waveform"):
            estimate, limit = session.waveform_time(COLOUR_SAMPLES, 1, xylv=True)
            self.print(f"Capturing {COLOUR_SAMPLES} colour samples (X, Y, Z each; about {output.duration(estimate)}, "
                       f"at most {output.duration(limit)}) ...")
            colour = session.capture_waveform(dev, COLOUR_SAMPLES, 1, xylv=True)
            self.indented(output.render_fields(output.waveform_summary(colour)))
            self._plot("colour-waveform.png", lambda path: _plots().plot_waveform(
                colour, path, title=f"{len(colour.time)} samples at {colour.sample_rate:.1f} Hz"))

    def jeita(self, dev: ktVorel2) -> None:
        self.heading("JEITA flicker")
        with self.step("JEITA measurement"):
            estimate, limit = session.jeita_time(JEITA_RESOLUTION)
            self.print(f"Measuring JEITA flicker at a resolution of {JEITA_RESOLUTION:g} Hz (about "
                       f"{output.duration(estimate)}, at most {output.duration(limit)}) ...")
            spectrum = session.measure_jeita(dev, JEITA_RESOLUTION)
            self.indented(output.render_fields(output.jeita_summary(spectrum)))
            self.print("   The JEITA value is the strongest flicker level after the JEITA weighting of the "
                       "eye's sensitivity (up to 65 Hz), in dB: more negative means less visible flicker.")
            self._write_csv("jeita.csv", lambda f: output.jeita_csv(f, spectrum))
            self._plot("jeita.png", lambda path: _plots().plot_jeita(spectrum, path))

    def calibration(self, link: session.Session) -> None:
        self.heading("Calibration of a channel")
        if link.sim is None:
            self.print("Left out on an instrument the tour did not start itself: a calibration writes the "
                       "channel's calibration memory.")
            return
        with self.step("calibration"):
            calibrate_simulated(self, link)

    # --- files --------------------------------------------------------------------------------

    def _write_csv(self, name: str, write: Any) -> None:
        path = self.path(name)
        with open(path, "w", newline="", encoding="utf-8") as file:
            write(file)
        self.print(f"   wrote {path}")

    def _plot(self, name: str, draw: Any) -> None:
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


def _measure_colours(link: session.Session) -> list[tuple[float, float, float]]:
    values = []
    for name, colour in CALIBRATION_COLOURS:
        link.sim.configure(shown_colour=colour)
        m = results.measurement(link.dev.Measure())
        if not m.ok:
            raise ToolError(f"measuring the {name}: {session.describe_failure(m)}")
        values.append((m.values["x"], m.values["y"], m.values["Lv"]))
    return values


def _colour_table(tour: Tour, measured: list[tuple[float, float, float]]) -> None:
    rows = []
    for (name, (rx, ry, rlv)), (x, y, lv) in zip(CALIBRATION_COLOURS, measured):
        rows.append([name, f"{rx:.4f}", f"{ry:.4f}", f"{rlv:.2f}", f"{x:.4f}", f"{y:.4f}", f"{lv:.2f}",
                     f"{round((lv - rlv) / rlv * 100, 2) + 0.0:+.2f} %"])
    tour.indented(output.render_table(
        ["colour", "x true", "y true", "Lv true", "x read", "y read", "Lv read", "Lv off by"], rows))


def calibrate_simulated(tour: Tour, link: session.Session) -> None:
    """Show four colours to a simulated channel whose readings are off, measure them, calibrate
    the channel with the true values and measure them again."""
    channel = CALIBRATION_CHANNEL
    link.sim.configure(calibration_memory={
        channel: {3 * r + c: f"{OFF_MATRIX[r][c]:.6e}" for r in range(3) for c in range(3)}})
    tour.print(f"Channel {channel} of the simulated instrument reads a few per cent off. Four colours of a "
               "display are put in front of it, whose true values a reference meter gave; this is how "
               "the channel reads them:")
    dev = link.dev
    if not (dev.SetChannel(channel) and dev.SetMeasureMode(0)):
        raise ToolError(f"the instrument refused channel {channel} or measurement mode 0")
    before = _measure_colours(link)
    _colour_table(tour, before)
    estimate, limit = session.CALIBRATION_TIME
    tour.print(f"Calibrating channel {channel} with the true values and these readings: reads its matrix, "
               f"computes the new one and writes it (about {output.duration(estimate)}, "
               f"at most {output.duration(limit)}) ...")
    session.calibrate(dev, channel, "Demo panel", [colour for _, colour in CALIBRATION_COLOURS], before)
    tour.print("The same colours measured again: the white exactly, the others to a fraction of a per cent:")
    _colour_table(tour, _measure_colours(link))
    ok, _, name = dev.GetCurrentChannel()
    if ok:
        tour.print(f"   the channel is now named {name!r}")


def tour(port: str | None, out_dir: str, con: Console) -> int:
    """The whole tour; the exit status is 1 when a part of it failed."""
    port = port or ports.SIM_PORT
    os.makedirs(out_dir, exist_ok=True)
    t = Tour(con, out_dir)
    t.print("A tour of the colour and luminance meter: settings, spot measurements, waveforms with their "
            "flicker spectra, JEITA flicker and a calibration.")
    if port == ports.SIM_PORT:
        t.print("It runs against the simulated instrument, which plays a display on a pseudo-terminal; "
                "use --port ttyUSB0 for a real one.")
    with session.open_session(port, t.print) as link:
        dev = link.dev
        ok, identifier = dev.GetDeviceID()
        t.print(f"Connected to {link.path}: {identifier if ok else '(no identifier)'}, "
                f"library version {dev.GetLibVer()}")
        settings = t.settings(dev)
        t.spot(dev)
        t.waveforms(dev)
        t.jeita(dev)
        t.calibration(link)
        # Leave the instrument on the channel and in the mode it was found in.
        if settings.channel is not None:
            dev.SetChannel(settings.channel)
        if settings.measurement_mode is not None:
            dev.SetMeasureMode(settings.measurement_mode)
    t.print()
    if t.failures:
        t.print(f"The tour ended with {len(t.failures)} failed part(s):")
        for failure in t.failures:
            t.print(f"  - {failure}")
        return EXIT_FAILED
    t.print(f"Done. The pictures and CSV files are in {out_dir}.")
    return EXIT_OK


def main(argv: Sequence[str] | None = None) -> int:
    """`python -m vorel2.demo`: the same as `vorel2 demo`."""
    from .cli import main as cli_main  # the tool's entry point, only when run on its own

    return cli_main(["demo", *(sys.argv[1:] if argv is None else argv)])


if __name__ == "__main__":
    sys.exit(main())
