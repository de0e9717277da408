"""What `vorel2.Meter` raises: one family, `vorel2.Error`, with a class for each kind of failure.

::

    try:
        m = meter.measure()
    except vorel2.NoReply:          # also a TimeoutError
        ...
    except vorel2.Refused as refusal:
        print(refusal.status, refusal.meaning)
    except vorel2.Error:            # anything else the meter reports
        ...

Ctrl-C raises KeyboardInterrupt, as anywhere in Python.
"""

from __future__ import annotations

import enum
from collections.abc import Sequence

STATUS_MEANINGS = {
    "OK04": "the value lies outside the measurement range",
    "ER02": "unknown command",
    "ER10": "the instrument does not accept this value or command now",
    "ER76": "the instrument has no single-reply waveform capture",
    "ER97": "measurement refused",
}
"""What the instrument's statuses mean, where known."""


def status_text(status: str) -> str:
    """A status with what it means, where that is known: "ER97: measurement refused"."""
    meaning = STATUS_MEANINGS.get(status)
    return f"{status}: {meaning}" if meaning else status


class Error(Exception):
    """Anything a meter reports as failed.

    Also raised as it is when an operation cannot run here: one runs already on this thread
    (the call came from its progress callable, a signal handler or a log handler), or the meter
    belongs to the parent of this process (``fork()``).

    Attributes
    ----------
    exchanges : Sequence[tuple[str, str, str]]
        The operation's last exchanges with the instrument as (command, how it ended, start of
        the reply), for the curious and for bug reports.
    """

    exchanges: Sequence[tuple[str, str, str]] = ()


class LinkError(Error, OSError):
    """No line to the instrument: the port does not exist, may not be opened, is in use, no
    instrument answers on it, or the line went away. An `OSError` with `errno` where the
    system gave one.

    Parameters
    ----------
    message : str
        What failed and what to do about it.
    errno : int or None
        The system's error number, where it gave one.
    reason : str
        The cause in a few words ("does not exist", "in use", "no answer", ...), where known.
    """

    def __init__(self, message: str, errno: int | None = None, reason: str = "") -> None:
        if errno:
            OSError.__init__(self, errno, message)
        else:
            OSError.__init__(self, message)
        self.message = message
        self.reason = reason

    def __str__(self) -> str:
        return self.message


class NoReply(Error, TimeoutError):
    """The instrument did not answer a command within its time-out. Also a `TimeoutError`.

    Attributes
    ----------
    command : str
        The command that went unanswered, without its CR.
    """

    def __init__(self, message: str, command: str = "") -> None:
        super().__init__(message)
        self.command = command


class Refused(Error):
    """The instrument answered with an error status, such as "ER10", or with "OK04" alone (a
    measurement outside the measurement range, with nothing to report); `status` holds it and
    `meaning` says what it means where that is known.

    Attributes
    ----------
    status : str
        The status the instrument answered, such as ``"ER10"``.
    command : str
        The command it refused, without its CR.
    """

    def __init__(self, message: str, status: str = "", command: str = "") -> None:
        super().__init__(message)
        self.status = status
        self.command = command

    @property
    def meaning(self) -> str | None:
        """What `status` means, where that is known, else None."""
        return STATUS_MEANINGS.get(self.status)


class BadReply(Error, ValueError):
    """A reply that could not be read as what the command answers; `reply` holds its text and
    `detail` why, where the meter knows it ("Lv is not a number: '12\\x7f0.0000'"). Also a
    `ValueError`. A line that answers another command (a late or repeated reply) is one too:
    "the line answered out of step".

    Attributes
    ----------
    reply : str
        The reply's text, bytes that are no UTF-8 as ``\\xNN`` escapes.
    command : str
        The command it answered, without its CR.
    detail : str
        Why it could not be read, where the meter knows it.
    """

    def __init__(self, message: str, reply: str = "", command: str = "", detail: str = "") -> None:
        super().__init__(message)
        self.reply = reply
        self.command = command
        self.detail = detail


class CalibrationResult(enum.IntEnum):
    """Result codes of a calibration: the numbers that `ktVorel2.CalibrationDevice` returns,
    by name. `CalibrationError.result` holds one."""

    DONE = 0
    CHANNEL_REFUSED = 1
    MODE_REFUSED = 2
    SHAPE_FAILURE = 3
    RANGE_FAILURE = 4
    MATRIX_FAILURE = 5
    REFERENCE_REFUSED = 6
    WRITE_REFUSED = 7
    MATRIX_PARTLY_NEW = 8


class CalibrationError(Error):
    """A calibration that did not complete: `result` says at which step, `written` whether the
    instrument holds the new matrix (False: the old one is still, or again, in place), and
    `new_items` which matrix items (0 to 8, row by row) may hold new values in an old matrix
    (result MATRIX_PARTLY_NEW: put the old one back with `Meter.restore_calibration`).

    Attributes
    ----------
    result : CalibrationResult
        The step at which the calibration stopped.
    written : bool
        Whether the instrument holds the new matrix.
    new_items : tuple[int, ...]
        The matrix items that may hold new values in the old matrix.
    """

    def __init__(self, message: str, result: CalibrationResult, written: bool = False,
                 new_items: Sequence[int] = ()) -> None:
        super().__init__(message)
        self.result = result
        self.written = written
        self.new_items = tuple(new_items)


class Cancelled(Error):
    """The operation was cancelled with `Meter.cancel()` (or the meter was closed meanwhile,
    from any thread)."""
