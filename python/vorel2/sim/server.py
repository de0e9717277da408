"""The simulated meter's line: a pseudo-terminal, the command framing, and the control channel.

The server owns both ends of a pty pair. The client (the module, or a test) opens the slave
device and makes it raw itself; the server never changes the slave's terminal settings. It
keeps a descriptor of the slave open for its whole life, so the line survives the client
closing and reopening the device. It reads the master, cuts the byte stream into commands at
each CR, records every command in a transcript and answers the commands one after another,
through the script when there is one and the instrument model otherwise.

Run in a child process, the server also answers requests of its owner on a control connection
(a multiprocessing `Connection`); see `run_child`.
"""

from __future__ import annotations

import collections
import fcntl
import os
import select
import signal
import struct
import sys
import termios
import time
import traceback
from typing import Any, Callable, Iterable

from . import protocol
from .model import InstrumentModel
from .scripted import Answer, Responder, Rule, ScriptItem

# A hang-up waits until the client has read what was sent before it, as the kernel throws away
# unread input when the line goes down: the input queue must stay empty for DRAIN_SETTLE
# seconds, and the line goes down after DRAIN_LIMIT seconds even if the client never reads.
DRAIN_SETTLE = 0.02
DRAIN_LIMIT = 2.0
# How soon to try again when the client does not read and its input queue is full; the loop
# also wakes as soon as the line takes bytes again, so an unpaced reply goes out as fast as
# the client reads it.
RETRY = 0.005

CONTROL_OPERATIONS = frozenset(
    {
        "transcript",
        "clear_transcript",
        "script",
        "unused_rules",
        "configure",
        "settings",
        "reset",
        "hangup",
        "errors",
        "line_settings",
    }
)


class _Sending:
    """Progress of one answer on the line."""

    def __init__(self, answer: Answer, now: float) -> None:
        self.data = answer.junk + answer.data
        self.start = now + answer.delay
        self.rate = answer.rate
        self.hangup = answer.hangup_after is not None
        if answer.hangup_after is None:
            self.limit = len(self.data)
        else:
            self.limit = min(len(self.data), len(answer.junk) + answer.hangup_after)
        self.sent = 0
        self.drain_since: float | None = None


