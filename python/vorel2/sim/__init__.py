"""A simulated meter on a pseudo-terminal, for tests and for trying the module without hardware.

    from vorel2.sim import Rule, SimulatedInstrument

    with SimulatedInstrument(identifier="VOREL2-SIM 0042") as sim:
        device.Connect(sim.path)                    # the instrument answers "TYP" and "RPR"
        sim.script([Rule("MES,1", "ER97")])         # exact replies where a test needs them
        ...
        assert sim.transcript() == ["TYP", "MES,1"]
        assert sim.unused_rules() == []

The instrument runs in a process of its own, as a real one is a separate device: its timing
does not depend on what the caller's interpreter is doing. The process is a fresh interpreter
started with `subprocess`, so a plain script needs no `if __name__ == "__main__":` guard.
"""

from __future__ import annotations

import multiprocessing.connection
import os
import socket
import subprocess
import sys
import threading
from pathlib import Path
from types import TracebackType
from typing import Any, Iterable

from .model import DEFAULT_IDENTIFIER, InstrumentModel
from .scripted import Answer, Responder, Rule, ScriptItem

__all__ = ["DEFAULT_IDENTIFIER", "Answer", "InstrumentModel", "Responder", "Rule", "ScriptItem", "SimulatedInstrument"]

START_TIMEOUT = 30.0
"""Seconds to wait for the simulator's process to open its line."""
CONTROL_TIMEOUT = 10.0
"""Seconds to wait for the simulator to answer a control request."""
STOP_TIMEOUT = 5.0
"""Seconds to wait for the process to end at each step of stopping it."""


class _Child:
    """The simulator's process, with the parts of `multiprocessing.Process` the owner uses."""

    def __init__(self, popen: subprocess.Popen[bytes]) -> None:
        self._popen = popen
        self.pid = popen.pid
        self.sentinel = os.pidfd_open(popen.pid)
        """Readable once the process has ended."""

    def is_alive(self) -> bool:
        return self._popen.poll() is None

    def join(self, timeout: float | None = None) -> None:
        try:
            self._popen.wait(timeout)
        except subprocess.TimeoutExpired:
            pass

    def terminate(self) -> None:
        if self.is_alive():
            self._popen.terminate()

    def kill(self) -> None:
        if self.is_alive():
            self._popen.kill()

    @property
    def exitcode(self) -> int | None:
        return self._popen.poll()

    def close(self) -> None:
        os.close(self.sentinel)


def _start_child() -> tuple[_Child, multiprocessing.connection.Connection]:
    """The simulator's process, and the owner's end of its control channel."""
    ours, theirs = socket.socketpair()
    # The child finds this package where the owner found it, whatever sys.path says there.
    package_root = str(Path(__file__).resolve().parents[2])
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package_root, env.get("PYTHONPATH", "")) if p)
    try:
        popen = subprocess.Popen(
            [sys.executable, "-m", "vorel2.sim.child", str(theirs.fileno())],
            pass_fds=(theirs.fileno(),),
            stdin=subprocess.DEVNULL,
            env=env,
        )
    except BaseException:
        ours.close()
        raise
    finally:
        theirs.close()
    return _Child(popen), multiprocessing.connection.Connection(ours.detach())


