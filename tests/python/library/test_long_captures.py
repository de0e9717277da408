"""Long captures on a line as slow as the real one (115200 baud: 11,520 bytes a second): a reply
that keeps coming completes however long it takes, and the rest of a reply that was given up
holds up the next command, which says so, instead of failing it."""

from __future__ import annotations

import logging
import threading
import time
from collections.abc import Callable

import pytest
from pyVOREL2_cpp import ktVorel2

import vorel2
from vorel2 import _native
from vorel2.cli import timing
from vorel2.sim import SimulatedInstrument

from conftest import Call, ToolRun

LINE_RATE = _native.LINE_BYTES_PER_SECOND
DRAIN_NOTICE = "waiting for the instrument to finish its previous reply"


def test_capture_longer_than_its_time_out_completes_on_the_paced_line(sim: SimulatedInstrument) -> None:
    """65,536 samples are about 600 kB: some 50 s on the line, well past the capture's 20 s."""
    sim.configure(rate=LINE_RATE)
    samples = 65536
    with vorel2.Meter(sim.path) as meter:
        started = time.monotonic()
        waveform = meter.waveform(samples)
        took = time.monotonic() - started
    assert len(waveform.Lv) == samples
    assert took > _native.REPLIES["single_capture"][1]
    estimate, limit = timing.waveform_time(samples, 1)
    assert took < limit
    assert abs(took - estimate) < 0.25 * estimate, f"announced {estimate:.0f} s, took {took:.0f} s"


def test_announced_limit_holds_the_longest_reply() -> None:
    """The most a capture can take covers a full reply at the line's rate."""
    _, limit = timing.waveform_time(65536, 1)
    capacity = _native.REPLIES["single_capture"][0]
    assert limit > capacity / LINE_RATE + _native.REPLIES["single_capture"][1]


def give_up_a_capture(meter: vorel2.Meter, in_thread: Callable[..., Call], samples: int = 8192) -> None:
    """Starts a capture, cancels it a second into its reply: the instrument goes on sending."""
    capture = in_thread(lambda: meter.waveform(samples))
    time.sleep(1.0)
    meter.cancel()
    with pytest.raises(vorel2.Cancelled):
        capture.outcome()


def test_next_command_waits_for_the_rest_of_a_cancelled_reply(
    sim: SimulatedInstrument, in_thread: Callable[..., Call], caplog: pytest.LogCaptureFixture
) -> None:
    caplog.set_level(logging.WARNING, logger="vorel2")
    sim.configure(rate=LINE_RATE)
    with vorel2.Meter(sim.path) as meter:
        give_up_a_capture(meter, in_thread)
        assert meter.mode == 0  # answered once the reply is through, not "no answer"
        assert meter.identifier == "VOREL2-SIM 0001"
    notices = [record for record in caplog.records if record.name == "vorel2"]
    assert [record.getMessage() for record in notices] == [DRAIN_NOTICE]
    assert notices[0].levelno == logging.WARNING


def test_connect_while_the_instrument_still_sends_says_what_it_waits_for(
    sim: SimulatedInstrument, tool: Callable[..., ToolRun]
) -> None:
    """A program that gave up a capture and closed the line leaves the instrument sending; the
    next program's connection waits for the reply to end and tells the user why."""
    sim.configure(rate=LINE_RATE)
    device = ktVorel2()
    assert device.Connect(sim.path) and device.Command("MDS,8")
    leaving = threading.Timer(1.0, device.DisConnect)
    leaving.start()
    try:
        assert device.SendRecvCommand("JAA,8192,1", 1000000, 20)[0] is False
    finally:
        leaving.join()
        device.DisConnect()
    run = tool("info", "--port", sim.path)
    assert run.status == 0, run.err
    assert f"note: {DRAIN_NOTICE}" in run.err
    assert "VOREL2-SIM 0001" in run.out