class Server:
    """The simulated instrument on a pseudo-terminal."""

    def __init__(
        self,
        model: InstrumentModel | None = None,
        responder: Responder | None = None,
        commands: list[protocol.Row] | None = None,
        verbose: bool = False,
    ) -> None:
        self.model = model if model is not None else InstrumentModel()
        self.responder = responder
        self.commands = commands
        self.verbose = verbose
        self._transcript: list[str] = []
        self._errors: list[str] = []
        self._input = bytearray()
        self._pending: collections.deque[str] = collections.deque()
        self._sending: _Sending | None = None
        self._last_write = 0.0
        self._write_blocked = False
        self._read_failing = False
        self._master, self._slave = os.openpty()
        os.set_blocking(self._master, False)
        self.path = os.ttyname(self._slave)

    # --- line -----------------------------------------------------------------------------

    @property
    def hung_up(self) -> bool:
        return self._master < 0

    def close(self) -> None:
        """Hang up and release both ends of the pty."""
        self.hangup()

    def hangup(self) -> None:
        """Close the line now, as if the instrument were unplugged; unsent output is lost."""
        if self._slave >= 0:
            os.close(self._slave)
            self._slave = -1
        if self._master >= 0:
            os.close(self._master)
            self._master = -1
        self._pending.clear()
        self._sending = None
        self._input.clear()

    def line_settings(self) -> list[Any]:
        """The slave's terminal attributes, as `termios.tcgetattr` gives them."""
        if self._slave < 0:
            raise OSError("the line is hung up")
        return termios.tcgetattr(self._slave)

    def _read(self) -> None:
        try:
            data = os.read(self._master, 4096)
        except BlockingIOError:
            return
        except OSError as exc:
            if not self._read_failing:
                self._log(f"reading the line failed: {exc}")
            self._read_failing = True
            time.sleep(RETRY)
            return
        self._read_failing = False
        self._input += data
        while (end := self._input.find(b"\r")) >= 0:
            raw = bytes(self._input[:end])
            del self._input[: end + 1]
            # A LF or NUL before a command is line noise (a LF after the CR of the last one).
            command = raw.lstrip(b"\n\0").decode("latin-1")
            self._transcript.append(command)
            self._pending.append(command)
            if self.verbose:
                self._log(f"-> {command!r}")

    def _input_queued(self) -> int:
        """Bytes waiting in the client's input queue."""
        buffer = fcntl.ioctl(self._slave, termios.FIONREAD, b"\0\0\0\0")
        return int(struct.unpack("i", buffer)[0])

    # --- answering ------------------------------------------------------------------------

    def _answer(self, command: str) -> Answer | None:
        try:
            if self.responder is not None:
                answer = self.responder.answer(command)
                if answer is not None or self.responder.fallback is None:
                    return answer
            text = protocol.dispatch(self.model, command, self.commands)
            if text is None:
                return None
            return Answer(text.encode("utf-8") + b"\r", rate=self.model.rate)
        except Exception as exc:
            self._errors.append(f"{command!r}: {type(exc).__name__}: {exc}")
            self._log(f"error while answering {command!r}:\n{traceback.format_exc()}".rstrip())
            return None

    def _progress(self, now: float) -> float | None:
        """Send what is due; return the seconds until more is due, or None when nothing is waiting."""
        while not self.hung_up:
            if self._sending is None:
                if not self._pending:
                    return None
                command = self._pending.popleft()
                answer = self._answer(command)
                if answer is None:
                    continue
                if self.verbose:
                    self._log(f"<- {answer.junk + answer.data!r}")
                self._sending = _Sending(answer, now)
            out = self._sending
            if now < out.start:
                return out.start - now
            if out.sent < out.limit:
                due = out.limit if out.rate is None else min(out.limit, int((now - out.start) * out.rate) + 1)
                if due > out.sent:
                    try:
                        written = os.write(self._master, out.data[out.sent : due])
                    except BlockingIOError:
                        self._write_blocked = True
                        return RETRY
                    except OSError as exc:
                        self._log(f"writing the line failed: {exc}")
                        self._sending = None
                        continue
                    requested, out.sent = due - out.sent, out.sent + written
                    self._last_write = now
                    if written < requested:
                        self._write_blocked = True
                        return RETRY
                if out.sent < out.limit:
                    assert out.rate is not None
                    return max(0.0, out.start + out.sent / out.rate - now)
            if out.hangup:
                if out.drain_since is None:
                    out.drain_since = now
                settled = now - self._last_write >= DRAIN_SETTLE and self._input_queued() == 0
                if not settled and now - out.drain_since < DRAIN_LIMIT:
                    return RETRY
                self.hangup()
                return None
            self._sending = None
        return None

    # --- control --------------------------------------------------------------------------

    def transcript(self) -> list[str]:
        return list(self._transcript)

    def clear_transcript(self) -> None:
        self._transcript.clear()

    def script(self, rules: Iterable[ScriptItem] | None, fallback: str | None = "model") -> None:
        self.responder = None if rules is None else Responder(rules, fallback)

    def unused_rules(self) -> list[Rule]:
        return [] if self.responder is None else self.responder.unused_rules()

    def configure(self, **settings: Any) -> None:
        self.model.configure(**settings)

    def settings(self) -> dict[str, Any]:
        return self.model.settings()

    def reset(self) -> None:
        """Model settings, transcript and errors as they started; commands not yet answered are dropped."""
        self.model.reset()
        self._transcript.clear()
        self._errors.clear()
        self._pending.clear()
        self._sending = None
        self._input.clear()

    def errors(self) -> list[str]:
        """One line for each command whose answering raised an exception."""
        return list(self._errors)

    def _control(self, connection: Any) -> bool:
        """Serve one request of the owner; false when the owner is gone or asks to stop."""
        try:
            operation, args, kwargs = connection.recv()
        except (EOFError, OSError):
            return False
        if operation == "stop":
            self.close()
            connection.send(("ok", None))
            return False
        try:
            if operation not in CONTROL_OPERATIONS:
                raise ValueError(f"unknown control operation {operation!r}")
            reply = ("ok", getattr(self, operation)(*args, **kwargs))
        except Exception as exc:
            reply = ("error", exc)
        try:
            connection.send(reply)
        except (BrokenPipeError, ConnectionResetError):
            return False
        except Exception as exc:
            connection.send(("error", RuntimeError(f"{type(exc).__name__}: {exc}")))
        return True

    # --- loop -----------------------------------------------------------------------------

    def serve(
        self,
        control: Any = None,
        wake_fd: int | None = None,
        stop: Callable[[], bool] = lambda: False,
    ) -> None:
        """Answer commands (and control requests) until `stop()` is true or the owner goes away.

        `wake_fd` is a descriptor whose readability only wakes the loop (for a signal's wake-up
        pipe); whatever is waiting on it is read and dropped.
        """
        while not stop():
            timeout = self._progress(time.monotonic())
            watched: list[Any] = []
            waiting_to_write: list[Any] = []
            if not self.hung_up:
                watched.append(self._master)
                if self._write_blocked:
                    waiting_to_write.append(self._master)
            self._write_blocked = False
            if control is not None:
                watched.append(control)
            if wake_fd is not None:
                watched.append(wake_fd)
            readable, _, _ = select.select(watched, waiting_to_write, [], timeout)
            if not self.hung_up and self._master in readable:
                self._read()
            if control is not None and control in readable and not self._control(control):
                return
            if wake_fd is not None and wake_fd in readable:
                try:
                    os.read(wake_fd, 512)
                except BlockingIOError:
                    pass

    @staticmethod
    def _log(message: str) -> None:
        print(f"vorel2.sim: {message}", file=sys.stderr, flush=True)


def run_child(
    connection: Any,
    settings: dict[str, Any],
    rules: list[Rule] | None,
    fallback: str | None,
) -> None:
    """Body of the simulator's process: report ("ready", path), then serve until told to stop."""
    # Ctrl-C in a terminal reaches the whole process group; the owner stops this process itself.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        responder = None if rules is None else Responder(rules, fallback)
        server = Server(InstrumentModel(**settings), responder)
    except Exception as exc:
        connection.send(("error", exc))
        connection.close()
        return
    try:
        connection.send(("ready", server.path))
        server.serve(control=connection)
    finally:
        server.close()
        connection.close()
