"""What the package logs is the program's to show: a program that configured no logging sees
nothing of it (no bare line through logging's last resort), and the command-line tool shows it
with its own prefix, a notice as a note and a warning as a warning."""

from __future__ import annotations

import io
import logging
import subprocess
import sys
import textwrap

import pytest

from vorel2 import _native
from vorel2.cli.console import Console
from vorel2.sim import SimulatedInstrument

DRAIN_NOTICE = "waiting for the instrument to finish its previous reply"

# Gives up a capture a second into its reply on a line as slow as the real one, so that the next
# command waits for the rest of it and says so on the logger "vorel2"; the journal warns too.
PROGRAMS = {
    "meter": """
        import threading, time, logging, vorel2
        with vorel2.Meter(PATH) as meter:
            threading.Timer(1.0, meter.cancel).start()
            try:
                meter.waveform(8192)
            except vorel2.Cancelled:
                pass
            print(meter.mode)
        logging.getLogger("vorel2.journal").warning("a warning of the journal")
    """,
    "device": """
        import threading
        from pyVOREL2_cpp import ktVorel2
        device = ktVorel2()
        assert device.Connect(PATH) and device.Command("MDS,8")
        leaving = threading.Timer(1.0, device.DisConnect)
        leaving.start()
        print(device.SendRecvCommand("JAA,8192,1", 1000000, 20)[0])
        leaving.join()
        print(device.Connect(PATH))
        device.DisConnect()
    """,
}


@pytest.mark.parametrize("face", list(PROGRAMS))
def test_a_program_without_logging_sees_nothing_of_the_packages_log(sim: SimulatedInstrument, face: str) -> None:
    sim.configure(rate=_native.LINE_BYTES_PER_SECOND)
    program = f"PATH = {sim.path!r}\n" + textwrap.dedent(PROGRAMS[face])
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == (["0"] if face == "meter" else ["False", "True"])
    assert done.stderr == ""


@pytest.fixture
def console_lines() -> tuple[Console, io.StringIO]:
    err = io.StringIO()
    return Console(out=io.StringIO(), err=err, progress_bars=False), err


@pytest.mark.parametrize(
    ("logger", "level", "extra", "line"),
    [
        pytest.param("vorel2", logging.WARNING, {"notice": True}, f"vorel2: note: {DRAIN_NOTICE}", id="notice"),
        pytest.param("vorel2", logging.WARNING, {}, f"vorel2: warning: {DRAIN_NOTICE}", id="warning"),
        pytest.param("vorel2.journal", logging.WARNING, {}, f"vorel2: warning: {DRAIN_NOTICE}",
                     id="warning-of-the-journal"),
        pytest.param("vorel2", logging.ERROR, {}, f"vorel2: warning: {DRAIN_NOTICE}", id="error"),
    ],
)
def test_the_tool_shows_the_packages_log_with_its_prefix(
    console_lines: tuple[Console, io.StringIO], logger: str, level: int, extra: dict[str, bool], line: str
) -> None:
    con, err = console_lines
    with con.notices():
        logging.getLogger(logger).log(level, DRAIN_NOTICE, extra=extra)
    logging.getLogger(logger).warning("after the block")
    assert err.getvalue() == line + "\n"


def test_the_packages_own_notice_is_marked_as_one(sim: SimulatedInstrument, caplog: pytest.LogCaptureFixture) -> None:
    """The notice of a wait for an earlier reply comes as a warning marked `notice`."""
    import threading

    from pyVOREL2_cpp import ktVorel2

    sim.configure(rate=_native.LINE_BYTES_PER_SECOND)
    device = ktVorel2()
    assert device.Connect(sim.path) and device.Command("MDS,8")
    leaving = threading.Timer(1.0, device.DisConnect)
    leaving.start()
    try:
        assert device.SendRecvCommand("JAA,8192,1", 1000000, 20)[0] is False
    finally:
        leaving.join()
    assert device.Connect(sim.path)
    device.DisConnect()
    notices = [record for record in caplog.records if record.name == "vorel2"]
    assert [record.getMessage() for record in notices] == [DRAIN_NOTICE]
    assert notices[0].levelno == logging.WARNING and getattr(notices[0], "notice") is True
