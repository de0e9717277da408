"""The hand-written stubs of vorel2._native: every name of the built module in them and nothing
else, the same parameters, installed with the package; and mypy checks a program using vorel2."""

from __future__ import annotations

import ast
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import vorel2
from vorel2 import _native

ROOT = Path(__file__).resolve().parents[2]
STUBS = ROOT / "python" / "vorel2" / "_native.pyi"
TREE = ast.parse(STUBS.read_text(encoding="utf-8"))


def public(names: object) -> set[str]:
    return {name for name in names if not name.startswith("_")}  # type: ignore[attr-defined]


def stub_names(body: list[ast.stmt]) -> dict[str, ast.stmt]:
    """Names a stub body defines: functions, classes and annotated or assigned names."""
    names: dict[str, ast.stmt] = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign):
            names.update({t.id: node for t in node.targets if isinstance(t, ast.Name)})
    return names


def stub_class(name: str) -> dict[str, ast.stmt]:
    node = stub_names(TREE.body)[name]
    assert isinstance(node, ast.ClassDef)
    return stub_names(node.body)


@pytest.mark.parametrize(
    ("what", "built", "stubbed"),
    [
        ("module", public(dir(_native)), public(stub_names(TREE.body))),
        ("Device", public(dir(_native.Device)), public(stub_class("Device"))),
        ("Report", public(dir(_native.Report)), public(stub_class("Report"))),
    ],
)
def test_stubs_name_what_the_module_has_and_nothing_else(what: str, built: set[str], stubbed: set[str]) -> None:
    assert sorted(built - stubbed) == [], f"{what}: in the module, missing from the stubs"
    assert sorted(stubbed - built) == [], f"{what}: in the stubs, not in the module"


def signature_parameters(function: object) -> list[str]:
    """Parameter names of a bound function from pybind11's signature line."""
    doc = getattr(function, "__doc__", "") or ""
    match = re.match(r"\w+\((.*?)\) ->", doc)
    assert match, doc
    return re.findall(r"(?:^|, )(\w+):", match.group(1))


def stub_parameters(node: ast.stmt) -> list[str]:
    assert isinstance(node, ast.FunctionDef)
    return [a.arg for a in node.args.args]


@pytest.mark.parametrize(
    ("function", "node"),
    [pytest.param(getattr(_native.Device, name), node, id=f"Device.{name}")
     for name, node in stub_class("Device").items() if isinstance(node, ast.FunctionDef) and
     not name.startswith("_") and not any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)]
    + [pytest.param(getattr(_native, name), node, id=name)
       for name, node in stub_names(TREE.body).items() if isinstance(node, ast.FunctionDef)],
)
def test_stubs_have_the_parameters_of_the_module(function: object, node: ast.stmt) -> None:
    assert stub_parameters(node) == signature_parameters(function)


SIMPLE_TYPES = {"int": int, "float": float, "str": str, "bool": bool, "dict": dict, "tuple": tuple}


@pytest.mark.parametrize(
    ("name", "annotation"),
    [(node.target.id, node.annotation) for node in TREE.body
     if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)],
)
def test_constants_have_the_type_the_stubs_give(name: str, annotation: ast.expr) -> None:
    base = annotation.value if isinstance(annotation, ast.Subscript) else annotation
    assert isinstance(base, ast.Name) and base.id in SIMPLE_TYPES, ast.unparse(annotation)
    value = getattr(_native, name)
    assert type(value) is SIMPLE_TYPES[base.id], (name, value)


def test_stubs_and_marker_are_installed_with_the_package() -> None:
    package = Path(vorel2.__file__).parent
    assert (package / "_native.pyi").read_text(encoding="utf-8") == STUBS.read_text(encoding="utf-8")
    assert (package / "py.typed").is_file()


def test_mypy_checks_a_program_that_uses_the_meter(tmp_path: Path) -> None:
    program = tmp_path / "uses_meter.py"
    program.write_text(
        "import asyncio\n"
        "import numpy as np\n"
        "import numpy.typing as npt\n"
        "import vorel2\n"
        "\n"
        "def main() -> None:\n"
        "    with vorel2.Meter('sim') as meter:\n"
        "        meter.mode = 1\n"
        "        m: vorel2.Measurement = meter.measure()\n"
        "        lv: float | None = m.Lv\n"
        "        inner, outer = meter.measure_both()\n"
        "        w = meter.waveform(4096, progress=lambda done, total: None)\n"
        "        samples: npt.NDArray[np.float64] = w.Lv\n"
        "        j: vorel2.Jeita = meter.jeita(1.0)\n"
        "        matrix: npt.NDArray[np.float64] = meter.calibrate(3, targets=[[0.3, 0.3, 1.0]] * 4,\n"
        "                                                           measured=[[0.3, 0.3, 1.0]] * 4)\n"
        "        later = asyncio.run(asyncio.to_thread(meter.measure))\n"
        "        try:\n"
        "            meter.sensor = 1\n"
        "        except vorel2.Refused as refusal:\n"
        "            print(refusal.status, refusal.meaning, refusal.exchanges)\n"
        "        text: str = m.Lv\n"                 # line 22: float | None is no str
        "        meter.mesure()\n",                  # line 23: no such method
        encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD", "MYPYPATH")}
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(program)],
                            capture_output=True, text=True, cwd=tmp_path, env=env, timeout=300)
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 2, result.stdout
    assert "uses_meter.py:22: error: Incompatible types in assignment" in errors[0], result.stdout
    assert "uses_meter.py:23: error: \"Meter\" has no attribute \"mesure\"" in errors[1], result.stdout
