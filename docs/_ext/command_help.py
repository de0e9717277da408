"""The directive ``command-help``: the help text of the installed command-line tool.

    ```{command-help} measure
    ```

runs ``python -m vorel2 measure --help`` with the interpreter that builds the documentation
and shows what it prints as a literal block, so the page shows the tool that was built. A
command that fails to print its help fails the build.
"""

from __future__ import annotations

import os
import subprocess
import sys

from docutils import nodes
from sphinx.application import Sphinx
from sphinx.util.docutils import SphinxDirective
from sphinx.util.typing import ExtensionMetadata


class CommandHelp(SphinxDirective):
    optional_arguments = 1
    has_content = False

    def run(self) -> list[nodes.Node]:
        words = self.arguments[0].split() if self.arguments else []
        environment = {**os.environ, "COLUMNS": "92", "LC_ALL": "C.UTF-8", "NO_COLOR": "1"}
        environment.pop("VOREL2_PORT", None)
        command = [sys.executable, "-m", "vorel2", *words, "--help"]
        done = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=60,
                              check=False)
        if done.returncode != 0:
            raise self.error(f"`vorel2 {' '.join(words)} --help` failed ({done.returncode}): "
                             f"{done.stderr.strip()}")
        text = done.stdout.rstrip()
        block = nodes.literal_block(text, text, language="text")
        return [block]


def setup(app: Sphinx) -> ExtensionMetadata:
    app.add_directive("command-help", CommandHelp)
    return {"version": "1", "parallel_read_safe": True, "parallel_write_safe": True}
