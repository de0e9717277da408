"""The tool's command for the store itself: `store push URL` (store and forward)."""

from __future__ import annotations

import argparse
from collections.abc import Callable

from .console import Console
from .errors import EXIT_OK, ToolError


def cmd_store(args: argparse.Namespace, con: Console) -> int:
    from ..store import Store, StoreError

    try:
        with Store(args.db) as store:
            sent = store.push(args.url)
            shown = Store.shown_url(args.url)
            con.say(f"Sent {sent} run{'s' if sent != 1 else ''} from {store.url} to {shown}"
                    + ("" if sent else " (it holds every finished run already)"))
    except StoreError as failure:
        raise ToolError(str(failure)) from None
    return EXIT_OK


def add_commands(command: Callable[..., argparse.ArgumentParser]) -> None:
    """The command's parser, made with the tool's `command(name, run, text, port=...)`."""
    sub = command("store", cmd_store, "the results store: push its finished runs to another store", port=False)
    what = sub.add_subparsers(dest="store_command", metavar="WHAT", required=True)
    push = what.add_parser("push", help="send the finished runs the other store lacks, each once and whole "
                                        "(cut short, run it again)")
    push.add_argument("url", metavar="URL", help="the other store: postgresql://user@host/db (a password from "
                                                 "PGPASSWORD or ~/.pgpass rather than the URL), or an SQLite file")
    push.add_argument("--db", metavar="STORE", help="the store to send from: an SQLite file, or postgresql://... "
                                                    "(default: one in the user's data folder)")
