"""An install under a Python the module is not built for ends at once, with pip's own refusal,
before pip looks at any dependency (with extras pip could otherwise spend many minutes
resolving NumPy versions for an interpreter it refuses in the end)."""

from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path
from types import ModuleType

import pytest

ROOT = Path(__file__).resolve().parents[2]
BACKEND = ROOT / "tools" / "backend" / "vorel2_backend.py"
OTHER_PYTHONS = ("python3.11", "python3.13", "python3.10", "python3.14", "python3")
PIP_GUARD = 600
"""Seconds after which a pip that still runs is stopped: the install did not end at once."""


def _backend() -> ModuleType:
    spec = importlib.util.spec_from_file_location("vorel2_backend", BACKEND)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize(("version", "refused"), [
    ((3, 12, 0), False), ((3, 12, 9), False),
    ((3, 11, 7), True), ((3, 13, 0), True), ((3, 1, 2), True), ((4, 12, 0), True),
])
def test_the_versions_refused(version: tuple[int, ...], refused: bool) -> None:
    message = _backend().refusal(version)
    assert (message is not None) == refused
    if refused:
        shown = ".".join(map(str, version))
        assert f"ERROR: Package 'pyvorel2-cpp' requires a different Python: {shown} not in '==3.12.*'" in message


@pytest.mark.parametrize(("wanted", "version", "refused"), [
    (">=3.12", (3, 13, 1), False), (">=3.12", (3, 11, 9), True),
    (">=3.12,<3.13", (3, 12, 4), False), (">=3.12,<3.13", (3, 13, 0), True),
    ("~=3.12", (3, 14, 0), False), ("~=3.12.1", (3, 13, 0), True),
    ("!=3.11.*", (3, 11, 2), True), ("==3.12.*", (3, 12), False),
    ("", (2, 7, 18), False),                     # nothing asked: nothing refused
    (">=3.12; oddity", (2, 7, 18), False),       # a form this check does not read: pip judges it
])
def test_the_specifiers_read(tmp_path: Path, wanted: str, version: tuple[int, ...], refused: bool) -> None:
    pyproject = tmp_path / "pyproject.toml"
    pyproject.write_text(f'[project]\nname = "pyVOREL2_cpp"\nrequires-python = "{wanted}"\n')
    assert (_backend().refusal(version, pyproject) is not None) == refused


def _environment() -> dict[str, str]:
    """This environment without what would reach into the other Python: the sanitizers'
    runtime preloaded by the sanitizer run, this Python's paths, a pip setting of the set-up."""
    return {name: value for name, value in os.environ.items()
            if name not in ("LD_PRELOAD", "PYTHONPATH", "PYTHONHOME", "PIP_NO_BUILD_ISOLATION")}


def _another_python() -> str | None:
    """An interpreter of another version than this one's with venv and pip, or None."""
    for name in OTHER_PYTHONS:
        found = shutil.which(name)
        if found is None:
            continue
        try:
            probe = subprocess.run([found, "-c", "import sys, venv, ensurepip; print(sys.version_info[:2])"],
                                   capture_output=True, text=True, timeout=30, env=_environment())
        except (OSError, subprocess.TimeoutExpired):
            continue
        if probe.returncode == 0 and probe.stdout.strip() != str(tuple(sys.version_info[:2])):
            return found
    return None


@pytest.fixture(scope="module")
def other_venv(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A throwaway virtual environment of another Python, with the pip it comes with."""
    python = _another_python()
    if python is None:
        pytest.skip(f"no Python of another version than {sys.version_info[0]}.{sys.version_info[1]} "
                    f"is on the PATH (looked for {', '.join(OTHER_PYTHONS)})")
    folder = tmp_path_factory.mktemp("other-python") / "venv"
    subprocess.run([python, "-m", "venv", str(folder)], check=True, timeout=PIP_GUARD, env=_environment())
    return folder / "bin" / "python"


@pytest.mark.parametrize("extras", ["", "[plot]", "[plot,pandas,postgresql]"])
def test_an_install_under_another_python_is_refused_at_once(other_venv: Path, extras: str) -> None:
    run = subprocess.run(
        [str(other_venv), "-m", "pip", "install", "--dry-run", "--no-input", "--disable-pip-version-check",
         f"{ROOT}{extras}"],
        capture_output=True, text=True, timeout=PIP_GUARD, env=_environment())
    output = run.stdout + run.stderr
    if "scikit-build-core" in output and "No matching distribution" in output:
        pytest.skip("no package index reachable for the build requirements")
    assert run.returncode != 0, output
    assert "requires a different Python" in output and "not in '==3.12.*'" in output, output
    # Refused while pip asks the backend what the build needs: before the package's metadata
    # is prepared, and so before any dependency of the package is looked at.
    assert "Getting requirements to build wheel did not run successfully" in output, output
    assert "numpy" not in output.lower() and "matplotlib" not in output.lower(), output
