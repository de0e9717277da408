"""`vorel2 raw`: one command as typed, and the instrument's reply line."""

from __future__ import annotations

import argparse

from ..exceptions import STATUS_MEANINGS, Error, NoReply
from ..meter import COMMAND_TEXT_LIMIT, RAW_REPLY_LIMIT
from .connect import open_meter
from .console import Console
from .errors import EXIT_OK, InstrumentError, checked_text, failed

RAW_TIMEOUT_LIMIT = 3600
RAW_SHORTEST_REPLY = len("OK00")
"""Every reply begins with a status of four characters."""


def cmd_raw(args: argparse.Namespace, con: Console) -> int:
    checked_text(args.command, "the command", COMMAND_TEXT_LIMIT)
    with open_meter(args.port, con.say) as meter:
        try:
            # A byte more than shown tells a reply that was cut from one that just fits.
            reply = meter.raw(args.command, timeout=args.timeout, size=min(args.size + 1, RAW_REPLY_LIMIT))
        except NoReply:
            raise InstrumentError(f"no reply to {args.command!r} within {args.timeout} s") from None
        except Error as failure:
            raise failed(repr(args.command), failure) from None
    data = reply.encode("utf-8")
    truncated = len(data) > args.size or len(data) == args.size == RAW_REPLY_LIMIT
    if truncated:
        reply = data[:args.size].decode("utf-8", errors="ignore")
    con.out.write(reply + "\n")
    if truncated:
        con.warning(f"the reply was truncated to its first {args.size} bytes (--size {args.size}): "
                    "a larger --size shows it whole")
    if "OK" not in reply:
        meaning = STATUS_MEANINGS.get(reply.strip()[:RAW_SHORTEST_REPLY])
        raise InstrumentError(f"the instrument answered {reply!r}" + (f" ({meaning})" if meaning else ""))
    return EXIT_OK
