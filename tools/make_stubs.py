"""Writes the type stubs of the extension module, pyVOREL2_cpp.pyi, into a folder.

    python tools/make_stubs.py DIR

The stubs are generated from the module that this interpreter imports, with
pybind11-stubgen; tools/stubs runs this for python/, and a test runs it into a
temporary folder and compares, so that the stubs cannot fall behind the bindings.
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
from pathlib import Path

MODULE = "pyVOREL2_cpp"

REFINEMENTS = [
    # The bindings take and give plain Python lists; what the lists hold is known.
    ("def FreqResult(self) -> list:", "def FreqResult(self) -> list[float]:"),
    ("def SetAuxiliaryChannels(self, channels: list) -> bool:",
     "def SetAuxiliaryChannels(self, channels: list[int]) -> bool:"),
]
"""Signatures made more exact than the generator can see them; each must match once."""


def refine(text: str) -> str:
    for generated, refined in REFINEMENTS:
        if text.count(generated) != 1:
            raise SystemExit(f"make_stubs.py: expected one {generated!r} in the generated stubs: "
                             "update REFINEMENTS to the bindings")
        text = text.replace(generated, refined)
    return text


def generate(folder: Path) -> Path:
    """Generate the stubs into `folder`; return the path of the .pyi file."""
    folder.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(
            [sys.executable, "-m", "pybind11_stubgen", MODULE, "--output-dir", scratch, "--exit-code"],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        text = (Path(scratch) / f"{MODULE}.pyi").read_text(encoding="utf-8")
    target = folder / f"{MODULE}.pyi"
    target.write_text(refine(text), encoding="utf-8")
    return target


def main(argv: list[str]) -> int:
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    print(generate(Path(argv[0])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
