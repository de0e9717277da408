"""Fixtures of the plans' tests: headless Chromium from the system's packages, driven through Playwright
(never a browser of Playwright's own download): skipped, saying why, where either is missing."""

from __future__ import annotations

import os
import shutil
from collections.abc import Iterator
from typing import Any

import pytest

CHROMIUM_NAMES = ("chromium", "chromium-browser")


def chromium_path() -> str | None:
    given = os.environ.get("VOREL2_CHROMIUM")
    if given:
        return given
    for name in CHROMIUM_NAMES:
        found = shutil.which(name)
        if found:
            return found
    return None


@pytest.fixture(scope="session")
def browser() -> Iterator[Any]:
    path = chromium_path()
    if path is None:
        pytest.skip("Chromium is not installed (tools/setup installs Debian's chromium as root): "
                    "the report is not opened in a browser")
    try:
        from playwright.sync_api import sync_playwright
    except ImportError:
        pytest.skip("Playwright is not installed (pip install playwright; no browser download is needed)")
    # The browser and Playwright's driver are programs of their own: the sanitizers' runtime that
    # a sanitizer run preloads into this interpreter is not theirs to load.
    preloaded = {name: os.environ.pop(name) for name in ("LD_PRELOAD",) if name in os.environ}
    try:
        playwright = sync_playwright().start()
    finally:
        os.environ.update(preloaded)
    try:
        chromium = playwright.chromium.launch(executable_path=path, headless=True, args=["--no-sandbox"])
        try:
            yield chromium
        finally:
            chromium.close()
    finally:
        playwright.stop()
