"""Time-outs as users of serial and instrument libraries give them: `Meter(port, timeout=...)`
in seconds for an ordinary reply, every other reply scaling with it, `meter.timeout`, and a
`timeout=` on the calls that wait. A late reply within the scaled time-out is taken; one
beyond it fails as not answered in time, and the line is in step again for the next call."""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

import numpy as np
import pytest

import vorel2
from vorel2 import _native
from vorel2.meter import DEFAULT_TIMEOUT
from vorel2.sim import Rule, SimulatedInstrument

SPEED_READ = "STR,7"  # an ordinary reply: a status item
MEASUREMENT = "MES,1"  # twice an ordinary reply's time-out
MEASUREMENT_REPLY = "OK00,00,I,0.3127,0.3290,100.0,0.1978,0.4683"


@pytest.fixture
def meter(sim: SimulatedInstrument) -> Iterator[vorel2.Meter]:
    """A meter on `sim` whose ordinary reply waits a second (a fifth of its own)."""
    with vorel2.Meter(sim.path, timeout=1.0) as m:
        m.mode = 0
        sim.clear_transcript()
        yield m


def test_the_ordinary_reply_is_the_one_a_time_out_is_given_by() -> None:
    assert DEFAULT_TIMEOUT == _native.REPLIES["command"][1] == _native.REPLIES["status"][1]
    assert _native.REPLIES["measure"][1] == 2 * DEFAULT_TIMEOUT  # so a measurement waits twice as long


@pytest.mark.parametrize(
    ("command", "reply", "delay", "answered"),
    [
        (SPEED_READ, "OK00,2", 0.4, True),       # within 1 s
        (SPEED_READ, "OK00,2", 2.5, False),      # beyond 1 s, though within its own 5 s
        (MEASUREMENT, MEASUREMENT_REPLY, 1.4, True),   # beyond 1 s, within the measurement's 2 s
        (MEASUREMENT, MEASUREMENT_REPLY, 3.0, False),  # beyond 2 s
    ],
    ids=["status-in-time", "status-late", "measurement-in-time", "measurement-late"],
)
def test_a_late_reply_within_the_scaled_time_out_is_taken_and_beyond_it_is_not(
        meter: vorel2.Meter, sim: SimulatedInstrument, command: str, reply: str, delay: float,
        answered: bool) -> None:
    sim.script([Rule(command, reply, delay=delay)])
    call = (lambda: meter.speed) if command == SPEED_READ else meter.measure
    if answered:
        result = call()
        assert result == 2 if command == SPEED_READ else result.Lv == pytest.approx(100.0)
    else:
        with pytest.raises(vorel2.NoReply, match=f"no answer to '{command}' in time"):
            call()
    # The late reply, when it comes, answers nothing sent afterwards: the next call is in step.
    assert meter.mode == 0


@pytest.mark.parametrize(
    ("meter_timeout", "call_timeout", "delay", "answered"),
    [
        (None, 1.0, 3.0, False),  # the call's own: the measurement waits 2 s
        (None, 1.0, 1.4, True),
        (1.0, 3.0, 3.0, True),    # longer than the meter's (2 s), for this call only
    ],
)
def test_a_call_s_own_time_out_is_for_that_call_only(sim: SimulatedInstrument, meter_timeout: float | None,
                                                     call_timeout: float, delay: float, answered: bool) -> None:
    with vorel2.Meter(sim.path, timeout=meter_timeout) as m:
        m.mode = 0
        sim.script([Rule(MEASUREMENT, MEASUREMENT_REPLY, delay=delay)])
        if answered:
            assert m.measure(timeout=call_timeout).Lv == pytest.approx(100.0)
        else:
            with pytest.raises(vorel2.NoReply):
                m.measure(timeout=call_timeout)
        assert m.timeout == (DEFAULT_TIMEOUT if meter_timeout is None else meter_timeout)


def test_the_time_out_reads_back_and_changes_from_the_next_operation(meter: vorel2.Meter,
                                                                     sim: SimulatedInstrument) -> None:
    assert meter.timeout == 1.0
    meter.timeout = 20
    assert meter.timeout == 20.0
    sim.script([Rule(SPEED_READ, "OK00,2", delay=2.5)])
    assert meter.speed == 2  # 2.5 s within the 20 s now in force
    meter.timeout = None
    assert meter.timeout == DEFAULT_TIMEOUT
    with vorel2.Meter("sim") as default:
        assert default.timeout == DEFAULT_TIMEOUT


BAD_TIMEOUTS = [(0, ValueError), (-1, ValueError), (float("nan"), ValueError), (float("inf"), ValueError),
                (3601, ValueError), ("2", TypeError), (True, TypeError)]


@pytest.mark.parametrize(("timeout", "error"), BAD_TIMEOUTS)
def test_bad_time_outs_are_refused_before_anything_is_sent(meter: vorel2.Meter, sim: SimulatedInstrument,
                                                           timeout: Any, error: type) -> None:
    calls = {
        "Meter": lambda: vorel2.Meter(sim.path, timeout=timeout),
        "meter.timeout": lambda: setattr(meter, "timeout", timeout),
        "measure": lambda: meter.measure(timeout=timeout),
        "measure_both": lambda: meter.measure_both(timeout=timeout),
        "waveform": lambda: meter.waveform(256, timeout=timeout),
        "colour_waveform": lambda: meter.colour_waveform(256, timeout=timeout),
        "jeita": lambda: meter.jeita(1.0, timeout=timeout),
        "zero_calibrate": lambda: meter.zero_calibrate(timeout=timeout),
        "calibrate": lambda: meter.calibrate(3, targets=np.full((4, 3), 0.3), measured=np.full((4, 3), 0.3),
                                             timeout=timeout),
    }
    for name, call in calls.items():
        with pytest.raises(error, match="the time-out"):
            call()
        assert sim.transcript() == [], name
    assert meter.timeout == 1.0


def test_every_waiting_call_takes_its_own_time_out(meter: vorel2.Meter, sim: SimulatedInstrument) -> None:
    # A generous one for each: each works as it does without one.
    meter.sensor = "inner"
    assert meter.measure(timeout=5).Lv > 0
    inner, outer = meter.measure_both(timeout=5)
    assert inner.sensor == "inner" and outer.sensor == "outer"
    assert len(meter.waveform(256, timeout=5).Lv) == 256
    assert len(meter.colour_waveform(256, timeout=5).Lv) == 256
    meter.zero_calibrate(timeout=5)
    assert meter.jeita(10.0, timeout=5).spectrum.freq.size > 0


def test_the_connection_s_probe_waits_by_the_time_out(sim: SimulatedInstrument) -> None:
    # The probe's own time-out is 1 s, a fifth of an ordinary reply's.
    sim.script([Rule("TYP", ["OK00", "OK00"], delay=0.6)])
    with pytest.raises(vorel2.LinkError, match="no instrument answered"):
        vorel2.Meter(sim.path, timeout=2.5)  # waits 0.5 s
    with vorel2.Meter(sim.path, timeout=5.0) as m:  # waits 1 s
        assert m.is_open
