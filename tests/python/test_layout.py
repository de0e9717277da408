"""The direction of dependencies, read from the import statements of the sources.

The library (`vorel2.Meter` and what it stands on) imports neither the command-line tool nor
the simulator (what it imports for the type checker alone, under TYPE_CHECKING, is not run); the simulator imports nothing of the package outside itself; the port handlers
(one module per scheme) may reach the simulator, never the tool. On the C++ side no file of
the core includes a file of the faces built on it.
"""

from __future__ import annotations

import ast
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python" / "vorel2"
SOURCES = ROOT / "src"

WINGS = {"cli": ("vorel2.cli", "vorel2.__main__"), "sim": ("vorel2.sim",), "handlers": ("vorel2.urlhandler",)}
"""The parts of the package that are not the library, by the name the rules below use."""
MAY_NOT_IMPORT = {
    "library": ("vorel2.cli", "vorel2.sim"),
    "handlers": ("vorel2.cli",),
    "sim": ("vorel2",),  # anything of the package outside the simulator itself
}

CPP_FACES = ("compat", "module")
"""The folders under src/ of the faces built on the core: the compatible face and the Python
binding. Every other folder there is the core, and includes nothing of these."""

CORE_STILL_ON_RECORDS: dict[str, set[str]] = {}
"""The core files that still fill a record of the compatible face or leave one of its fixed
texts, with what they include of it: a list to shrink as their operations come to return typed
values. It is exact both ways: a file that stops including a header must leave this list too."""


def _module_name(path: Path, package: Path = PACKAGE) -> str:
    parts = list(path.relative_to(package.parent).with_suffix("").parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


def _imports(path: Path, package_root: Path = PACKAGE) -> set[str]:
    """The absolute names of the modules `path` (in the package at `package_root`) imports,
    relative imports resolved."""
    module = _module_name(path, package_root)
    package = module if path.name == "__init__.py" else module.rpartition(".")[0]
    found: set[str] = set()
    tree = ast.parse(path.read_text(encoding="utf-8"), str(path))
    for block in ast.walk(tree):
        # What is imported for the type checker alone is not imported when the module runs.
        if isinstance(block, ast.If) and ast.unparse(block.test) in ("TYPE_CHECKING", "typing.TYPE_CHECKING"):
            block.body = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = package.split(".")
            if node.level:
                base = base[:len(base) - node.level + 1]
                prefix = ".".join(base + ([node.module] if node.module else []))
            else:
                prefix = node.module or ""
            found.add(prefix)
            # "from . import cli" imports the module vorel2.cli
            found.update(f"{prefix}.{alias.name}" for alias in node.names)
    return found


def _part(module: str) -> str:
    for part, prefixes in WINGS.items():
        if any(_within(module, prefix) for prefix in prefixes):
            return part
    return "library"


def _within(module: str, prefix: str) -> bool:
    return module == prefix or module.startswith(prefix + ".")


def test_the_package_imports_point_one_way() -> None:
    faults = []
    for path in sorted(PACKAGE.rglob("*.py")):
        module = _module_name(path)
        part = _part(module)
        for imported in sorted(_imports(path)):
            for banned in MAY_NOT_IMPORT.get(part, ()):
                if _within(imported, banned) and _part(imported) != part:
                    faults.append(f"{module} ({part}) imports {imported}")
    assert faults == []


def test_the_library_reaches_the_simulator_by_a_port_name() -> None:
    import vorel2
    from vorel2 import ports

    assert ports.handler("sim").__name__ == "vorel2.urlhandler.protocol_sim"
    assert vorel2.Simulator.__module__ == "vorel2.sim"


@pytest.mark.parametrize(("where", "source", "imports"), [
    ("urlhandler/protocol_x.py", "from ..sim import x\n", {"vorel2.sim", "vorel2.sim.x"}),
    ("urlhandler/protocol_x.py", "from .. import cli\n", {"vorel2", "vorel2.cli"}),
    ("urlhandler/__init__.py", "from . import protocol_x\n", {"vorel2.urlhandler", "vorel2.urlhandler.protocol_x"}),
    ("meter.py", "from .cli.main import main\n", {"vorel2.cli.main", "vorel2.cli.main.main"}),
    ("meter.py", "import vorel2.cli.main\n", {"vorel2.cli.main"}),
    ("__init__.py", "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from .sim import x\n", {"typing", "typing.TYPE_CHECKING"}),
])
def test_the_import_reader_resolves_relative_imports(tmp_path: Path, where: str, source: str,
                                                     imports: set[str]) -> None:
    module = tmp_path / "vorel2" / where
    module.parent.mkdir(parents=True, exist_ok=True)
    module.write_text(source)
    assert _imports(module, tmp_path / "vorel2") == imports
    assert {_part(name) for name in imports if name.startswith("vorel2.cli")} <= {"cli"}


_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def test_the_core_includes_none_of_its_faces() -> None:
    missing = [face for face in CPP_FACES if not (SOURCES / face).is_dir()]
    assert missing == [], f"no folder src/{missing[0] if missing else ''}: see CPP_FACES"
    core = [folder for folder in sorted(SOURCES.iterdir()) if folder.is_dir() and folder.name not in CPP_FACES]
    found: dict[str, set[str]] = {}
    for folder in core:
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".hpp", ".cpp", ".cc"):
                continue
            for included in _INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                if included.split("/", 1)[0] in CPP_FACES:
                    found.setdefault(path.relative_to(SOURCES).as_posix(), set()).add(included)
    bindings = {name: headers for name, headers in found.items()
                if any(header.startswith("module/") for header in headers)}
    assert bindings == {}
    assert found == CORE_STILL_ON_RECORDS


_DERIVED_CLASS = re.compile(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:(?!:)\s*([^{;]*)\{")


def _classes_on_the_core(source: str) -> set[str]:
    """The classes and structs that `source` declares with the core's Instrument among their bases."""
    return {name for name, bases in _DERIVED_CLASS.findall(source) if re.search(r"\bInstrument\b", bases)}


@pytest.mark.parametrize(("source", "derived"), [
    ("class ktVorel2 : public Instrument {\n", {"ktVorel2"}),
    ("class ktVorel2 final : public vorel2::Instrument {};\n", {"ktVorel2"}),
    ("struct Face : Hooks, private Instrument {\n", {"Face"}),
    ("class ktVorel2 {\n private:\n  Instrument core_;\n};\n", set()),
    ("class Device : public OperationHooks {\n  Instrument device_;\n};\n", set()),
    ("class Instrument;\nstruct Held { Instrument& core; };\n", set()),
])
def test_the_base_class_reader(source: str, derived: set[str]) -> None:
    assert _classes_on_the_core(source) == derived


def test_the_faces_hold_the_core_rather_than_derive_from_it() -> None:
    found = {}
    for face in CPP_FACES:
        for path in sorted((SOURCES / face).rglob("*")):
            if path.suffix in (".h", ".hpp", ".cpp", ".cc"):
                derived = _classes_on_the_core(path.read_text(encoding="utf-8", errors="replace"))
                if derived:
                    found[path.relative_to(SOURCES).as_posix()] = derived
    assert found == {}
