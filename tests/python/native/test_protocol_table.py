"""Every command the driver can send is one the simulated instrument knows."""

from __future__ import annotations

import pytest

from vorel2 import _native
from vorel2.sim import protocol


@pytest.mark.parametrize(("name", "text"), [(name, text) for name, text, _ in _native.COMMANDS])
def test_every_command_has_a_row_in_the_simulators_table(name: str, text: str) -> None:
    rows = [pattern.pattern for pattern, _ in protocol.COMMANDS if pattern.fullmatch(text)]
    assert rows, f"{name}: the simulator has no row for {text!r}"


def test_the_command_table_names_each_command_once_with_its_reply_limits() -> None:
    names = [name for name, _, _ in _native.COMMANDS]
    assert len(names) == len(set(names))
    for name, text, (capacity, timeout, lines) in _native.COMMANDS:
        assert "\r" not in text, name
        assert capacity > 1 and timeout > 0 and lines >= 1, name
        assert (capacity, timeout, lines) in {tuple(limits) for limits in _native.REPLIES.values()}, name
