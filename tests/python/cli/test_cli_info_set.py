"""vorel2 info and vorel2 set against the simulated instrument."""

from __future__ import annotations

import json
import re
from collections.abc import Callable
from typing import Any

import pytest

from conftest import ToolRun
from vorel2.cli.errors import EXIT_FAILED, EXIT_OK
from vorel2.sim import DEFAULT_IDENTIFIER, Rule, SimulatedInstrument

Tool = Callable[..., ToolRun]


def fields(text: str) -> dict[str, str]:
    return dict(re.split(r"\s{2,}", line, maxsplit=1) for line in text.splitlines())


def test_info(tool: Tool, sim: SimulatedInstrument) -> None:
    run = tool("--port", str(sim.path), "info")
    assert run.status == EXIT_OK, run.err
    assert fields(run.out) == {
        "identifier": DEFAULT_IDENTIFIER,
        "library version": "1.0.0.10",
        "channel": "0 'CH00'",
        "measurement mode": "0 (x, y, Lv)",
        "sync mode": "0",
        "speed mode": "0",
        "sensor in use": "0 (inner)",
        "auxiliary channels": "none",  # with no channel the flag is not reported
    }


def test_info_as_json(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.configure(channel=2, measure_mode=1, sync_mode=4, sync_para="60", speed_mode=2, sensor=1,
                  aux_channels=[3, 7], aux_enabled=1)
    run = tool("--port", str(sim.path), "info", "--format", "json")
    assert run.status == EXIT_OK, run.err
    document = json.loads(run.out)
    assert document == {
        "identifier": DEFAULT_IDENTIFIER, "library_version": "1.0.0.10",
        "channel": 2, "channel_name": "CH02", "measurement_mode": 1,
        "sync_mode": 4, "sync_parameter": "60", "speed_mode": 2, "sensor": 1, "sensor_name": "outer",
        "auxiliary_channels": [3, 7], "auxiliary_names": ["CH03", "CH07"], "auxiliary_enabled": True,
        "unanswered": [],
    }
    assert sim.settings()["channel"] == 2  # reading the names of the auxiliary channels put it back


def test_info_names_what_the_instrument_did_not_answer(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule("STR,7", "ER10"), Rule("STR,41", "ER10")])
    run = tool("--port", str(sim.path), "info")
    assert run.status == EXIT_FAILED
    shown = fields(run.out)
    assert shown["speed mode"] == shown["sensor in use"] == "(not answered)"
    assert shown["identifier"] == DEFAULT_IDENTIFIER  # the rest is still shown
    assert run.err.strip().endswith("the instrument did not answer for: speed mode, sensor in use")


def test_a_reply_that_cannot_be_read(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule("STR,41", "OK00,abc")])
    run = tool("--port", str(sim.path), "info")
    assert run.status == EXIT_FAILED
    assert run.err.strip().splitlines()[-1] == (
        "vorel2: error: reading the sensor in use failed: the line answered out of step: 'OK00,abc' does not "
        "answer 'STR,41' (a status and one number expected) (reply to 'STR,41')")


@pytest.mark.parametrize(("rules", "line"), [
    ([Rule("RPR", "OK00")], "reading the identifier failed: the line answered out of step: 'OK00' does not "
                               "answer 'RPR' (\"OK00,\" and the identifier expected) (reply to 'RPR')"),
    ([Rule("STR,0", "OK00,8x")], "reading the measurement mode failed: measurement mode is not a number: '8x' "
                                 "(reply to 'STR,0')"),
])
def test_replies_that_cannot_be_read_name_what_is_wrong(tool: Tool, sim: SimulatedInstrument, rules: list[Rule],
                                                        line: str) -> None:
    sim.script(rules)
    run = tool("--port", str(sim.path), "info")
    assert run.status == EXIT_FAILED
    assert run.err.strip().splitlines()[-1] == f"vorel2: error: {line}"


