"""The traffic log: a DEBUG record of the logger "vorel2.traffic" for every command sent and every
reply received, and nothing at all, not even a call into Python, while that logger is not enabled
for DEBUG."""

from __future__ import annotations

import logging
import re
import sys
from collections.abc import Callable, Iterator
from types import FrameType
from typing import Any

import pytest

from pyVOREL2_cpp import ktVorel2
from support import lv_record
from vorel2.sim import Rule, SimulatedInstrument

LOGGER = "vorel2.traffic"
MEASUREMENT = "OK00,00,I,0.3127,0.3290,120.0000,0.1978,0.4683"


def traffic(caplog: pytest.LogCaptureFixture) -> list[logging.LogRecord]:
    return [record for record in caplog.records if record.name == LOGGER]


class Collect(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self.records: list[logging.LogRecord] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.records.append(record)


@pytest.fixture
def collect() -> Iterator[Collect]:
    """A handler on the traffic logger itself, whatever the levels further up."""
    handler = Collect()
    logger = logging.getLogger(LOGGER)
    logger.addHandler(handler)
    yield handler
    logger.removeHandler(handler)


@pytest.fixture
def logged(device: ktVorel2, sim: SimulatedInstrument, caplog: pytest.LogCaptureFixture, collect: Collect) -> ktVorel2:
    """The device in measurement mode 0 with the traffic log on; nothing logged or sent yet."""
    assert device.SetMeasureMode(0)
    sim.clear_transcript()
    caplog.set_level(logging.DEBUG, logger=LOGGER)  # put back after the test
    return device


# ---------------------------------------------------------------------------
# What is logged


@pytest.mark.parametrize(
    ("call", "command", "reply"),
    [
        (lambda dev: dev.Command("MDS,1"), "MDS,1", "OK00"),
        (lambda dev: dev.SendRecvCommand("RPR", 50, 1), "RPR", "OK00,VOREL2-SIM 0001"),
        (lambda dev: dev.Measure(), "MES,1", MEASUREMENT),
    ],
    ids=["Command", "SendRecvCommand", "Measure"],
)
def test_one_record_for_the_command_and_one_for_its_reply(
    logged: ktVorel2, sim: SimulatedInstrument, collect: Collect,
    call: Callable[[ktVorel2], Any], command: str, reply: str
) -> None:
    sim.script([Rule(command=command, reply=reply, delay=0.2)])
    call(logged)
    sent, received = collect.records
    link = re.escape(sim.path)
    size = len(reply) + 1

    assert sent.levelno == received.levelno == logging.DEBUG
    assert re.fullmatch(rf"{link} -> '{re.escape(command)}\\r' \({len(command) + 1} bytes\)", sent.getMessage())
    assert (sent.link, sent.direction, sent.data, sent.byte_count) == (
        sim.path, "sent", command.encode() + b"\r", len(command) + 1)
    assert (sent.elapsed_ms, sent.ending) == (0.0, "complete")

    assert re.fullmatch(rf"{link} <- '{re.escape(reply)}\\r' \({size} bytes, \d+\.\d ms, complete\)",
                        received.getMessage()), received.getMessage()
    assert (received.link, received.direction, received.data, received.byte_count, received.ending) == (
        sim.path, "received", reply.encode() + b"\r", size, "complete")
    assert 200 <= received.elapsed_ms < 1000
    assert f"{received.elapsed_ms:.1f} ms" in received.getMessage()


def test_every_exchange_of_an_operation_in_order(
    logged: ktVorel2, sim: SimulatedInstrument, collect: Collect
) -> None:
    logged.MeasureBoth()
    records = collect.records
    assert [record.direction for record in records] == ["sent", "received"] * 4
    assert [record.data for record in records[::2]] == [command.encode() + b"\r" for command in sim.transcript()]
    assert all(record.ending == "complete" for record in records)


def test_control_bytes_and_bytes_beyond_ascii_are_escaped(
    logged: ktVorel2, sim: SimulatedInstrument, collect: Collect
) -> None:
    sim.script([Rule(command="ABC", reply=b"OK00,a\tb\\c\xe9\n", junk=b"\x1b")])
    assert logged.Command("ABC") is True
    received = collect.records[1]
    assert received.data == b"\x1bOK00,a\tb\\c\xe9\n\r"
    assert "<- '\\x1bOK00,a\\tb\\\\c\\xe9\\n\\r' (14 bytes, " in received.getMessage()


def test_a_long_reply_is_cut_in_the_message_but_whole_in_the_record(
    logged: ktVorel2, sim: SimulatedInstrument, collect: Collect
) -> None:
    reply = "OK00," + "7" * 3000
    sim.script([Rule(command="LONG", reply=reply)])
    assert logged.SendRecvCommand("LONG", 4000, 1) == (True, reply)
    received = collect.records[1]
    assert (received.data, received.byte_count) == (reply.encode() + b"\r", 3006)
    assert f"<- '{reply[:1024]}...' (3006 bytes, " in received.getMessage()


@pytest.mark.parametrize(
    ("rule", "data"),
    [(Rule(command="ABC", reply=None), b""), (Rule(command="ABC", reply="OK00,part", cr=False), b"OK00,part")],
    ids=["silent", "without-CR"],
)
def test_a_time_out_is_logged_with_what_arrived(
    logged: ktVorel2, sim: SimulatedInstrument, collect: Collect, rule: Rule, data: bytes
) -> None:
    sim.script([rule])
    assert logged.SendRecvCommand("ABC", 50, 0)[0] is False
    sent, received = collect.records
    assert sent.data == b"ABC\r"
    assert (received.data, received.byte_count, received.ending) == (data, len(data), "timed out")
    assert received.getMessage().endswith(" ms, timed out)")
    assert 0 < received.elapsed_ms < 1100  # a time-out of 0 s ends before the next whole second


def test_a_hang_up_is_logged_as_line_gone(caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    with SimulatedInstrument(script=[Rule(command="MES,1", reply="OK00,12345", hangup_after=4)]) as own:
        dev = ktVorel2()
        assert dev.Connect(own.path)
        assert dev.SetMeasureMode(0)
        caplog.clear()
        assert dev.Measure().bRet is False
        dev.DisConnect()
    received = traffic(caplog)[1]
    assert (received.data, received.ending) == (b"OK00", "line gone")


def test_a_failing_filter_does_not_break_the_exchange(
    logged: ktVorel2, sim: SimulatedInstrument, collect: Collect
) -> None:
    def refuse(record: logging.LogRecord) -> bool:
        raise RuntimeError("filter broken")

    logger = logging.getLogger(LOGGER)
    logger.addFilter(refuse)
    try:
        record = logged.Measure()
    finally:
        logger.removeFilter(refuse)
    assert record.bRet is True and record.Lv == pytest.approx(120.0)
    assert collect.records == []
    assert logged.GetDeviceID() == (True, "VOREL2-SIM 0001")


# ---------------------------------------------------------------------------
# Off unless enabled for DEBUG


def chunked_capture(dev: ktVorel2) -> bool:
    """A capture of 70 exchanges, with the instrument in measurement mode 11."""
    record = lv_record(4096, 2048)
    return dev.MeasureWaveForm(4096, 1, record)


def calls_into_logging(call: Callable[[], Any]) -> int:
    """How many Python functions of the logging package run (in this thread) during `call`."""
    count = 0
    package = logging.__file__.rsplit("/", 1)[0]

    def profile(frame: FrameType, event: str, arg: object) -> None:
        nonlocal count
        if event == "call" and frame.f_code.co_filename.startswith(package):
            count += 1

    sys.setprofile(profile)
    try:
        call()
    finally:
        sys.setprofile(None)
    return count


@pytest.fixture(params=["logger at WARNING", "root at INFO", "logging disabled"])
def not_for_debug(request: pytest.FixtureRequest) -> Iterator[None]:
    logger = logging.getLogger(LOGGER)
    saved = logger.level
    if request.param == "logger at WARNING":
        logger.setLevel(logging.WARNING)
    elif request.param == "root at INFO":
        logger.setLevel(logging.NOTSET)  # the run's log level, INFO, applies
        assert logging.getLogger().getEffectiveLevel() == logging.INFO
    else:
        logging.disable(logging.DEBUG)
    try:
        yield
    finally:
        logging.disable(logging.NOTSET)
        logger.setLevel(saved)


def test_nothing_is_logged_unless_enabled_for_debug(
    device: ktVorel2, sim: SimulatedInstrument, caplog: pytest.LogCaptureFixture, collect: Collect,
    not_for_debug: None
) -> None:
    assert device.Measure().bRet is True
    sim.configure(measure_mode=11)
    # The logger is asked once for the operation, not once for each exchange.
    assert calls_into_logging(lambda: chunked_capture(device)) <= 5
    assert len(sim.transcript()) >= 70
    assert collect.records == [] and traffic(caplog) == []


def test_enabled_for_debug_the_same_capture_logs_every_exchange(
    device: ktVorel2, sim: SimulatedInstrument, caplog: pytest.LogCaptureFixture, collect: Collect
) -> None:
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    sim.configure(measure_mode=11)
    assert calls_into_logging(lambda: chunked_capture(device)) > 70
    assert len(collect.records) == 2 * len(sim.transcript()) == len(traffic(caplog))
