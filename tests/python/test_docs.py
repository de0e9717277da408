"""The README and the pages of docs/: links that lead somewhere, first steps that run.

The HTML build of docs/ itself (Sphinx, warnings as errors) is a step of tools/test; these
checks cover what that build does not see: the README, which Sphinx does not read, and the
code a reader copies first.
"""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
LINK = re.compile(r"\]\(([^)\s]+)\)")
PYTHON_BLOCK = re.compile(r"```python\n(.*?)```", re.DOTALL)


def relative_links(page: Path) -> list[str]:
    return [target for target in LINK.findall(page.read_text(encoding="utf-8"))
            if "://" not in target and not target.startswith(("#", "mailto:"))]


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.relative_to(ROOT).as_posix())
def test_relative_links_lead_to_files(page: Path) -> None:
    missing = [target for target in relative_links(page)
               if not (page.parent / target.split("#", 1)[0]).exists()]
    assert not missing, f"{page.name} links to files that do not exist: {missing}"


def test_readme_links_every_page_of_the_guide() -> None:
    linked = {Path(target.split("#", 1)[0]).name for target in relative_links(ROOT / "README.md")}
    pages = {p.name for p in (ROOT / "docs").glob("*.md")} - {"index.md"}
    assert pages <= linked, f"pages the README does not lead to: {sorted(pages - linked)}"


@pytest.mark.parametrize("page", [ROOT / "README.md", ROOT / "docs" / "index.md"], ids=["README", "index"])
def test_first_measurement_runs_against_the_simulated_instrument(page: Path) -> None:
    blocks = [b for b in PYTHON_BLOCK.findall(page.read_text(encoding="utf-8")) if 'Meter("sim")' in b]
    assert blocks, f"{page.name} has no first measurement against the simulated instrument"
    result = subprocess.run([sys.executable, "-c", blocks[0]], capture_output=True, text=True, timeout=120,
                            cwd=ROOT)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "VOREL2-SIM 0001"
    assert len(lines) == 3
