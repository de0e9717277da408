"""Sphinx configuration of the vorel2 / pyVOREL2_cpp documentation.

Built by tools/test into build/docs with warnings as errors:

    .venv/bin/python -m sphinx -W --keep-going -b html docs build/docs

The API reference is generated from the docstrings of the package installed in the
environment (tools/setup installs it), so the pages describe the module that was built.
"""

from __future__ import annotations

import sys
from importlib import metadata
from pathlib import Path
from typing import Any

from sphinx.application import Sphinx

sys.path.insert(0, str(Path(__file__).parent / "_ext"))

project = "pyVOREL2_cpp"
author = "the pyVOREL2_cpp developers"
copyright = "the pyVOREL2_cpp developers, MIT licence"
release = metadata.version("pyVOREL2_cpp")
version = release

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "command_help",
]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
root_doc = "index"
exclude_patterns = ["_build", "_ext"]

# Pages are written in Markdown (MyST): the same text reads well on a code host and in HTML.
myst_enable_extensions = ["colon_fence", "deflist"]
myst_heading_anchors = 3

# Docstrings are numpy style; `name` in a docstring is a reference where one resolves.
napoleon_google_docstring = False
napoleon_numpy_docstring = True
napoleon_use_rtype = False
napoleon_attr_annotations = True
default_role = "py:obj"
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
autodoc_default_options = {"members": True, "show-inheritance": True}

html_theme = "alabaster"
html_title = f"pyVOREL2_cpp {release}"
# Sphinx's own theme, no further dependency; wide enough for the tables of the pages.
html_theme_options = {
    "description": "Drive a two-sensor colour and luminance meter",
    "fixed_sidebar": True,
    "page_width": "1340px",
    "sidebar_width": "280px",
    "body_max_width": "none",
    "font_size": "16px",
}


def setup(app: Sphinx) -> None:
    # Napoleon reads the first line of an attribute's or a property's docstring as
    # "type: description", a Google convention: "dB against the mean luminance: ..." would
    # come out as a type. Attribute docstrings here are plain text, left as they are; a
    # property's is read like a method's, its sections (Raises) included.
    from sphinx.ext import napoleon

    listeners = app.events.listeners["autodoc-process-docstring"]
    for listener in [entry for entry in listeners if entry.handler is napoleon._process_docstring]:
        app.disconnect(listener.id)

    def structured(app: Sphinx, what: str, name: str, obj: Any, options: Any, lines: list[str]) -> None:
        if what == "property":
            napoleon._process_docstring(app, "method", name, obj, options, lines)
        elif what not in ("attribute", "data"):
            napoleon._process_docstring(app, what, name, obj, options, lines)

    app.connect("autodoc-process-docstring", structured)
