"""The type stubs of pyVOREL2_cpp: in step with the built module, and found by mypy."""

from __future__ import annotations

import difflib
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import pyVOREL2_cpp

ROOT = Path(__file__).resolve().parents[3]
STUBS = ROOT / "python" / "pyVOREL2_cpp.pyi"


def test_stubs_match_the_built_module(tmp_path: Path) -> None:
    subprocess.run([sys.executable, str(ROOT / "tools" / "make_stubs.py"), str(tmp_path)],
                   check=True, capture_output=True, timeout=300)
    generated = (tmp_path / "pyVOREL2_cpp.pyi").read_text(encoding="utf-8")
    committed = STUBS.read_text(encoding="utf-8")
    difference = "".join(difflib.unified_diff(committed.splitlines(True), generated.splitlines(True),
                                              "python/pyVOREL2_cpp.pyi", "generated from the module"))
    assert not difference, f"the stubs differ from the module's bindings: run tools/stubs\n{difference}"


def installed() -> bool:
    return Path(pyVOREL2_cpp.__file__).parent == Path(sysconfig.get_paths()["platlib"])


@pytest.mark.skipif(not installed(), reason="the module under test is not the installed one")
def test_stubs_are_installed_for_editors_and_for_mypy() -> None:
    site = Path(pyVOREL2_cpp.__file__).parent
    committed = STUBS.read_text(encoding="utf-8")
    assert (site / "pyVOREL2_cpp.pyi").read_text(encoding="utf-8") == committed
    assert (site / "pyVOREL2_cpp-stubs" / "__init__.pyi").read_text(encoding="utf-8") == committed


@pytest.mark.skipif(not installed(), reason="the module under test is not the installed one")
def test_mypy_checks_code_that_uses_the_module(tmp_path: Path) -> None:
    program = tmp_path / "uses_module.py"
    program.write_text(
        "from pyVOREL2_cpp import ktVorel2\n"
        "dev = ktVorel2()\n"
        "ok, identifier = dev.GetDeviceID()\n"
        "version: int = dev.GetLibVer()\n"          # a str: mypy must object
        "dev.Conect('ttyUSB0')\n",                   # no such method
        encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD", "MYPYPATH")}
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(program)],
                            capture_output=True, text=True, cwd=tmp_path, env=env, timeout=300)
    assert "uses_module.py:4: error: Incompatible types in assignment" in result.stdout, result.stdout
    assert "uses_module.py:5: error: \"ktVorel2\" has no attribute \"Conect\"" in result.stdout, result.stdout
    assert "import-not-found" not in result.stdout and "import-untyped" not in result.stdout
