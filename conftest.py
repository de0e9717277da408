"""Options of the test run, registered here at the top so that `pytest --port PORT` works from
the repository's root without naming the tests' folder (the tests' own conftest is in
tests/python)."""

from __future__ import annotations

import pytest


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--port", metavar="PORT", default=None,
                     help="the port of a real instrument (ttyUSB0, a path, a /dev/serial/by-id name or "
                          "socket://host:port): runs the tests marked hardware against it; add -m hardware "
                          "to run those alone. None of them writes calibration memory.")
