"""Failures of the command-line tool, each with the exit status it ends the command with.

    0  success
    1  the instrument refused a command or a measurement failed
    2  usage: a wrong argument, an unreadable input file, a missing optional package
    3  no link: the port does not exist, cannot be opened, or no instrument answers on it

The meter's own failures (`vorel2.Error` and its kinds) become one of these with `failed`.
"""

from __future__ import annotations

from collections.abc import Callable

from ..exceptions import BadReply, CalibrationError, Cancelled, Error, LinkError, NoReply, Refused, status_text
from ..meter import check_text

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_NO_LINK = 3

Say = Callable[[str], None]
"""Where the tool tells what it is doing (a line at a time)."""


def silent(message: str) -> None:
    """A `Say` that tells nothing."""


class ToolError(Exception):
    """A failure reported as one line naming its cause and what to do about it."""

    status = EXIT_FAILED


class InstrumentError(ToolError):
    """The instrument refused a command, or a measurement failed."""

    status = EXIT_FAILED


class UsageError(ToolError):
    """The command cannot run as it was given."""

    status = EXIT_USAGE


class NoLinkError(ToolError):
    """No instrument to talk to: the port is missing, unusable, or silent, or the line went away.

    `reason` says it in a few words ("does not exist", "permission denied", "in use",
    "no answer"), for lists of ports; the message says it in full, with what to do.
    """

    status = EXIT_NO_LINK

    def __init__(self, message: str, reason: str = "no answer") -> None:
        super().__init__(message)
        self.reason = reason


def reason(failure: Error) -> str:
    """What went wrong in an operation of the meter, in words that leave the operation out
    (the tool names it)."""
    if isinstance(failure, Refused):
        text = f"the instrument answered {failure.status!r}" if failure.status else "the instrument refused"
        if failure.command:
            text += f" to {failure.command!r}"
        return text + (f" ({failure.meaning})" if failure.meaning else "")
    if isinstance(failure, NoReply):
        return f"no answer to {failure.command!r} in time" if failure.command else "no answer in time"
    if isinstance(failure, BadReply):
        if failure.detail:
            # Why the reply could not be read; the field it names is quoted there.
            where = f" (reply to {failure.command!r})" if failure.command else ""
            return f"{failure.detail}{where}"
        if failure.command:
            return f"the instrument's reply to {failure.command!r} could not be read: {failure.reply!r}"
        text = "the instrument's reply could not be read"
        cause = failure.__cause__
        return text + (f" ({cause})" if cause is not None and str(cause) else "")
    if isinstance(failure, Cancelled):
        return "cancelled"
    return str(failure)


def failed(what: str, failure: Error) -> ToolError:
    """The tool's failure for a failure of the meter while doing `what` ("the waveform capture"):
    a line that is gone ends with status 3, everything else with 1."""
    if isinstance(failure, LinkError):
        return NoLinkError(str(failure), "line gone")
    if isinstance(failure, CalibrationError):
        return InstrumentError(str(failure))  # it names the channel, the step and what was written
    return InstrumentError(f"{what} failed: {reason(failure)}")


def answered(refusal: Refused) -> str:
    """The status of a refusal with its meaning, for the end of a message."""
    return f" (it answered {status_text(refusal.status)})" if refusal.status else ""


def checked_text(text: str, what: str, limit: int) -> str:
    """A text that goes into a command, checked as the meter checks it before anything is
    sent (no control characters, at most `limit` bytes of UTF-8): a UsageError when it would
    be refused."""
    try:
        return check_text(text, what, limit)
    except ValueError as fault:
        raise UsageError(str(fault)) from None
