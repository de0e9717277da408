"""Failures of the command-line tool, each with the exit status it ends the command with.

    0  success
    1  the instrument refused a command or a measurement failed
    2  usage: a wrong argument, an unreadable input file, a missing optional package
    3  no link: the port does not exist, cannot be opened, or no instrument answers on it
"""

from __future__ import annotations

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_NO_LINK = 3


class ToolError(Exception):
    """A failure reported as one line naming its cause and what to do about it."""

    status = EXIT_FAILED


class InstrumentError(ToolError):
    """The instrument refused a command, or a measurement failed."""

    status = EXIT_FAILED


class UsageError(ToolError):
    """The command cannot run as it was given."""

    status = EXIT_USAGE


class LinkError(ToolError):
    """No instrument to talk to: the port is missing, unusable, or silent.

    `reason` says it in a few words ("does not exist", "permission denied", "in use",
    "no answer"), for lists of ports; the message says it in full, with what to do.
    """

    status = EXIT_NO_LINK

    def __init__(self, message: str, reason: str = "no answer") -> None:
        super().__init__(message)
        self.reason = reason
