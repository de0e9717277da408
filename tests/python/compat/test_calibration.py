"""Calibration of a measurement channel through Python: the commands on the line, the result
codes, the write-back after a refused matrix write, and a calibration of the simulated
instrument from end to end."""

from __future__ import annotations

import datetime
import re
from collections.abc import Sequence

import numpy as np
import pytest

from pyVOREL2_cpp import ktVorel2
from vorel2.sim import InstrumentModel, Rule, SimulatedInstrument

CHANNEL = 3
NAME = "Panel A"

# Red, green, blue and white of a display: rows x, y, Lv; one column per colour.
TARGET = [
    [0.6400, 0.3000, 0.1500, 0.3127],
    [0.3300, 0.6000, 0.0600, 0.3290],
    [21.26, 71.52, 7.22, 120.0],
]
# The same colours as an instrument that is a little off reports them.
MEASURED = [
    [0.6352, 0.3041, 0.1533, 0.3150],
    [0.3342, 0.5938, 0.0627, 0.3301],
    [20.71, 73.05, 7.41, 118.2],
]
# The channel's matrix as the instrument holds it, items 0 to 8.
K = [[1.02, 0.03, -0.01], [0.02, 0.98, 0.04], [-0.03, 0.01, 1.05]]
K_TEXTS = [f"{value:.6e}" for row in K for value in row]

# The identifier comes first: the journal keeps the replaced matrix under it.
SETUP = ["RPR", f"MCH,{CHANNEL}", "MDS,0"]
READS = [f"CMR,{item}" for item in range(9)]
MATRIX_TEXT = re.compile(r"-?\d\.\d{6}e[+-]\d{2}")
TIME_TEXT = re.compile(r"(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) ")


def instrument_rules(**replies: str | list[str | None] | None) -> list[Rule]:
    """A scripted instrument that acknowledges everything of a calibration and answers the
    matrix reads with K. A keyword such as CMW_5="ER10" or CMR_4="ER10" replaces the reply
    to one command (CMW_ for any value written to that item)."""
    answers: dict[str, str | list[str | None] | None] = {
        "RPR": "OK00,VOREL2-SIM 0001",
        f"MCH,{CHANNEL}": "OK00",
        "MDS,0": "OK00",
        **{f"CMR,{item}": f"OK00,{text}" for item, text in enumerate(K_TEXTS)},
    }
    for key, reply in replies.items():
        answers[key.replace("_", ",")] = reply
    rules = [Rule(command=command, reply=reply) for command, reply in answers.items() if not command.startswith("CMW")]
    rules += [Rule(pattern=re.escape(command) + ",.*", reply=reply) for command, reply in answers.items()
              if command.startswith("CMW")]
    rules.append(Rule(pattern=r"CMW,\d+,.*", reply="OK00"))
    return rules


def writes(transcript: Sequence[str]) -> list[tuple[int, str]]:
    """(item, value text) of every "CMW" command, in order."""
    result = []
    for command in transcript:
        match = re.fullmatch(r"CMW,(\d+),(.*)", command, re.S)
        if match:
            result.append((int(match[1]), match[2]))
    return result


def xyz(xylv: np.ndarray) -> np.ndarray:
    """Tristimulus values of the columns of a 3 x N xyLv matrix."""
    x, y, lv = xylv
    return np.array([x * lv / y, lv, (1 - x - y) * lv / y])


def expected_matrix(target: Sequence[Sequence[float]], measured: Sequence[Sequence[float]],
                    k: Sequence[Sequence[float]]) -> np.ndarray:
    """The new matrix: the least-squares correction of the first three colours, scaled per
    component so that the fourth comes out exactly, applied to the old matrix."""
    t_all, m_all = xyz(np.array(target, float)), xyz(np.array(measured, float))
    p, q = t_all[:, :3], m_all[:, :3]
    m = p @ q.T @ np.linalg.inv(q @ q.T)
    u = m @ m_all[:, 3]
    return np.diag(t_all[:, 3] / u) @ m @ np.array(k, float)


def calibrate(device: ktVorel2, name: str | None = NAME, target: object = TARGET, measured: object = MEASURED,
              channel: int = CHANNEL) -> int:
    return device.CalibrationDevice(channel, name, target, measured)  # type: ignore[arg-type]


# ---------------------------------------------------------------------------
# The commands of a full calibration


