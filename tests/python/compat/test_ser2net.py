"""The instrument reached through ser2net, the serial server that a small computer next to the
display would run: every operation through "socket://localhost:<port>" gives what it gives
straight on the serial line.

ser2net (Debian's package, 4.x) serves a simulated instrument's pseudo-terminal in raw mode
(the fixture `served`, in conftest.py).
"""

from __future__ import annotations

import re
from collections.abc import Callable

import pytest

from conftest import Served
from pyVOREL2_cpp import JEITAResult, ktVorel2
from support import lv_record, xy_record
from vorel2.sim import InstrumentModel, SimulatedInstrument

# ---------------------------------------------------------------------------
# Operations, each giving plain values to compare

MEASURED_FIELDS = ["bRet", "ErrorCode", "x", "y", "Lv", "X", "Y", "Z", "tcp", "duv", "ud", "vd", "R", "G", "B"]
CHANNEL = 3
# The channel's matrix is off, so that the calibration has something to correct.
OFF = [[1.06, 0.03, -0.02], [-0.01, 0.96, 0.02], [0.02, -0.04, 1.09]]
REFERENCES = [(0.6400, 0.3300, 21.26), (0.3000, 0.6000, 71.52), (0.1500, 0.0600, 7.22), (0.3127, 0.3290, 120.0)]
TIME_TEXT = re.compile(r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}")

Operation = Callable[[ktVorel2, SimulatedInstrument], object]


def identify(dev: ktVorel2, sim: SimulatedInstrument) -> object:
    return dev.GetDeviceID()


def spot(mode: int) -> Operation:
    def run(dev: ktVorel2, sim: SimulatedInstrument) -> object:
        assert dev.SetMeasureMode(mode)
        record = dev.Measure()
        assert record.bRet, record.ErrorCode
        return {name: getattr(record, name) for name in MEASURED_FIELDS}

    return run


def lv_waveform(instrument_mode: int, samples: int) -> Operation:
    """A luminance waveform; in instrument mode 11 captured in chunks of 64, else in one reply."""

    def run(dev: ktVorel2, sim: SimulatedInstrument) -> object:
        sim.configure(measure_mode=instrument_mode)
        record = lv_record(samples, samples)
        assert dev.MeasureWaveForm(samples, 1, record), record.ErrorCode
        assert record.lvLen == samples
        return (
            [(d.time, d.Lv, d.weightedLv) for d in record.LvDatas[: record.lvLen]],
            [(d.freq, d.flicker) for d in record.FlickerDatas[: record.flickerLen]],
            (record.Lv_max, record.Lv_min, record.Lv_ave, record.flicker_max, record.freq),
        )

    return run


def colour_waveform(dev: ktVorel2, sim: SimulatedInstrument) -> object:
    record = xy_record(256, 256)
    assert dev.MeasureWaveformWithxyLv(256, 1, record), record.ErrorCode
    return (
        [(s.time, s.x, s.y, s.Lv, s.X, s.Y, s.Z) for s in record.Samples[: record.sampleLen]],
        [(d.freq, d.flicker) for d in record.FlickerDatas[: record.flickerLen]],
    )


def jeita(dev: ktVorel2, sim: SimulatedInstrument) -> object:
    result = JEITAResult()
    # 1 Hz: 1024 samples in 16 blocks.
    assert dev.MeasureJEITAByFreqResolution(1.0, result), result.ErrorCode
    return result.JEITA, result.FreqStart, result.FreqStop, result.FreqInterval, list(result.FreqResult)


def calibration(dev: ktVorel2, sim: SimulatedInstrument) -> object:
    sim.configure(calibration_memory={CHANNEL: {item: f"{v:.6e}" for item, v in enumerate(sum(OFF, []))}})
    assert dev.SetChannel(CHANNEL)
    assert dev.SetMeasureMode(0)

    def measure_all() -> list[tuple[float, float, float]]:
        values = []
        for colour in REFERENCES:
            sim.configure(shown_colour=colour)
            record = dev.Measure()
            assert record.bRet, record.ErrorCode
            values.append((record.x, record.y, record.Lv))
        return values

    before = measure_all()
    target = [list(column) for column in zip(*REFERENCES)]
    measured = [list(column) for column in zip(*before)]
    assert dev.CalibrationDevice(CHANNEL, "Panel A", target, measured) == 0
    after = measure_all()
    assert after[3][2] == pytest.approx(120.0, rel=2e-4), "the white comes out right"
    model = InstrumentModel(**sim.settings())
    memory = [model.calibration_item(CHANNEL, item) for item in range(17) if item != 12]  # 12: the time
    return before, after, memory


OPERATIONS: dict[str, Operation] = {
    "identifier": identify,
    "measure-mode-0": spot(0),
    "measure-mode-1": spot(1),
    "waveform-one-reply": lv_waveform(0, 4096),
    "waveform-chunks": lv_waveform(11, 512),
    "colour-waveform": colour_waveform,
    "jeita": jeita,
    "calibration": calibration,
}


def run(name: str, sim: SimulatedInstrument, operation: Operation) -> tuple[object, list[str]]:
    """Connects to `name`, runs `operation`, disconnects; its result and what the instrument got."""
    dev = ktVorel2()
    assert dev.Connect(name) is True, f"no answer on {name}"
    try:
        result = operation(dev, sim)
    finally:
        dev.DisConnect()
    return result, [TIME_TEXT.sub("<time>", command) for command in sim.transcript()]


@pytest.mark.parametrize("operation", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_through_ser2net_as_on_the_line(served: Served, sim: SimulatedInstrument, operation: Operation) -> None:
    assert sim.path is not None
    on_the_line, line_commands = run(sim.path, sim, operation)
    through_ser2net, served_commands = run(served.url, served.sim, operation)
    assert through_ser2net == on_the_line
    assert served_commands == line_commands, "ser2net passes the commands through unchanged"


def test_reconnecting_at_once(served: Served) -> None:
    # ser2net takes one client; the next may come as soon as the last has gone.
    dev = ktVorel2()
    for _ in range(5):
        assert dev.Connect(served.url) is True
        assert dev.GetDeviceID() == (True, "VOREL2-SIM 0001")
        dev.DisConnect()


def test_a_second_client_is_turned_away_while_one_is_connected(served: Served) -> None:
    first, second = ktVorel2(), ktVorel2()
    assert first.Connect(served.url) is True
    try:
        # ser2net answers "Port already in use" and closes: no instrument answered.
        assert second.Connect(served.url) is False
        assert second.IsOpen() is False
        assert first.GetDeviceID() == (True, "VOREL2-SIM 0001")
    finally:
        first.DisConnect()
