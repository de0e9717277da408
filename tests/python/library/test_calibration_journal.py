"""The calibration journal: the matrix a calibration replaces is kept before the first write,
cleared when the calibration completes, and put back when the writes stopped half way."""

from __future__ import annotations

import numpy as np
import pytest

import vorel2
from conftest import ToolRun
from pyVOREL2_cpp import ktVorel2
from vorel2 import journal
from vorel2.cli.errors import EXIT_OK, EXIT_USAGE
from vorel2.sim import DEFAULT_IDENTIFIER, InstrumentModel, Rule, SimulatedInstrument

COLOURS = np.array([[0.64, 0.33, 21.26], [0.30, 0.60, 71.52], [0.15, 0.06, 7.22], [0.3127, 0.3290, 100.0]])
OFF = [[1.03, 0.02, 0.0], [0.0, 0.96, 0.01], [0.0, 0.02, 1.05]]
CHANNEL = 3

# The new values of items 0 to 2 are taken, item 3 is refused, and so is every old value
# written back: the channel is left with a matrix that is part new (items 0 to 2).
PART_NEW = Rule(pattern=r"CMW,[0-3],.*", reply=["OK00", "OK00", "OK00", "ER10", "ER10", "ER10", "ER10", "ER10"])


def off_channel(sim: SimulatedInstrument) -> None:
    sim.configure(calibration_memory={CHANNEL: {3 * r + c: str(OFF[r][c]) for r in range(3) for c in range(3)}})


@pytest.fixture
def meter(sim: SimulatedInstrument) -> vorel2.Meter:
    off_channel(sim)
    m = vorel2.Meter(sim.path)
    m.identifier  # the journal files matrices by the instrument's identifier once it is known
    sim.clear_transcript()
    yield m  # type: ignore[misc]
    m.close()


def test_completed_calibration_keeps_nothing(meter: vorel2.Meter) -> None:
    meter.calibrate(CHANNEL, targets=COLOURS, measured=COLOURS * [1, 1, 0.9])
    assert journal.entries() == []


def test_refused_name_keeps_the_replaced_matrix(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    sim.script([Rule(pattern=r"CMW,11,.*", reply="ER10")])
    with pytest.raises(vorel2.CalibrationError):
        meter.calibrate(CHANNEL, targets=COLOURS, measured=COLOURS * [1, 1, 0.9], name="Panel A")
    entry = journal.find(DEFAULT_IDENTIFIER, CHANNEL)
    assert entry is not None and np.array(entry.matrix) == pytest.approx(np.array(OFF))


def test_part_new_matrix_is_reported_and_put_back(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    sim.script([PART_NEW])
    with pytest.raises(vorel2.CalibrationError) as info:
        meter.calibrate(CHANNEL, targets=COLOURS, measured=COLOURS * [1, 1, 0.9])
    assert info.value.result is vorel2.CalibrationResult.MATRIX_PARTLY_NEW
    assert info.value.new_items == (0, 1, 2)  # item 3's new value was refused: it is old
    assert f"restore_calibration({CHANNEL})" in str(info.value)
    entry = journal.find(DEFAULT_IDENTIFIER, CHANNEL)
    assert entry is not None
    assert (entry.identifier, entry.channel, entry.link) == (DEFAULT_IDENTIFIER, CHANNEL, sim.path)
    assert np.array(entry.matrix) == pytest.approx(np.array(OFF))

    sim.script(None)
    sim.clear_transcript()
    assert meter.restore_calibration(CHANNEL) == pytest.approx(np.array(OFF))
    writes = [c for c in sim.transcript() if c.startswith("CMW")]
    assert writes == [f"CMW,{i},{OFF[i // 3][i % 3]:.6e}" for i in range(9)]
    assert np.array(InstrumentModel(**sim.settings()).channel_matrix(CHANNEL)) == pytest.approx(np.array(OFF))
    assert journal.entries() == []


def test_restore_without_a_kept_matrix(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    with pytest.raises(LookupError, match=f"no matrix of channel {CHANNEL}"):
        meter.restore_calibration(CHANNEL)
    assert [c for c in sim.transcript() if c.startswith(("CMW", "MCH"))] == []


def test_compatible_face_reports_a_part_new_matrix(device: ktVorel2, sim: SimulatedInstrument) -> None:
    off_channel(sim)
    sim.script([PART_NEW])
    result = device.CalibrationDevice(CHANNEL, None, COLOURS.T.copy(), (COLOURS * [1, 1, 0.9]).T.copy())
    assert result == int(vorel2.CalibrationResult.MATRIX_PARTLY_NEW)
    # The identifier is read before the calibration: the matrix is kept under it.
    assert sim.transcript()[0] == "RPR"
    entry = journal.find(DEFAULT_IDENTIFIER, CHANNEL)
    assert entry is not None and entry.identifier == DEFAULT_IDENTIFIER
    assert np.array(entry.matrix) == pytest.approx(np.array(OFF))


def test_a_matrix_is_put_back_only_into_the_instrument_it_came_from(instruments: list[SimulatedInstrument]) -> None:
    first, other, _ = instruments
    off_channel(first)
    other.configure(identifier="VOREL2-SIM 0002", calibration_memory={CHANNEL: {0: "2.0"}})
    first.script([PART_NEW])
    with vorel2.Meter(first.path) as m:
        with pytest.raises(vorel2.CalibrationError):
            m.calibrate(CHANNEL, targets=COLOURS, measured=COLOURS * [1, 1, 0.9])
    # A matrix kept before identifiers were read (under "") is no one's either.
    journal.keep("", first.path, CHANNEL, [tuple(row) for row in OFF])  # type: ignore[misc]
    with vorel2.Meter(other.path) as m:
        with pytest.raises(LookupError, match="VOREL2-SIM 0002"):
            m.restore_calibration(CHANNEL)
    assert [c for c in other.transcript() if c.startswith(("CMW", "MCH"))] == []
    assert journal.find(DEFAULT_IDENTIFIER, CHANNEL) is not None, "the first instrument's matrix stays"


def test_tool_puts_the_kept_matrix_back(tool: ToolRun, sim: SimulatedInstrument) -> None:
    off_channel(sim)
    journal.keep(DEFAULT_IDENTIFIER, sim.path, CHANNEL, [tuple(row) for row in OFF])  # type: ignore[misc]
    sim.configure(calibration_memory={CHANNEL: {0: "2.0"}})
    run = tool("--port", str(sim.path), "calibrate", "--restore", str(CHANNEL))  # type: ignore[operator]
    assert run.status == EXIT_OK, run.err
    assert "is back" in run.out
    assert np.array(InstrumentModel(**sim.settings()).channel_matrix(CHANNEL)) == pytest.approx(np.array(OFF))
    missing = tool("--port", str(sim.path), "calibrate", "--restore", str(CHANNEL))  # type: ignore[operator]
    assert missing.status == EXIT_USAGE and "no matrix of channel 3" in missing.err