SETTINGS: list[tuple[list[str], dict[str, Any], str]] = [
    (["channel", "7"], {"channel": 7}, "channel 7"),
    (["mode", "7"], {"measure_mode": 7}, "measurement mode 7 (X, Y, Z)"),
    (["sync", "4", "60", "--speed", "2"], {"sync_mode": 4, "sync_para": "60", "speed_mode": 2},
     "sync mode 4 (parameter 60), speed mode 2"),
    (["sync", "1"], {"sync_mode": 1, "speed_mode": 3}, "sync mode 1, speed mode 3"),
    (["speed", "1"], {"sync_mode": 5, "sync_para": "50", "speed_mode": 1},
     "sync mode 5 (parameter 50), speed mode 1"),
    (["sync-freq", "59.94"], {"sync_mode": 4, "sync_para": "59.94"}, "sync frequency 59.94 Hz"),
    (["average", "16"], {"averaging": 16}, "averaging over 16 readings"),
    (["zero"], {"zero_calibrated": True}, "zero calibration done"),
    (["sensor", "outer"], {"sensor": 1}, "sensor outer"),
    (["sensor", "2"], {"sensor": 2}, "sensor both"),
    (["aux-channels", "3", "7"], {"aux_channels": [3, 7]}, "auxiliary channels 3, 7"),
    (["aux", "on"], {"aux_enabled": 1}, "auxiliary channels switched on"),
]


@pytest.mark.parametrize(("argv", "changed", "text"), SETTINGS, ids=[" ".join(a) for a, _, _ in SETTINGS])
def test_set(tool: Tool, sim: SimulatedInstrument, argv: list[str], changed: dict[str, Any], text: str) -> None:
    sim.configure(speed_mode=3, sync_mode=5, sync_para="50")  # what "sync" and "speed" keep
    run = tool("set", *argv, "--port", str(sim.path))
    assert run.status == EXIT_OK, run.err
    assert run.out == f"set: {text}\n"
    settings = sim.settings()
    for name, value in changed.items():
        assert settings[name] == value, name


def test_set_refused(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule("MCH,7", "ER10")])
    run = tool("--port", str(sim.path), "set", "channel", "7")
    assert run.status == EXIT_FAILED
    assert run.out == ""
    assert run.err.strip().endswith("vorel2: error: the instrument refused: channel 7 (it answered ER10: "
                                    "the instrument does not accept this value or command now)")


def test_set_sync_when_the_speed_cannot_be_read(tool: Tool, sim: SimulatedInstrument) -> None:
    sim.script([Rule("STR,7", "ER10")])
    run = tool("--port", str(sim.path), "set", "sync", "0")
    assert run.status == EXIT_FAILED
    assert "give it with --speed" in run.err
    assert not any(command.startswith("SCS") for command in sim.transcript())


def test_trace_shows_every_command_and_reply(tool: Tool, sim: SimulatedInstrument) -> None:
    import logging

    logger = logging.getLogger("vorel2.traffic")
    try:
        run = tool("--trace", "--port", str(sim.path), "info")
    finally:
        for handler in list(logger.handlers):
            logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
    assert run.status == EXIT_OK, run.err
    trace = [line for line in run.err.splitlines() if f"{sim.path} " in line]
    assert trace[0].endswith(f"{sim.path} -> 'TYP\\r' (4 bytes)")
    assert re.search(re.escape(f"{sim.path} <- 'OK00\\r' (5 bytes, ") + r"[\d.]+ ms, complete\)$", trace[1])
    assert any("-> 'RPR\\r'" in line for line in trace)
    assert len([line for line in trace if " -> " in line]) == len([line for line in trace if " <- " in line])


def test_without_trace_nothing_of_the_traffic_is_shown(tool: Tool, sim: SimulatedInstrument) -> None:
    run = tool("--port", str(sim.path), "info")
    assert run.status == EXIT_OK, run.err
    assert "'TYP\\r'" not in run.err


@pytest.mark.parametrize(("timeout", "status", "speed"), [
    ([], EXIT_OK, "2"),                            # within the status item's own 5 s
    (["--timeout", "1"], EXIT_FAILED, "(not answered)"),  # beyond a fifth of them
    (["--timeout", "12.5"], EXIT_OK, "2"),
])
def test_the_tool_s_time_out_scales_every_reply(tool: Tool, sim: SimulatedInstrument, timeout: list[str],
                                                status: int, speed: str) -> None:
    sim.script([Rule("STR,7", "OK00,2", delay=2.5)])
    run = tool(*timeout, "--port", str(sim.path), "info")
    assert run.status == status, run.err
    assert fields(run.out)["speed mode"] == speed