class SimulatedInstrument:
    """The simulated meter in a child process, controlled from this one.

    `script` and `fallback` are as for `script()`; the other keyword arguments are settings
    of the instrument model (`identifier`, `rate`). Use it as a context manager, or call
    `start()` and `stop()`.
    """

    def __init__(
        self,
        script: Iterable[ScriptItem] | None = None,
        fallback: str | None = "model",
        **settings: Any,
    ) -> None:
        InstrumentModel(**settings)  # raises here for an unknown setting or a bad value
        self._rules = None if script is None else Responder(script, fallback).rules
        self._fallback = fallback
        self._settings = settings
        self._process: Any = None
        self._connection: Any = None
        self._lock = threading.Lock()
        self.path: str | None = None
        """The slave device of the line, e.g. /dev/pts/5."""
        self.pid: int | None = None
        """Process id of the simulator."""

    # --- lifetime -------------------------------------------------------------------------

    def start(self) -> SimulatedInstrument:
        if self._process is not None:
            raise RuntimeError("the simulated instrument is already running")
        process, connection = _start_child()
        self._process, self._connection, self.pid = process, connection, process.pid
        try:
            connection.send((self._settings, self._rules, self._fallback))
            ready = multiprocessing.connection.wait([connection, process.sentinel], START_TIMEOUT)
            if connection not in ready:
                raise RuntimeError("the simulated instrument did not start")
            kind, value = connection.recv()
            if kind == "error":
                raise value
            self.path = value
        except (EOFError, BrokenPipeError, ConnectionResetError):
            exit_code = self._shut_down()
            raise RuntimeError(f"the simulated instrument ended at start (exit code {exit_code})") from None
        except BaseException:
            self._shut_down()
            raise
        return self

    def stop(self) -> None:
        """Stop the simulator's process and release everything it held; safe to call twice."""
        if self._process is None:
            return
        try:
            self._call("stop", timeout=STOP_TIMEOUT)
        except (RuntimeError, OSError):
            pass
        self._shut_down()

    def _shut_down(self) -> int | None:
        """End the process (asking nicely first is the caller's business); return its exit code."""
        process, connection = self._process, self._connection
        self._process = self._connection = None
        process.join(STOP_TIMEOUT)
        if process.is_alive():
            process.terminate()
            process.join(STOP_TIMEOUT)
        if process.is_alive():
            process.kill()
            process.join()
        exit_code: int | None = process.exitcode
        process.close()
        connection.close()
        return exit_code

    @property
    def running(self) -> bool:
        return self._process is not None and self._process.is_alive()

    def __enter__(self) -> SimulatedInstrument:
        return self.start()

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None:
        self.stop()

    def __repr__(self) -> str:
        state = f"path={self.path!r}, pid={self.pid}" if self._process is not None else "stopped"
        return f"<SimulatedInstrument {state}>"

    # --- control --------------------------------------------------------------------------

    def _call(self, operation: str, *args: Any, timeout: float = CONTROL_TIMEOUT, **kwargs: Any) -> Any:
        with self._lock:
            if self._process is None:
                raise RuntimeError("the simulated instrument is not running")
            connection = self._connection
            try:
                connection.send((operation, args, kwargs))
                ready = multiprocessing.connection.wait([connection, self._process.sentinel], timeout)
                if connection not in ready:
                    # A late answer would be taken for the next request's: no more requests.
                    connection.close()
                    if ready:
                        raise RuntimeError(f"the simulated instrument has stopped (exit code {self._process.exitcode})")
                    raise RuntimeError("the simulated instrument does not answer")
                kind, value = connection.recv()
            except (EOFError, BrokenPipeError, ConnectionResetError):
                raise RuntimeError("the simulated instrument has stopped") from None
            except OSError as exc:
                raise RuntimeError(f"the simulated instrument cannot be reached: {exc}") from None
        if kind == "error":
            raise value
        return value

    def transcript(self) -> list[str]:
        """Every command received, in order: its text without the CR, decoded as latin-1."""
        result: list[str] = self._call("transcript")
        return result

    def clear_transcript(self) -> None:
        self._call("clear_transcript")

    def script(self, rules: Iterable[ScriptItem] | None, fallback: str | None = "model") -> None:
        """Answer by these rules from now on, with fresh use counters; None: the model alone.

        `fallback` answers what no rule matches: "model" (the instrument model) or None (silence).
        """
        checked = None if rules is None else Responder(rules, fallback).rules
        self._call("script", checked, fallback)

    def unused_rules(self) -> list[Rule]:
        """The rules of the current script that no command has matched yet."""
        result: list[Rule] = self._call("unused_rules")
        return result

    def configure(self, **settings: Any) -> None:
        """Change settings of the instrument model, e.g. configure(identifier="X", rate=11520)."""
        InstrumentModel().configure(**settings)  # raises here for an unknown setting or a bad value
        self._call("configure", **settings)

    def settings(self) -> dict[str, Any]:
        """The instrument model's current settings."""
        result: dict[str, Any] = self._call("settings")
        return result

    def reset(self) -> None:
        """Model settings back to those given at construction, transcript and error log emptied,
        commands not yet answered dropped. The script stays."""
        self._call("reset")

    def hangup(self) -> None:
        """Close the line now, as if the instrument were unplugged. Control requests still work."""
        self._call("hangup")

    def errors(self) -> list[str]:
        """One line for each command whose answering raised inside the simulator."""
        result: list[str] = self._call("errors")
        return result

    def line_settings(self) -> list[Any]:
        """The terminal attributes of the line as the client left them (`termios.tcgetattr` form)."""
        result: list[Any] = self._call("line_settings")
        return result
