"""The simulated instrument's channels, calibration memory and spot measurement, on the model
alone (no line)."""

from __future__ import annotations

import pytest

from vorel2.sim import InstrumentModel, protocol


def ask(model: InstrumentModel, *commands: str) -> list[str | None]:
    return [protocol.dispatch(model, command) for command in commands]


def test_factory_memory_of_a_channel() -> None:
    model = InstrumentModel()
    assert ask(model, "MCH,7") == ["OK00"]
    replies = ask(model, *(f"CMR,{item}" for item in range(17)))
    assert replies[:9] == ["OK00," + ("1.000000e+00" if item in (0, 4, 8) else "0.000000e+00") for item in range(9)]
    assert replies[9:] == ["OK00,0", "OK00,0", "OK00,CH07 ", "OK00,2000-01-01 00:00:00 ", "OK00,0",
                           "OK00,0.312700", "OK00,0.329000", "OK00,100.000000"]
    assert ask(model, "STR,3") == ["OK00,7"]


def test_writes_go_to_the_selected_channel_only() -> None:
    model = InstrumentModel()
    assert ask(model, "MCH,2", "CMW,4,2.000000e+00", "CMW,11,Panel A ", "CMR,4", "CMR,11") == [
        "OK00", "OK00", "OK00", "OK00,2.000000e+00", "OK00,Panel A "]
    assert ask(model, "MCH,3", "CMR,4", "CMR,11") == ["OK00", "OK00,1.000000e+00", "OK00,CH03 "]
    assert model.channel_matrix(2) == [[1.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 1.0]]
    model.reset()
    assert model.calibration_memory == {} and model.channel == 0


@pytest.mark.parametrize(
    "command",
    ["MCH,100", "MCH,-1", "CMR,17", "CMR,-1", "CMW,17,1", "CMW,0,", "CMW,3,abc", "CMW,8,nan", "CMW,5,1e999"],
)
def test_parameters_the_instrument_cannot_take(command: str) -> None:
    model = InstrumentModel()
    assert ask(model, command) == ["ER10"]
    assert model.channel == 0 and model.calibration_memory == {}


def test_measurement_goes_through_the_channel_matrix() -> None:
    model = InstrumentModel(shown_colour=(0.3127, 0.3290, 100.0))
    # Mode 0: x, y, Lv, then u' and v'.
    assert ask(model, "MES,1") == ["OK00,00,I,0.3127,0.3290,100.0000,0.1978,0.4683"]
    # Channel 1 reports every component at half: the chromaticity stays, Lv halves.
    model.configure(calibration_memory={1: {0: "0.5", 4: "0.5", 8: "0.5"}})
    assert ask(model, "MCH,1", "MES,1") == ["OK00", "OK00,00,I,0.3127,0.3290,50.0000,0.1978,0.4683"]
    # Y taken from X alone, in mode 7 as X, Y, Z (then x, y): half of X, all of X, half of Z.
    assert ask(model, "CMW,3,1", "CMW,4,0", "MDS,7", "MES,1") == [
        "OK00", "OK00", "OK00", "OK00,07,I,47.5228,95.0456,54.4529,0.2412,0.4824"]
    # Mode 1 reports the same tristimulus values, with the colorimetry that follows from them.
    assert ask(model, "MDS,1")[0] == "OK00"
    assert ask(model, "MES,1")[0].startswith("OK00,01,I,47.5228,95.0456,54.4529,")


def test_matrix_that_leaves_no_light_is_out_of_range() -> None:
    model = InstrumentModel(calibration_memory={0: {item: "0" for item in range(9)}})
    assert ask(model, "MES,1") == ["OK04"]


@pytest.mark.parametrize(
    ("settings", "error"),
    [
        ({"channel": 100}, ValueError),
        ({"channel": True}, TypeError),
        ({"measure_mode": "0"}, TypeError),
        ({"shown_colour": [0.3, 0.3, 10.0]}, TypeError),
        ({"shown_colour": (0.7, 0.4, 10.0)}, ValueError),
        ({"shown_colour": (0.3, 0.3, 0.0)}, ValueError),
        ({"calibration_memory": {100: {}}}, ValueError),
        ({"calibration_memory": {0: {17: "1"}}}, ValueError),
        ({"calibration_memory": {0: {2: "x"}}}, ValueError),
        ({"calibration_memory": {0: {11: 5}}}, ValueError),
        ({"calibration_memory": [(0, {})]}, TypeError),
    ],
)
def test_model_refuses_bad_calibration_settings(settings: dict[str, object], error: type[Exception]) -> None:
    model = InstrumentModel()
    with pytest.raises(error):
        model.configure(**settings)
    assert model.settings() == InstrumentModel().settings()
