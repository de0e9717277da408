"""The direction of the C++ dependencies: nothing outside src/module includes the Python bindings."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[2] / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
CORE = sorted(p for p in SRC.rglob("*") if p.suffix in {".h", ".cpp"} and p.parts[len(SRC.parts)] != "module")


@pytest.mark.parametrize("source", CORE, ids=lambda p: str(p.relative_to(SRC)))
def test_no_core_file_includes_the_bindings(source: Path) -> None:
    included = INCLUDE.findall(source.read_text(encoding="utf-8"))
    bad = [name for name in included if name.startswith(("module/", "pybind11/", "Python.h"))]
    assert not bad, bad
