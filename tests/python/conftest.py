"""Shared fixtures: one simulated instrument for the session, a connected device per test."""

from __future__ import annotations

import locale
import os
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path

import pytest

import pyVOREL2_cpp
from vorel2.sim import SimulatedInstrument


def pytest_report_header(config: pytest.Config) -> str:
    return f"pyVOREL2_cpp from {pyVOREL2_cpp.__file__}"


def pytest_sessionstart(session: pytest.Session) -> None:
    # The sanitizer run puts its own build first on the path; make sure that
    # build, and not the installed one, is what the tests exercise.
    expected = os.environ.get("VOREL2_EXPECT_MODULE_DIR")
    if expected and Path(pyVOREL2_cpp.__file__).parent.resolve() != Path(expected).resolve():
        raise pytest.UsageError(f"pyVOREL2_cpp was imported from {pyVOREL2_cpp.__file__}, not {expected}")
    from vorel2 import _native

    if expected and Path(_native.__file__).parent.parent.resolve() != Path(expected).resolve():
        raise pytest.UsageError(f"vorel2._native was imported from {_native.__file__}, not {expected}/vorel2")


@pytest.fixture(scope="session")
def _instrument() -> Iterator[SimulatedInstrument]:
    with SimulatedInstrument() as sim:
        yield sim


@pytest.fixture
def sim(_instrument: SimulatedInstrument) -> Iterator[SimulatedInstrument]:
    """The session's simulated instrument, back to its defaults and answering as the model."""
    _instrument.script(None)
    _instrument.reset()
    yield _instrument
    _instrument.script(None)


@pytest.fixture
def device(sim: SimulatedInstrument) -> Iterator[pyVOREL2_cpp.ktVorel2]:
    """A device connected to `sim`, with the transcript cleared after the probe."""
    dev = pyVOREL2_cpp.ktVorel2()
    assert dev.Connect(sim.path)
    sim.clear_transcript()
    yield dev
    dev.DisConnect()


@pytest.fixture
def decimal_comma() -> Iterator[None]:
    """Runs the test with the process locale set to one with a decimal comma."""
    saved = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
    except locale.Error:
        pytest.skip("locale de_DE.UTF-8 is not installed (tools/setup generates it)")
    try:
        yield
    finally:
        locale.setlocale(locale.LC_ALL, saved)


@dataclass
class ToolRun:
    """What one run of the command-line tool did."""

    status: int
    out: str
    err: str


@pytest.fixture
def tool(capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch) -> Callable[..., ToolRun]:
    """Runs `vorel2` with the given arguments in this process; returns its status and output."""
    from vorel2 import cli

    monkeypatch.delenv(cli.PORT_VARIABLE, raising=False)
    capsys.readouterr()

    def run(*argv: str) -> ToolRun:
        status = cli.main(list(argv))
        captured = capsys.readouterr()
        return ToolRun(status, captured.out, captured.err)

    return run