def test_full_calibration_sends_its_25_commands_in_order(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(instrument_rules(), fallback=None)
    before = datetime.datetime.now().replace(microsecond=0)
    assert calibrate(device) == 0
    after = datetime.datetime.now()

    sent = sim.transcript()
    assert len(sent) == 26
    assert sent[:12] == SETUP + READS
    sent = sent[1:]  # after the identifier, the 25 commands of the calibration
    assert sent[11:14] == ["CMW,14,0.312700", "CMW,15,0.329000", "CMW,16,120.000000"]
    assert [item for item, _ in writes(sent[14:])] == [0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12]

    matrix_texts = [text for _, text in writes(sent[14:23])]
    assert all(MATRIX_TEXT.fullmatch(text) for text in matrix_texts), matrix_texts
    np.testing.assert_allclose([float(text) for text in matrix_texts],
                               expected_matrix(TARGET, MEASURED, K).ravel(), rtol=1e-6, atol=1e-12)

    assert sent[23] == f"CMW,11,{NAME} "
    stamp = TIME_TEXT.fullmatch(sent[24].removeprefix("CMW,12,"))
    assert stamp, sent[24]
    assert before <= datetime.datetime(*map(int, stamp.groups())) <= after
    assert sim.unused_rules() == []


def test_equal_target_and_measured_write_back_the_matrix_read(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(instrument_rules(), fallback=None)
    assert calibrate(device, target=TARGET, measured=TARGET) == 0
    assert [text for _, text in writes(sim.transcript())[3:12]] == K_TEXTS


@pytest.mark.parametrize(
    ("reference", "texts"),
    [
        ((0.3127, 0.329, 120.0), ("0.312700", "0.329000", "120.000000")),
        # Single precision shows in the sixth decimal: 1234.567 is 1234.5670166... as a float.
        ((0.1, 0.2, 1234.567), ("0.100000", "0.200000", "1234.567017")),
        ((0.3333333, 0.3333333, 0.0005), ("0.333333", "0.333333", "0.000500")),
    ],
)
def test_reference_values_are_written_as_single_precision_fixed_text(
    device: ktVorel2, sim: SimulatedInstrument, reference: tuple[float, float, float], texts: tuple[str, ...]
) -> None:
    target = np.array(TARGET)
    target[:, 3] = reference
    sim.script(instrument_rules(), fallback=None)
    assert calibrate(device, target=target, measured=target) == 0
    assert writes(sim.transcript())[:3] == list(zip((14, 15, 16), texts))


def test_value_texts_ignore_a_decimal_comma_locale(
    device: ktVorel2, sim: SimulatedInstrument, decimal_comma: None
) -> None:
    sim.script(instrument_rules(), fallback=None)
    assert calibrate(device, target=TARGET, measured=TARGET) == 0
    assert [text for _, text in writes(sim.transcript())[:12]] == ["0.312700", "0.329000", "120.000000", *K_TEXTS]


def test_no_name_leaves_item_11_alone(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.script(instrument_rules(), fallback=None)
    assert calibrate(device, name=None) == 0
    assert [item for item, _ in writes(sim.transcript())] == [14, 15, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 12]


# ---------------------------------------------------------------------------
# Result codes: what was sent and what was not

MATRIX_WRITES = [f"CMW,{item}" for item in range(9)]
REFERENCE_WRITES = ["CMW,14", "CMW,15", "CMW,16"]


def shape(target: object = TARGET, measured: object = MEASURED) -> dict[str, object]:
    return {"target": target, "measured": measured}


def with_value(row: int, column: int, value: float, which: str = "target") -> dict[str, object]:
    matrix = np.array(TARGET if which == "target" else MEASURED, float)
    matrix[row, column] = value
    return shape(**{which: matrix})


DEPENDENT = np.array(MEASURED)
DEPENDENT[:, 2] = DEPENDENT[:, 0]
DEPENDENT[2, 2] *= 2  # the first colour again, twice as bright


@pytest.mark.parametrize(
    ("replies", "arguments", "result", "commands"),
    [
        pytest.param({f"MCH_{CHANNEL}": "ER10"}, {}, 1, SETUP[:2], id="1-channel-refused"),
        pytest.param({"MDS_0": "ER97"}, {}, 2, SETUP, id="2-mode-refused"),
        pytest.param({}, shape(target=[*TARGET, [1, 1, 1, 1]]), 3, SETUP, id="3-four-rows"),
        pytest.param({}, shape(target=np.array(TARGET)[:2]), 3, SETUP, id="3-two-rows"),
        pytest.param({}, shape(measured=np.hstack([MEASURED, [[0.3], [0.3], [10]]])), 3, SETUP,
                     id="3-column-counts-differ"),
        pytest.param({}, shape(np.array(TARGET)[:, :3], np.array(MEASURED)[:, :3]), 3, SETUP, id="3-three-colours"),
        pytest.param({}, shape([[], [], []], [[], [], []]), 3, SETUP, id="3-no-colours"),
        pytest.param({}, with_value(0, 2, 1.0), 4, SETUP, id="4-target-x-one"),
        pytest.param({}, with_value(1, 3, 0.0, "measured"), 4, SETUP, id="4-measured-y-zero"),
        pytest.param({}, with_value(2, 0, -5.0), 4, SETUP, id="4-negative-luminance"),
        pytest.param({}, with_value(2, 1, float("nan"), "measured"), 4, SETUP, id="4-nan"),
        pytest.param({}, shape(measured=DEPENDENT), 5, SETUP, id="5-dependent-colours"),
        pytest.param({"CMR_4": "ER10"}, {}, 5, SETUP + READS[:5], id="5-read-refused"),
        pytest.param({"CMR_6": "OK00,"}, {}, 5, SETUP + READS[:7], id="5-reply-without-number"),
        pytest.param({"CMR_2": "OK00,  \t"}, {}, 5, SETUP + READS[:3], id="5-reply-of-blanks"),
        pytest.param({"CMR_8": "OK00,nan"}, {}, 5, SETUP + READS, id="5-not-a-number"),
        pytest.param({"CMR_3": "OK00,1e999"}, {}, 5, SETUP + READS[:4], id="5-overflow"),
        pytest.param({f"CMR_{item}": "OK00,1.79e308" for item in (1, 4, 7)}, {}, 5, SETUP + READS,
                     id="5-new-matrix-overflows"),
        pytest.param({}, with_value(2, 3, 1e39), 5, SETUP + READS, id="5-reference-beyond-single-precision"),
        pytest.param({"CMW_14": "ER97"}, {}, 6, SETUP + READS + REFERENCE_WRITES[:1], id="6-item-14"),
        pytest.param({"CMW_15": "OK04"}, {}, 6, SETUP + READS + REFERENCE_WRITES[:2], id="6-item-15"),
        pytest.param({"CMW_16": "ER02"}, {}, 6, SETUP + READS + REFERENCE_WRITES, id="6-item-16"),
        pytest.param({"CMW_11": "ER10"}, {}, 7, SETUP + READS + REFERENCE_WRITES + MATRIX_WRITES + ["CMW,11"],
                     id="7-name"),
        pytest.param({"CMW_12": "ER97"}, {}, 7,
                     SETUP + READS + REFERENCE_WRITES + MATRIX_WRITES + ["CMW,11", "CMW,12"], id="7-time"),
    ],
)
def test_result_codes(device: ktVorel2, sim: SimulatedInstrument, replies: dict[str, str | None],
                      arguments: dict[str, object], result: int, commands: list[str]) -> None:
    sim.script(instrument_rules(**replies), fallback=None)
    assert calibrate(device, **arguments) == result  # type: ignore[arg-type]
    assert [",".join(command.split(",")[:2]) for command in sim.transcript()] == commands


@pytest.mark.parametrize("item", [14, 15, 16])
def test_er10_to_a_reference_value_lets_the_calibration_go_on(
    device: ktVorel2, sim: SimulatedInstrument, item: int
) -> None:
    sim.script(instrument_rules(**{f"CMW_{item}": "ER10"}), fallback=None)
    assert calibrate(device) == 0
    assert len(sim.transcript()) == 26  # the identifier, then the calibration's 25 commands


@pytest.mark.parametrize("item", [0, 4, 8, 11, 12])
def test_er10_to_any_other_write_fails(device: ktVorel2, sim: SimulatedInstrument, item: int) -> None:
    sim.script(instrument_rules(**{f"CMW_{item}": "ER10"}), fallback=None)
    assert calibrate(device) == 7


# ---------------------------------------------------------------------------
# A refused matrix write puts the old matrix back


@pytest.mark.parametrize("failing", [0, 5, 8])
def test_refused_matrix_write_restores_the_items_written(
    device: ktVorel2, sim: SimulatedInstrument, failing: int
) -> None:
    sim.script(instrument_rules(**{f"CMW_{failing}": "ER10"}), fallback=None)
    assert calibrate(device) == 7
    matrix_writes = writes(sim.transcript())[3:]
    new = expected_matrix(TARGET, MEASURED, K).ravel()
    # The new values up to the refused one, then the old values of the same items; nothing else.
    assert [item for item, _ in matrix_writes] == [*range(failing + 1), *range(failing + 1)]
    np.testing.assert_allclose([float(text) for _, text in matrix_writes[: failing + 1]], new[: failing + 1],
                               rtol=1e-6)
    assert matrix_writes[failing + 1:] == list(enumerate(K_TEXTS[: failing + 1]))


def test_write_back_leaves_the_instrument_with_its_old_matrix(device: ktVorel2, sim: SimulatedInstrument) -> None:
    sim.configure(calibration_memory={CHANNEL: dict(enumerate(K_TEXTS))})
    # Item 5 is refused (the model never sees it); everything else goes to the instrument model.
    sim.script([Rule(pattern=r"CMW,5,.*", reply="ER10")])
    assert calibrate(device) == 7
    model = InstrumentModel(**sim.settings())
    assert model.channel_matrix(CHANNEL) == K
    assert [model.calibration_item(CHANNEL, item) for item in (11, 12)] == ["CH03 ", "2000-01-01 00:00:00 "]


def test_write_back_is_best_effort(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # Item 3 is refused, and so is every write-back: each item is still tried once, and the
    # channel is left with new values in items 0 to 2, which the result says (8, not 7).
    refused_later = {f"CMW_{item}": ["OK00", "ER10"] for item in range(3)}
    sim.script(instrument_rules(**refused_later, CMW_3="ER10"), fallback=None)
    assert calibrate(device) == 8
    assert [item for item, _ in writes(sim.transcript())[3:]] == [0, 1, 2, 3, 0, 1, 2, 3]


# ---------------------------------------------------------------------------
# The name and the two matrices from Python


@pytest.mark.parametrize(
    "name",
    ["A\rB", "line\n", "tab\there", "nul\0", "\x1b[1m", "del\x7f", "x" * 41, "ä" * 21],
    ids=["cr", "lf", "tab", "nul", "escape", "delete", "41-characters", "42-bytes"],
)
def test_unfit_name_is_refused_before_anything_is_sent(device: ktVorel2, sim: SimulatedInstrument, name: str) -> None:
    with pytest.raises(ValueError, match="channel name"):
        calibrate(device, name=name)
    assert sim.transcript() == []


@pytest.mark.parametrize("name", ["x" * 40, "ä" * 20, "", "Line 2, left"])
def test_names_that_fit_go_out_unchanged(device: ktVorel2, sim: SimulatedInstrument, name: str) -> None:
    sim.script(instrument_rules(), fallback=None)
    assert calibrate(device, name=name) == 0
    assert f"CMW,11,{name} ".encode() in [command.encode("latin-1") for command in sim.transcript()]


@pytest.mark.parametrize(
    "convert",
    [
        lambda m: m,
        lambda m: tuple(tuple(row) for row in m),
        lambda m: [tuple(row) for row in m],
        lambda m: np.array(m),
        lambda m: np.asfortranarray(m),
        lambda m: np.repeat(m, 2, axis=1)[:, ::2],
        lambda m: np.array(m)[:, [0, 1, 2, 3, 3]],
    ],
    ids=["lists", "tuples", "list-of-tuples", "array", "fortran-order", "strided-view", "fifth-colour"],
)
def test_matrices_as_lists_or_arrays(device: ktVorel2, sim: SimulatedInstrument, convert) -> None:
    sim.script(instrument_rules(), fallback=None)
    assert calibrate(device, target=convert(TARGET), measured=convert(MEASURED)) == 0
    np.testing.assert_allclose([float(text) for _, text in writes(sim.transcript())[3:12]],
                               expected_matrix(TARGET, MEASURED, K).ravel(), rtol=1e-6)


def test_integer_matrices_are_taken_as_numbers(device: ktVorel2, sim: SimulatedInstrument) -> None:
    # Whole numbers are not in range for x and y, so the range check answers; what counts is
    # that the conversion took them.
    sim.script(instrument_rules(), fallback=None)
    ints = np.ones((3, 4), dtype=np.int64)
    assert calibrate(device, target=ints, measured=ints) == 4


@pytest.mark.parametrize(
    ("matrix", "why"),
    [
        ("0.3, 0.3, 10", "not str"),
        (None, "not NoneType"),
        ({0: [0.3]}, "not dict"),
        (iter([[0.3]]), "not list_iterator"),
        ([["0.3"] * 4] * 3, "elements are of type"),
        ([[0.3] * 4, [0.3] * 3, [10.0] * 4], "rows differ"),
        ([[True] * 4] * 3, "elements are of type bool"),
        (np.ones((3, 4), dtype=complex), "elements are of type complex128"),
        ([[None] * 4] * 3, "elements are of type object"),
        ([0.3, 0.3, 10.0], "1 dimension, not 2"),
        (np.ones((3, 4, 1)), "3 dimensions, not 2"),
    ],
    ids=["str", "none", "dict", "iterator", "strings", "ragged", "bools", "complex", "nones", "flat", "3d"],
)
def test_other_matrix_arguments_are_a_type_error(
    device: ktVorel2, sim: SimulatedInstrument, matrix: object, why: str
) -> None:
    for arguments in (shape(target=matrix), shape(measured=matrix)):
        with pytest.raises(TypeError, match=r"calibration matrix .*: .*" + re.escape(why)):
            calibrate(device, **arguments)  # type: ignore[arg-type]
    assert sim.transcript() == []


def test_unconnected_device_reports_the_channel_select_failed(sim: SimulatedInstrument) -> None:
    assert ktVorel2().CalibrationDevice(CHANNEL, NAME, TARGET, MEASURED) == 1
    assert sim.transcript() == []


def test_binding_row() -> None:
    assert "Calibrate device." in (ktVorel2.CalibrationDevice.__doc__ or "")
    with pytest.raises(TypeError):
        ktVorel2().CalibrationDevice(CHANNEL, NAME, TARGET)  # type: ignore[call-arg]


# ---------------------------------------------------------------------------
# The simulated instrument from end to end

# The channel's matrix is off: every colour comes out a few percent wrong, differently per component.
OFF = [[1.06, 0.03, -0.02], [-0.01, 0.96, 0.02], [0.02, -0.04, 1.09]]
REFERENCES = [(0.6400, 0.3300, 21.26), (0.3000, 0.6000, 71.52), (0.1500, 0.0600, 7.22), (0.3127, 0.3290, 120.0)]


def measure(device: ktVorel2, sim: SimulatedInstrument, colour: tuple[float, float, float]) -> tuple[float, ...]:
    """x, y and Lv of a colour shown to the instrument, as it reports them in mode 0."""
    sim.configure(shown_colour=colour)
    ok, reply = device.SendRecvCommand("MES,1", 200, 10)
    assert ok, reply
    fields = reply.strip().split(",")
    assert fields[:3] == ["OK00", "00", "I"], reply
    return tuple(float(value) for value in fields[3:6])


def test_calibration_makes_the_instrument_report_the_references(
    device: ktVorel2, sim: SimulatedInstrument
) -> None:
    sim.configure(calibration_memory={CHANNEL: {item: f"{value:.6e}" for item, value in
                                                enumerate(v for row in OFF for v in row)}})
    assert device.SendRecvCommand(f"MCH,{CHANNEL}", 50, 5)[0]
    assert device.SendRecvCommand("MDS,0", 50, 1)[0]

    before = [measure(device, sim, colour) for colour in REFERENCES]
    assert max(abs(b[2] / r[2] - 1) for b, r in zip(before, REFERENCES)) > 0.03, "the instrument starts off"

    target = np.array(REFERENCES).T
    measured = np.array(before).T
    assert device.CalibrationDevice(CHANNEL, NAME, target, measured) == 0

    after = [measure(device, sim, colour) for colour in REFERENCES]
    for (x, y, lv), (rx, ry, rlv) in zip(after[:3], REFERENCES[:3]):
        assert abs(x - rx) < 0.002 and abs(y - ry) < 0.002 and lv == pytest.approx(rlv, rel=0.005)
    # The fourth colour fixes the scaling: it comes out as exactly as the instrument reports.
    x, y, lv = after[3]
    rx, ry, rlv = REFERENCES[3]
    assert abs(x - rx) <= 0.00011 and abs(y - ry) <= 0.00011 and lv == pytest.approx(rlv, rel=2e-4)

    model = InstrumentModel(**sim.settings())
    assert [model.calibration_item(CHANNEL, item) for item in (14, 15, 16)] == ["0.312700", "0.329000",
                                                                                "120.000000"]
    assert TIME_TEXT.fullmatch(model.calibration_item(CHANNEL, 12))
    assert device.GetCurrentChannel() == (True, CHANNEL, NAME)
    # Another channel keeps its factory matrix.
    assert model.channel_matrix(0) == [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
