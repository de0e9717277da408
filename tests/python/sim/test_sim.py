"""The simulated meter: its model alone, the scripted responder, and the whole instrument
through its pseudo-terminal, driven from this process as a client would drive it."""

from __future__ import annotations

import errno
import multiprocessing
import os
import pickle
import re
import select
import signal
import subprocess
import sys
import termios
import threading
import time
import tty

import pytest

from vorel2.sim import DEFAULT_IDENTIFIER, InstrumentModel, Rule, SimulatedInstrument, protocol
from vorel2.sim.scripted import Responder
from vorel2.sim.server import Server

IDENTIFY_REPLY = f"OK00,{DEFAULT_IDENTIFIER}\r".encode()


# --- client side of the line ---------------------------------------------------------------


def open_line(path: str) -> int:
    """Open the device as the module does, and make it raw ourselves."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def read_until(fd: int, done, timeout: float = 3.0) -> bytes:
    """Bytes from the line until done(data) holds, the line ends, or `timeout` seconds pass."""
    data = b""
    deadline = time.monotonic() + timeout
    while not done(data):
        left = deadline - time.monotonic()
        if left <= 0:
            break
        if select.select([fd], [], [], left)[0]:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
    return data


def read_lines(fd: int, lines: int = 1, timeout: float = 3.0) -> bytes:
    return read_until(fd, lambda data: data.count(b"\r") >= lines, timeout)


def read_for(fd: int, seconds: float) -> bytes:
    """Everything that arrives within `seconds`."""
    return read_until(fd, lambda data: False, seconds)


def read_to_end(fd: int, timeout: float = 5.0) -> tuple[bytes, str]:
    """Everything until the line goes down, and how it went down: "EOF", "EIO" or "open"."""
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not select.select([fd], [], [], max(0.0, deadline - time.monotonic()))[0]:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError as exc:
            assert exc.errno == errno.EIO, exc
            return data, "EIO"
        if not chunk:
            return data, "EOF"
        data += chunk
    return data, "open"


def ask(fd: int, command: bytes, lines: int = 1) -> bytes:
    os.write(fd, command)
    return read_lines(fd, lines)


@pytest.fixture(scope="module")
def sim():
    with SimulatedInstrument() as instrument:
        yield instrument


@pytest.fixture
def line(sim):
    """A raw client descriptor on the shared instrument, which starts as new: no script, defaults."""
    sim.script(None)
    sim.reset()
    fd = open_line(sim.path)
    termios.tcflush(fd, termios.TCIFLUSH)
    yield fd
    os.close(fd)


# --- the model without transport ------------------------------------------------------------


def test_model_answers_and_settings():
    model = InstrumentModel()
    assert (model.probe(), model.identify()) == ("OK00", "OK00,VOREL2-SIM 0001")
    model = InstrumentModel(identifier="VOREL2-SIM 0042")
    model.configure(identifier="LAB-7", rate=11520)
    assert model.identify() == "OK00,LAB-7"
    assert model.settings() == InstrumentModel(identifier="LAB-7", rate=11520).settings()
    model.reset()
    assert model.settings() == InstrumentModel(identifier="VOREL2-SIM 0042").settings()


@pytest.mark.parametrize(
    "settings, error",
    [
        ({"colour": 1}, TypeError),
        ({"identifier": 7}, TypeError),
        ({"identifier": "A\rB"}, ValueError),
        ({"rate": 0}, ValueError),
        ({"rate": -11520}, ValueError),
        ({"rate": "fast"}, TypeError),
        ({"rate": True}, TypeError),
        ({"identifier": "fine", "rate": 0}, ValueError),
    ],
)
def test_model_refuses_bad_settings(settings, error):
    with pytest.raises(error):
        InstrumentModel(**settings)
    model = InstrumentModel(identifier="KEEP")
    with pytest.raises(error):
        model.configure(**settings)
    assert model.settings() == InstrumentModel(identifier="KEEP").settings()


@pytest.mark.parametrize(
    "command, reply",
    [
        ("TYP", "OK00"),
        ("RPR", "OK00,VOREL2-SIM 0001"),
        ("XYZ", "ER02"),
        ("TYP,1", "ER02"),
        ("RPRX", "ER02"),
        (" TYP", "ER02"),
        ("typ", "ER02"),
        ("", "ER02"),
    ],
)
def test_dispatch_matches_whole_command(command, reply):
    assert protocol.dispatch(InstrumentModel(), command) == reply


def test_dispatch_by_custom_table():
    table = [
        (re.compile(r"MDS,(-?\d+)"), lambda model, match: f"OK00,{int(match[1])}"),
        (re.compile(r"QUIET"), lambda model, match: None),
    ]
    model = InstrumentModel()
    assert [protocol.dispatch(model, c, table) for c in ("MDS,-3", "QUIET", "TYP")] == ["OK00,-3", None, "ER02"]


# --- rules and the responder without transport ----------------------------------------------


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"reply": "OK00"}, ValueError),
        ({"command": "TYP", "pattern": "TYP"}, ValueError),
        ({"command": "TYP\r"}, ValueError),
        ({"command": b"TYP"}, TypeError),
        ({"pattern": "MDS,("}, re.error),
        ({"pattern": 5}, TypeError),
        ({"command": "TYP", "reply": []}, ValueError),
        ({"command": "TYP", "reply": 5}, TypeError),
        ({"command": "TYP", "reply": ["OK00", 5]}, TypeError),
        ({"command": "TYP", "delay": -1}, ValueError),
        ({"command": "TYP", "rate": 0}, ValueError),
        ({"command": "TYP", "junk": 5}, TypeError),
        ({"command": "TYP", "hangup_after": -1}, ValueError),
        ({"command": "TYP", "hangup_after": 1.5}, ValueError),
    ],
)
def test_rule_refuses_bad_fields(kwargs, error):
    with pytest.raises(error):
        Rule(**kwargs)


def test_responder_matching_and_use_counts():
    rules = [
        Rule("MES,1", ["OK00,1", "OK00,2"]),
        Rule(pattern=r"MDS,\d+", reply="OK00"),
        Rule("MDS,7", "ER10"),
        ("STR,0", "OK00,0"),
    ]
    responder = Responder(rules, fallback=None)
    answers = [responder.answer(c) for c in ("MES,1", "MES,1", "MES,1", "MDS,7", "MDS,-1", "MES,11")]
    assert [None if a is None else a.data for a in answers] == [
        b"OK00,1\r",
        b"OK00,2\r",
        b"OK00,2\r",  # the list is used up: its last reply repeats
        b"OK00\r",  # the first matching rule answers
        None,
        None,
    ]
    assert responder.uses == [3, 1, 0, 0]
    assert responder.unused_rules() == [rules[2], Rule("STR,0", "OK00,0")]


@pytest.mark.parametrize(
    "rules, fallback, error",
    [([], "ER02", ValueError), ([], "", ValueError), (["TYP"], "model", TypeError), ([("TYP",)], "model", TypeError)],
)
def test_responder_refuses_bad_script(rules, fallback, error):
    with pytest.raises(error):
        Responder(rules, fallback)


@pytest.mark.parametrize("rule", [Rule(pattern=re.compile(r"MDS,\d"), reply=[b"\xff", None]), Rule("TYP", junk="  ")])
def test_rule_survives_pickling(rule):
    assert pickle.loads(pickle.dumps(rule)) == rule


# --- the instrument on its line -------------------------------------------------------------


@pytest.mark.parametrize(
    "command, reply",
    [(b"TYP\r", b"OK00\r"), (b"RPR\r", IDENTIFY_REPLY), (b"XYZ\r", b"ER02\r"), (b"TYP,1\r", b"ER02\r")],
)
def test_model_answers_on_the_line(line, command, reply):
    assert ask(line, command) == reply


@pytest.mark.parametrize(
    "chunks, commands",
    [
        ([b"TYP\r"], ["TYP"]),
        ([b"\nTYP\r"], ["TYP"]),
        ([b"\0\n\0RPR\r"], ["RPR"]),
        ([b"TYP\r\nRPR\r"], ["TYP", "RPR"]),
        ([b"TY", b"P\r"], ["TYP"]),
        ([b"\r"], [""]),
        ([b"TY\nP\r"], ["TY\nP"]),
        ([b"\xe9\xff\r"], ["\u00e9\u00ff"]),
    ],
)
def test_commands_are_cut_at_cr(sim, line, chunks, commands):
    for chunk in chunks:
        os.write(line, chunk)
        time.sleep(0.02)
    model = InstrumentModel()
    expected = b"".join(protocol.dispatch(model, c).encode() + b"\r" for c in commands)
    assert read_lines(line, len(commands)) == expected
    assert sim.transcript() == commands


def test_configure_and_reset(sim, line):
    sim.configure(identifier="VOREL2-SIM 0042")
    assert ask(line, b"RPR\r") == b"OK00,VOREL2-SIM 0042\r"
    assert sim.settings()["identifier"] == "VOREL2-SIM 0042"
    sim.reset()
    assert sim.transcript() == []
    assert ask(line, b"RPR\r") == IDENTIFY_REPLY


def test_configure_refuses_unknown_setting(sim, line):
    with pytest.raises(TypeError, match="colour"):
        sim.configure(colour="red")
    with pytest.raises(TypeError, match="colour"):
        SimulatedInstrument(colour="red")
    assert ask(line, b"TYP\r") == b"OK00\r"


def test_scripted_rules_on_the_line(sim, line):
    sim.script(
        [
            Rule("MES,1", ["OK00,1", "OK00,2"]),
            Rule(pattern=r"MDS,(-?\d+)", reply="OK00"),
            Rule("TYP", "ER97"),
            Rule("CMR,1", "never asked"),
        ]
    )
    sent = [b"MES,1\r", b"MES,1\r", b"MES,1\r", b"MDS,-1\r", b"MDS,x\r", b"TYP\r", b"RPR\r"]
    replies = [ask(line, command) for command in sent]
    assert replies == [b"OK00,1\r", b"OK00,2\r", b"OK00,2\r", b"OK00\r", b"ER02\r", b"ER97\r", IDENTIFY_REPLY]
    assert sim.transcript() == ["MES,1", "MES,1", "MES,1", "MDS,-1", "MDS,x", "TYP", "RPR"]
    assert sim.unused_rules() == [Rule("CMR,1", "never asked")]
    sim.clear_transcript()
    assert sim.transcript() == []


@pytest.mark.parametrize(
    "rule, sent",
    [
        (Rule("MES,1", "OK00,1\rOK00,2"), b"OK00,1\rOK00,2\r"),
        (Rule("MES,1", "OK00", cr=False), b"OK00"),
        (Rule("MES,1", b"OK00,\xff\xfe"), b"OK00,\xff\xfe\r"),
        (Rule("MES,1", "OK00,\u00b5"), b"OK00,\xc2\xb5\r"),
        (Rule("MES,1", None), b""),
        (Rule("MES,1", "OK00", junk=b"\0\xffnoise"), b"\0\xffnoiseOK00\r"),
        (Rule("MES,1", None, junk="  "), b"  "),
    ],
    ids=["two-lines", "no-cr", "invalid-utf8", "utf8", "silence", "junk", "junk-only"],
)
def test_reply_forms_on_the_line(sim, line, rule, sent):
    # "RPR" behind the command marks where the scripted answer ends.
    sim.script([rule])
    os.write(line, b"MES,1\rRPR\r")
    assert read_until(line, lambda data: data.endswith(IDENTIFY_REPLY)) == sent + IDENTIFY_REPLY


def test_delay_holds_back_the_answer_and_what_follows(sim, line):
    sim.script([Rule("MES,1", "OK00,1", delay=0.3)])
    start = time.monotonic()
    os.write(line, b"MES,1\rTYP\r")
    assert read_lines(line, 2) == b"OK00,1\rOK00\r"
    assert time.monotonic() - start >= 0.3


def _paced_by_rule(sim):
    reply = "OK00," + "7" * 1146
    sim.script([Rule("RPR", reply, rate=11520)])
    return (reply + "\r").encode()


def _paced_by_model(sim):
    identifier = "8" * 1147
    sim.configure(identifier=identifier, rate=11520)
    return f"OK00,{identifier}\r".encode()


@pytest.mark.parametrize("setup", [_paced_by_rule, _paced_by_model], ids=["rule", "model"])
def test_rate_paces_the_reply(sim, line, setup):
    expected = setup(sim)
    assert len(expected) in (1152, 1153)
    start = time.monotonic()
    os.write(line, b"RPR\r")
    assert read_lines(line) == expected
    # 1152 bytes at 11520 bytes per second take about 0.1 s; written at once they would not.
    assert time.monotonic() - start >= 0.07


@pytest.mark.parametrize("rules", [[Rule("TYP", "OK00")], []], ids=["unmatched", "empty-script"])
def test_fallback_none_stays_silent(sim, line, rules):
    sim.script(rules, fallback=None)
    os.write(line, b"RPR\r")
    assert read_for(line, 0.3) == b""
    assert sim.transcript() == ["RPR"]


def test_script_swap_in_running_instrument(sim, line):
    rules = [Rule("MES,1", ["A", "B"])]
    sim.script(rules)
    assert ask(line, b"MES,1\r") == b"A\r"
    sim.script(rules)  # the same rules again: their counters start over
    assert sim.unused_rules() == rules
    assert ask(line, b"MES,1\r") == b"A\r"
    sim.script([Rule("TYP", "ER10")])
    model_reply = protocol.dispatch(InstrumentModel(), "MES,1")
    assert [ask(line, b"TYP\r"), ask(line, b"MES,1\r")] == [b"ER10\r", f"{model_reply}\r".encode()]
    sim.script(None)
    assert ask(line, b"TYP\r") == b"OK00\r"
    assert sim.unused_rules() == []


def test_reset_drops_pending_answers(sim, line):
    sim.script([Rule("MES,1", "late", delay=0.3)])
    os.write(line, b"MES,1\r")
    time.sleep(0.05)
    sim.reset()
    assert read_for(line, 0.6) == b""
    assert ask(line, b"MES,1\r") == b"late\r"  # the script stays


def test_line_survives_client_reopening(capfd):
    with SimulatedInstrument() as instrument:
        for command, reply in [(b"TYP\r", b"OK00\r"), (b"RPR\r", IDENTIFY_REPLY)]:
            fd = open_line(instrument.path)
            try:
                assert ask(fd, command) == reply
            finally:
                os.close(fd)
            time.sleep(0.1)  # no client holds the line now
        assert instrument.transcript() == ["TYP", "RPR"]
    assert capfd.readouterr().err == ""


# --- instruments of their own ---------------------------------------------------------------


def test_line_settings_are_the_clients():
    master, slave = os.openpty()
    fresh_line = termios.tcgetattr(slave)
    os.close(slave)
    os.close(master)
    with SimulatedInstrument() as instrument:
        assert instrument.line_settings() == fresh_line
        fd = os.open(instrument.path, os.O_RDWR | os.O_NOCTTY)
        try:
            assert termios.tcgetattr(fd)[3] & termios.ICANON  # not made raw for the client
            tty.setraw(fd)
            assert ask(fd, b"TYP\r") == b"OK00\r"
            assert instrument.line_settings() == termios.tcgetattr(fd)
        finally:
            os.close(fd)


@pytest.mark.parametrize(
    "rule, received",
    [
        (Rule("MES,1", "OK00,12345", hangup_after=4), b"OK00"),
        (Rule("MES,1", "OK00,12345", hangup_after=0), b""),
        (Rule("MES,1", "OK00,12345", hangup_after=99), b"OK00,12345\r"),
        (Rule("MES,1", "OK00,12345", hangup_after=2, junk=b"zz"), b"zzOK"),
        (Rule("MES,1", "OK00,12345", hangup_after=7, rate=11520), b"OK00,12"),
        (Rule("MES,1", None, hangup_after=0), b""),
    ],
    ids=["part", "nothing", "all", "junk", "paced", "no-reply"],
)
def test_hangup_after_bytes(rule, received):
    with SimulatedInstrument(script=[rule]) as instrument:
        fd = open_line(instrument.path)
        try:
            os.write(fd, b"TYP\rMES,1\r")
            data, end = read_to_end(fd)
            assert data == b"OK00\r" + received
            assert end in ("EOF", "EIO")
            with pytest.raises(OSError):
                os.write(fd, b"TYP\r")
        finally:
            os.close(fd)
        assert instrument.transcript() == ["TYP", "MES,1"]
        assert instrument.unused_rules() == []
        with pytest.raises(OSError):
            instrument.line_settings()


def test_hangup_now_keeps_control():
    with SimulatedInstrument(identifier="UNPLUGGED") as instrument:
        fd = open_line(instrument.path)
        try:
            assert ask(fd, b"RPR\r") == b"OK00,UNPLUGGED\r"
            instrument.hangup()
            assert read_to_end(fd)[1] in ("EOF", "EIO")
        finally:
            os.close(fd)
        instrument.configure(identifier="X")
        assert instrument.settings()["identifier"] == "X"
        assert instrument.transcript() == ["RPR"]


def test_clean_shutdown(line):
    # The shared instrument runs already, so whatever multiprocessing keeps for the whole process
    # exists before counting.
    descriptors = sorted(os.listdir("/proc/self/fd"))
    instrument = SimulatedInstrument()
    with instrument:
        pid = instrument.pid
        fd = open_line(instrument.path)
        assert ask(fd, b"TYP\r") == b"OK00\r"
    try:
        assert read_to_end(fd)[1] in ("EOF", "EIO")  # the line went down with the instrument
    finally:
        os.close(fd)
    assert sorted(os.listdir("/proc/self/fd")) == descriptors
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)  # reaped: not even a zombie is left
    assert pid not in [child.pid for child in multiprocessing.active_children()]
    instrument.stop()  # a second stop does nothing
    with pytest.raises(RuntimeError):
        instrument.transcript()
    assert ask(line, b"TYP\r") == b"OK00\r"  # the other instrument still answers


def test_killed_instrument_is_reported():
    instrument = SimulatedInstrument()
    with instrument:
        os.kill(instrument.pid, signal.SIGKILL)
        with pytest.raises(RuntimeError, match="stopped"):
            instrument.transcript()
    assert not instrument.running


# --- the server in this process, for failures inside it -------------------------------------


def test_handler_error_is_logged_and_serving_goes_on(capfd):
    commands = protocol.COMMANDS + [(re.compile(r"BAD"), lambda model, match: 1 // 0)]
    server = Server(commands=commands)
    owner, control = multiprocessing.Pipe()
    worker = threading.Thread(target=server.serve, kwargs={"control": control})
    worker.start()
    fd = open_line(server.path)
    try:
        os.write(fd, b"BAD\rTYP\r")
        assert read_lines(fd) == b"OK00\r"  # no answer to "BAD"
        requests = [
            ("transcript", (), {}),
            ("errors", (), {}),
            ("configure", (), {"colour": "red"}),
            ("fly", (), {}),
        ]
        replies = []
        for request in requests:
            owner.send(request)
            replies.append(owner.recv())
        assert replies[0] == ("ok", ["BAD", "TYP"])
        assert replies[1][0] == "ok" and "ZeroDivisionError" in replies[1][1][0]
        assert [(kind, type(value)) for kind, value in replies[2:]] == [("error", TypeError), ("error", ValueError)]
        assert ask(fd, b"RPR\r") == IDENTIFY_REPLY
    finally:
        owner.close()  # the owner going away ends the server
        worker.join(5)
        os.close(fd)
        server.close()
        control.close()
    assert not worker.is_alive()
    assert "ZeroDivisionError" in capfd.readouterr().err


# --- python -m vorel2.sim -------------------------------------------------------------------


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_command_line_instrument(signum):
    # The package as the tests import it: installed, with its native part.
    process = subprocess.Popen(
        [sys.executable, "-m", "vorel2.sim", "--id", "VOREL2-SIM 0077"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    try:
        assert select.select([process.stdout], [], [], 30)[0], "no device path printed"
        fd = open_line(process.stdout.readline().decode().strip())
        try:
            assert ask(fd, b"RPR\r") == b"OK00,VOREL2-SIM 0077\r"
            process.send_signal(signum)
            out, err = process.communicate(timeout=10)
            assert read_to_end(fd)[1] in ("EOF", "EIO")
        finally:
            os.close(fd)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert (process.returncode, out, err) == (0, b"", b"")


def test_command_line_refuses_bad_rate():
    result = subprocess.run([sys.executable, "-m", "vorel2.sim", "--rate", "0"], capture_output=True, timeout=30)
    assert result.returncode == 2
    assert b"rate" in result.stderr
