"""The package's build backend: scikit-build-core's, behind a check of the Python that builds.

The extension module is built for the Python versions of `requires-python` in pyproject.toml
only. Under another Python, pip would first prepare the package's metadata and only then refuse
the interpreter, after resolving the dependencies against it; with extras such as [plot] that
resolution may go on for many minutes. The hooks that lead to a wheel refuse at once instead,
with the words pip uses, before scikit-build-core is imported or a dependency is looked at. An
sdist holds only sources and is built under any Python.

pyproject.toml names this module as its backend (`backend-path`); nothing else imports it.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path
from typing import Any

PYPROJECT = Path(__file__).resolve().parents[2] / "pyproject.toml"
DOCUMENT = "docs/installation.md"
_SPECIFIER = re.compile(r"\s*(==|!=|>=|<=|>|<|~=)\s*([0-9]+(?:\.[0-9]+)*)(\.\*)?\s*")


def _project_table(text: str) -> dict[str, Any]:
    try:
        import tomllib
    except ModuleNotFoundError:  # a Python before 3.11: the one line this needs
        found = re.search(r'^requires-python\s*=\s*"([^"]*)"', text, re.MULTILINE)
        return {"name": "pyVOREL2_cpp", "requires-python": found.group(1) if found else ""}
    project: dict[str, Any] = tomllib.loads(text).get("project", {})
    return project


def _version(text: str) -> tuple[int, ...]:
    return tuple(int(part) for part in text.split("."))


def _matches(version: tuple[int, ...], operator: str, wanted: tuple[int, ...], prefix: bool) -> bool:
    """Whether a Python version (major, minor, micro) meets one version specifier (the forms
    requires-python is written in: "==3.12.*", ">=3.12", "<3.13", "~=3.12", ...)."""
    if prefix:  # ==3.12.* and !=3.12.*: the leading parts alone
        same = version[: len(wanted)] == wanted
        return same if operator == "==" else not same
    width = max(len(version), len(wanted))
    have, want = version + (0,) * (width - len(version)), wanted + (0,) * (width - len(wanted))
    if operator == "~=":
        return have >= want and have[: len(wanted) - 1] == want[: len(wanted) - 1]
    results = {"==": have == want, "!=": have != want, ">=": have >= want, "<=": have <= want,
               ">": have > want, "<": have < want}
    return results[operator]


def refusal(version: tuple[int, ...], pyproject: Path = PYPROJECT) -> str | None:
    """What to say when the package cannot be built for a Python of this version, or None when
    it can (or when requires-python holds a form this check does not read: pip judges it then)."""
    project = _project_table(pyproject.read_text(encoding="utf-8"))
    wanted = str(project.get("requires-python", "")).strip()
    if not wanted:
        return None
    parts = [_SPECIFIER.fullmatch(part) for part in wanted.split(",")]
    if not all(parts):
        return None
    if all(_matches(version, m.group(1), _version(m.group(2)), bool(m.group(3))) for m in parts if m):
        return None
    name = str(project.get("name", "")).lower().replace("_", "-")
    shown = ".".join(str(part) for part in version)
    return (f"ERROR: Package '{name}' requires a different Python: {shown} not in '{wanted}'\n"
            f"The extension module is built for Python {wanted.removeprefix('==').removesuffix('.*')} only: "
            f"install it into an environment of that Python (see {DOCUMENT}).")


def _refuse_another_python() -> None:
    message = refusal(tuple(sys.version_info[:3]))
    if message is not None:
        print(message, file=sys.stderr, flush=True)
        raise SystemExit(1)


def _backend() -> Any:
    import scikit_build_core.build as backend

    return backend


def get_requires_for_build_wheel(config_settings: dict[str, Any] | None = None) -> list[str]:
    _refuse_another_python()
    requires: list[str] = _backend().get_requires_for_build_wheel(config_settings)
    return requires


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: dict[str, Any] | None = None) -> str:
    _refuse_another_python()
    name: str = _backend().prepare_metadata_for_build_wheel(metadata_directory, config_settings)
    return name


def build_wheel(wheel_directory: str, config_settings: dict[str, Any] | None = None,
                metadata_directory: str | None = None) -> str:
    _refuse_another_python()
    name: str = _backend().build_wheel(wheel_directory, config_settings, metadata_directory)
    return name


def get_requires_for_build_editable(config_settings: dict[str, Any] | None = None) -> list[str]:
    _refuse_another_python()
    requires: list[str] = _backend().get_requires_for_build_editable(config_settings)
    return requires


def prepare_metadata_for_build_editable(metadata_directory: str,
                                        config_settings: dict[str, Any] | None = None) -> str:
    _refuse_another_python()
    name: str = _backend().prepare_metadata_for_build_editable(metadata_directory, config_settings)
    return name


def build_editable(wheel_directory: str, config_settings: dict[str, Any] | None = None,
                   metadata_directory: str | None = None) -> str:
    _refuse_another_python()
    name: str = _backend().build_editable(wheel_directory, config_settings, metadata_directory)
    return name


def get_requires_for_build_sdist(config_settings: dict[str, Any] | None = None) -> list[str]:
    requires: list[str] = _backend().get_requires_for_build_sdist(config_settings)
    return requires


def build_sdist(sdist_directory: str, config_settings: dict[str, Any] | None = None) -> str:
    name: str = _backend().build_sdist(sdist_directory, config_settings)
    return name
