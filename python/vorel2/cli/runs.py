"""The tool's commands for runs: `log` (a series into the store), `check` (a plan with limits),
`report` (a stored run as one HTML page), `runs list|show|export` (what the store holds)."""

from __future__ import annotations

import argparse
import contextlib
import csv
import json
import math
import os
import re
import sys
import threading
import time
from collections import deque
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import IO, Any, Protocol, cast

from ..exceptions import Error
from ..ports import SIM_SCHEME, scheme
from ..readings import QUANTITIES, UNITS, Measurement
from ..runs import junit, report
from ..runs.execute import Unheard, describe, run_plan
from ..runs.junit import StepOutcome
from ..runs.limits import RANGE_QUANTITIES
from ..store.schema import FLICKER_COLUMNS
from ..runs.plan import Plan, PlanError, load
from .connect import open_meter
from .console import Console
from .errors import EXIT_FAILED, EXIT_NO_LINK, EXIT_OK, NoLinkError, ToolError, UsageError

class TextOut(Protocol):
    def write(self, text: str, /) -> int: ...

    def flush(self) -> None: ...


DURATION_UNITS = {"ms": 0.001, "s": 1.0, "m": 60.0, "min": 60.0, "h": 3600.0}
TREND_LENGTH = 40
"""How many of the latest values the live view's trend shows."""
SPARKS = "▁▂▃▄▅▆▇█"
QUANTITY_NAMES = tuple(name for name in RANGE_QUANTITIES) + ("resolution",)
"""The quantities an export has columns for, in this order (those some result holds)."""


def duration(text: str) -> float:
    """Seconds from "2s", "500ms", "10m", "1h" or a bare number of seconds."""
    found = re.fullmatch(r"\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*(ms|s|min|m|h)?\s*", text)
    if found is None:
        raise argparse.ArgumentTypeError(f"not a duration: {text!r} (such as 2s, 500ms, 10m, 1h)")
    value = float(found.group(1)) * DURATION_UNITS[found.group(2) or "s"]
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a duration: {text!r}")
    return value


def positive_duration(text: str) -> float:
    """A duration above 0."""
    value = duration(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be longer than 0: {text!r}")
    return value


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text!r}")
    return value


@contextlib.contextmanager
def _open_store(url: str | None) -> Iterator[Any]:
    """The store at `url` (None: the user's), closed after the block; a failure to open, read or
    write it is the tool's failure, said in a line."""
    from ..store import Store, StoreError

    try:
        with Store(url) as store:
            yield store
    except StoreError as failure:
        raise ToolError(str(failure)) from None


def _since_start(started: float) -> str:
    seconds = int(time.monotonic() - started)
    return f"{seconds // 3600:d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


# --- log -------------------------------------------------------------------------------------


@dataclass
class _Tally:
    """The latest value, the smallest and the largest and a short trend of one quantity."""

    latest: float = math.nan
    low: float = math.inf
    high: float = -math.inf
    trend: deque[float] = field(default_factory=lambda: deque(maxlen=TREND_LENGTH))

    def add(self, value: float) -> None:
        self.latest = value
        self.low = min(self.low, value)
        self.high = max(self.high, value)
        self.trend.append(value)

    def spark(self) -> str:
        values = list(self.trend)
        if not values:
            return ""
        low, high = min(values), max(values)
        if high - low <= 1e-12 * max(1.0, abs(high)):
            return SPARKS[len(SPARKS) // 2] * len(values)
        return "".join(SPARKS[min(len(SPARKS) - 1, int((v - low) / (high - low) * len(SPARKS)))] for v in values)


class _LogView:
    """What `log` shows: a live table on a terminal, else a line of CSV per measurement."""

    def __init__(self, out: TextOut, live: bool, every: float, run_id: str) -> None:
        self.out = out
        self.tallies: dict[str, _Tally] = {}
        self.count = 0
        self.every = every
        self.run_id = run_id
        self.started = time.monotonic()
        self.columns: tuple[str, ...] | None = None
        self._live: Any = None
        if live:
            from rich.console import Console as RichConsole
            from rich.live import Live

            self._live = Live(self._table(), console=RichConsole(file=cast(IO[str], out)), refresh_per_second=4,
                              transient=False)

    def __enter__(self) -> _LogView:
        if self._live is not None:
            self._live.__enter__()
        return self

    def __exit__(self, *exc: object) -> None:
        if self._live is not None:
            self._live.update(self._table())
            self._live.__exit__(None, None, None)

    def _table(self) -> Any:
        from rich.table import Table

        table = Table(title=f"{self.count} measurements every {self.every:g} s, {_since_start(self.started)}",
                      caption=f"run {self.run_id[:8]}: Ctrl-C ends it, everything is kept")
        for heading in ("quantity", "latest", "min", "max", "trend"):
            table.add_column(heading, justify="right" if heading in ("latest", "min", "max") else "left")
        for name, tally in self.tallies.items():
            unit = UNITS.get(name, "")
            table.add_row(f"{name}{f' ({unit})' if unit else ''}", f"{tally.latest:.6g}", f"{tally.low:.6g}",
                          f"{tally.high:.6g}", tally.spark())
        return table

    def add(self, measurement: Measurement) -> None:
        self.count += 1
        values = measurement.quantities
        for name, value in values.items():
            self.tallies.setdefault(name, _Tally()).add(value)
        if self._live is not None:
            self._live.update(self._table())
            return
        if self.columns is None:
            self.columns = tuple(name for name in QUANTITIES if name in values)
            self.out.write(",".join(("time_utc", "elapsed_s", *self.columns)) + "\n")
        stamp = datetime.now(timezone.utc).isoformat(timespec="milliseconds")
        cells = [repr(values[name]) if name in values else "" for name in self.columns]
        self.out.write(",".join((stamp, f"{time.monotonic() - self.started:.3f}", *cells)) + "\n")
        self.out.flush()


def cmd_log(args: argparse.Namespace, con: Console) -> int:
    if args.count is None and args.for_ is None:
        con.say("No --for or --count: measuring until Ctrl-C")
    with _open_store(args.db) as store, open_meter(args.port, con.say) as meter:
        with store.run(meter, unit=args.unit, station=args.station, operator=args.operator) as run:
            run.step = "log"
            con.say(f"Recording into run {run.id} of {store!r}")
            series = meter.series(every=args.every, count=args.count, duration=args.for_)
            live = con.out.isatty() and not args.plain
            interrupted = False
            with _LogView(con.out, live, args.every, run.id) as view:
                try:
                    for measurement in series:
                        view.add(measurement)
                except KeyboardInterrupt:
                    interrupted = True  # said below, once the live view has made way
            if interrupted:
                con.say("Stopped by Ctrl-C")
        con.say(f"{len(series.results)} measurements kept in run {run.id}")
    return EXIT_OK


# --- check -----------------------------------------------------------------------------------


class _Operator:
    """Asks the operator, one meter at a time, and waits for Enter."""

    def __init__(self, con: Console, stdin: IO[str]) -> None:
        self.con = con
        self.stdin = stdin
        self.lock = threading.Lock()

    def ask(self, who: str) -> Callable[[str], None]:
        def ask(prompt: str) -> None:
            with self.lock:
                self.con.err.write(f"{who}{prompt} — press Enter when ready ")
                self.con.err.flush()
                line = self.stdin.readline()
                if not line:
                    self.con.err.write("\n")
                    raise Error("no one to answer the prompt: standard input is closed")

        return ask


@dataclass
class _Unit:
    port: str
    unit: str | None
    label: str
    run_id: str | None = None
    status: str = "not run"
    outcomes: list[StepOutcome] = field(default_factory=list)
    failure: ToolError | None = None
    started: str | None = None


def _check_one(plan: Plan, unit: _Unit, args: argparse.Namespace, con: Console, operator: _Operator,
               stop: threading.Event, meters: list[Any]) -> None:
    try:
        def say(message: str) -> None:
            con.say(unit.label + message)

        with _open_store(args.db) as store, open_meter(unit.port, say) as meter:
            meters.append(meter)
            unit.started = datetime.now(timezone.utc).isoformat(timespec="seconds")
            with store.run(Unheard(meter), unit=unit.unit, station=args.station, operator=args.operator,
                           plan=plan.name) as run:
                unit.run_id = run.id
                con.say(f"{unit.label}Run {run.id}: {plan.name}, {len(plan.steps)} steps")

                def said(outcome: StepOutcome) -> None:
                    con.out.write(f"{unit.label}{describe(outcome)}\n")
                    con.out.flush()
                    if stop.is_set():
                        raise KeyboardInterrupt

                unit.outcomes = run_plan(meter, plan, run, operator.ask(unit.label), said)
            unit.status = run.status
    except ToolError as failure:
        unit.failure = failure
    except KeyboardInterrupt:  # Ctrl-C: the run is kept as aborted
        unit.status = "aborted"
        if threading.current_thread() is threading.main_thread():
            raise


def cmd_check(args: argparse.Namespace, con: Console) -> int:
    try:
        plan = load(args.plan)
    except PlanError as refusal:
        raise UsageError(str(refusal)) from None
    ports = args.ports or ([args.port] if args.port else [])
    if not ports:
        raise UsageError("no port given: --port PORT (repeat it to check several units at once)")
    units_given = args.unit or []
    real = [port for port in ports if scheme(port) != SIM_SCHEME]  # each "sim" is an instrument of its own
    if len(set(real)) != len(real):
        raise UsageError("a port is given twice")
    if len(units_given) not in (0, 1, len(ports)) or (len(units_given) == 1 and len(ports) > 1):
        raise UsageError(f"give one --unit per --port ({len(ports)} ports, {len(units_given)} units)")
    several = len(ports) > 1
    units = [_Unit(port, units_given[i] if units_given else None, f"[{units_given[i] if units_given else port}] "
                   if several else "") for i, port in enumerate(ports)]
    operator = _Operator(con, sys.stdin)
    stop = threading.Event()
    meters: list[Any] = []
    if several:
        threads = [threading.Thread(target=_check_one, args=(plan, unit, args, con, operator, stop, meters),
                                    name=f"check {unit.port}", daemon=True) for unit in units]
        for thread in threads:
            thread.start()
        try:
            for thread in threads:
                while thread.is_alive():
                    thread.join(0.2)
        except KeyboardInterrupt:
            stop.set()
            for meter in list(meters):
                meter.cancel()
            for thread in threads:
                thread.join()
            raise
    else:
        _check_one(plan, units[0], args, con, operator, stop, meters)
    for unit in units:
        if unit.failure is not None:
            con.error(f"{unit.label}{unit.failure}")
        elif unit.run_id is not None:
            con.say(f"{unit.label}{unit.status}: run {unit.run_id}")
    if args.junit:
        junit.write(args.junit, [junit.Suite(plan.name, unit.outcomes, unit.unit, unit.run_id, args.station,
                                             unit.port, unit.started) for unit in units])
    if any(isinstance(unit.failure, NoLinkError) for unit in units):
        return EXIT_NO_LINK
    return EXIT_OK if all(unit.status == "passed" for unit in units) else EXIT_FAILED


# --- report ----------------------------------------------------------------------------------


def _find_run(store: Any, wanted: str) -> str:
    runs = store.runs()
    if not runs:
        raise UsageError("the store holds no runs yet")
    if wanted == "last":
        return str(max(runs, key=lambda r: r.started).id)
    matches = [r.id for r in runs if r.id.startswith(wanted)]
    if not matches:
        raise UsageError(f"no run {wanted!r} in the store ('vorel2 runs list' shows them)")
    if len(matches) > 1:
        raise UsageError(f"{wanted!r} begins {len(matches)} runs' identifiers: give more of it")
    return str(matches[0])


def cmd_report(args: argparse.Namespace, con: Console) -> int:
    with _open_store(args.db) as store:
        run_id = _find_run(store, args.run_ref)
        path = args.output or f"report-{run_id[:8]}.html"
        report.write(store, run_id, path)
    con.say(f"Wrote the report of run {run_id} to {path}")
    return EXIT_OK


# --- runs list | show | export ----------------------------------------------------------------

EXPORT_FORMATS = ("csv", "json", "parquet")


def _moment(text: str) -> datetime:
    """A time for --since and --until: ISO 8601, UTC unless it says otherwise."""
    try:
        value = datetime.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a time: {text!r} (such as 2026-12-01 or 2026-12-01T08:00)") from None
    return value if value.tzinfo is not None else value.replace(tzinfo=timezone.utc)


def _utc_text(value: datetime | None) -> str:
    return "" if value is None else value.astimezone(timezone.utc).isoformat(timespec="seconds").replace("+00:00", "Z")


def _info_dict(info: Any) -> dict[str, Any]:
    return {"id": info.id, "unit": info.unit, "station": info.station, "operator": info.operator,
            "plan": info.plan, "status": info.status, "reason": info.reason, "meter": info.meter,
            "software": info.software, "started": _utc_text(info.started), "ended": _utc_text(info.ended),
            "results": info.results}


def _result_dict(result: Any) -> dict[str, Any]:
    return {"sequence": result.sequence, "step": result.step, "kind": result.kind, "time": _utc_text(result.time),
            "sensor": result.sensor, "mode": result.mode, "note": result.note, "passed": result.passed,
            "quantities": dict(result.quantities), "flicker": result.flicker,
            "checks": [c.to_dict() for c in result.checks],
            "context": result.context, "arrays": list(result.array_names)}


def _table(rows: list[list[str]]) -> str:
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in rows]
    lines.insert(1, "  ".join("-" * width for width in widths))
    return "\n".join(lines) + "\n"


def _runs_list(args: argparse.Namespace, con: Console, store: Any) -> int:
    infos = store.runs(unit=args.unit, station=args.station, since=args.since, until=args.until)
    if args.format == "json":
        con.out.write(json.dumps([_info_dict(info) for info in infos], ensure_ascii=False, indent=1) + "\n")
        return EXIT_OK
    if not infos:
        con.say("No runs in the store" + (" that match" if any((args.unit, args.station, args.since, args.until))
                                           else ""))
        return EXIT_OK
    rows = [["run", "started (UTC)", "unit", "station", "plan", "status", "results"]]
    rows += [[info.id[:8], _utc_text(info.started), info.unit or "", info.station or "", info.plan or "",
              info.status, str(info.results)] for info in infos]
    con.out.write(_table(rows))
    return EXIT_OK


def _runs_show(args: argparse.Namespace, con: Console, store: Any) -> int:
    run_id = _find_run(store, args.run_ref)
    info = store.run_info(run_id)
    results = store.results(run_id)
    if args.format == "json":
        con.out.write(json.dumps({**_info_dict(info), "results": [_result_dict(r) for r in results]},
                                 ensure_ascii=False, indent=1, default=str) + "\n")
        return EXIT_OK
    for key, value in _info_dict(info).items():
        if value not in (None, ""):
            con.out.write(f"{key + ':':10} {value}\n")
    if results:
        rows = [["#", "step", "kind", "time (UTC)", "quantities", "limits"]]
        for r in results:
            values = ", ".join(f"{name}={value:.6g}" for name, value in r.quantities.items())
            if r.flicker is not None:
                values += "".join(f", {name} {value}" for name, value in report.flicker_figures(r.flicker)
                                  if name != "flicker note")
            checks = "; ".join(f"skipped {c.text} ({c.skipped})" if c.skipped else
                               f"{'pass' if c.passed else 'FAIL'} {c.text}" for c in r.checks)
            rows.append([str(r.sequence), r.step or "", r.kind + (f" ({r.sensor})" if r.sensor else ""),
                         _utc_text(r.time), values, checks])
        con.out.write("\n" + _table(rows))
    return EXIT_OK


def _runs_export(args: argparse.Namespace, con: Console, store: Any) -> int:
    fmt = args.format or os.path.splitext(args.output)[1].lstrip(".").lower()
    if fmt not in EXPORT_FORMATS:
        raise UsageError(f"cannot tell the format of {args.output}: give --format {', '.join(EXPORT_FORMATS)}")
    run_ids = [_find_run(store, ref) for ref in args.run_ref] if args.run_ref else [
        info.id for info in store.runs(unit=args.unit, station=args.station, since=args.since, until=args.until)]
    records = []
    for run_id in run_ids:
        info = store.run_info(run_id)
        for r in store.results(run_id):
            records.append({"run": run_id, "unit": info.unit, "station": info.station, "plan": info.plan,
                            **_result_dict(r)})
    if fmt == "json":
        with open(args.output, "w", encoding="utf-8") as file:
            json.dump(records, file, ensure_ascii=False, indent=1, default=str)
            file.write("\n")
    else:
        quantities = [name for name in QUANTITY_NAMES if any(name in rec["quantities"] for rec in records)]
        head = ["run", "unit", "station", "plan", "sequence", "step", "kind", "time", "sensor", "mode", "passed"]
        # A waveform's flicker figures, each a column named as the store's (flicker_percent...).
        figures = [(name, column) for name, column in FLICKER_COLUMNS.items()
                   if any((rec["flicker"] or {}).get(name) not in (None, "") for rec in records)]
        rows = [[rec[name] for name in head] + [rec["quantities"].get(name) for name in quantities]
                + [(rec["flicker"] or {}).get(name) for name, _ in figures]
                + ["; ".join(c["text"] for c in rec["checks"] if not c["passed"] and not c.get("skipped")),
                   "; ".join(f"{c['text']}: {c['skipped']}" for c in rec["checks"] if c.get("skipped"))]
                for rec in records]
        columns = [*head, *quantities, *(column for _, column in figures), "failed_limits", "skipped_limits"]
        if fmt == "csv":
            with open(args.output, "w", newline="", encoding="utf-8") as file:
                writer = csv.writer(file)
                writer.writerow(columns)
                writer.writerows([["" if cell is None else repr(cell) if isinstance(cell, float) else cell
                                   for cell in row] for row in rows])
        else:
            try:
                import pandas as pd  # type: ignore[import-untyped,unused-ignore]

                pd.DataFrame(rows, columns=columns).to_parquet(args.output, index=False)
            except ImportError as missing:
                raise UsageError(f"Parquet needs pandas and pyarrow ({missing}): pip install pandas pyarrow") from None
    con.say(f"Wrote {len(records)} results of {len(run_ids)} runs to {args.output}")
    return EXIT_OK


def cmd_runs(args: argparse.Namespace, con: Console) -> int:
    what: Callable[[argparse.Namespace, Console, Any], int] = {
        "list": _runs_list, "show": _runs_show, "export": _runs_export}[args.runs_command]
    with _open_store(args.db) as store:
        return what(args, con, store)


def add_commands(command: Callable[..., argparse.ArgumentParser], output_file: Callable[[str], str]) -> None:
    """The commands' parsers, made with the tool's `command(name, run, text, port=...)`."""
    store_help = "the results store: an SQLite file, or postgresql://... (default: one in the user's data folder)"
    sub = command("log", cmd_log, "measure at a steady pace into the store, with a live view on a terminal")
    sub.add_argument("--every", type=duration, default=1.0, metavar="TIME",
                     help="from the start of one measurement to the next, such as 2s, 500ms or 1m (default 1s)")
    sub.add_argument("--for", dest="for_", type=positive_duration, metavar="TIME",
                     help="how long to go on, such as 10m or 1h (default: until --count, or Ctrl-C)")
    sub.add_argument("--count", type=_count, metavar="N", help="how many measurements to take")
    sub.add_argument("--db", metavar="STORE", help=store_help)
    sub.add_argument("--unit", help="the unit under test, kept with the run")
    sub.add_argument("--station", help="the station, kept with the run")
    sub.add_argument("--operator", help="who runs it, kept with the run")
    sub.add_argument("--plain", action="store_true", help="lines of CSV even on a terminal")

    sub = command("check", cmd_check, "run a test plan (TOML) with its limits, store it, say pass or fail per step",
                  port=False)
    sub.add_argument("plan", metavar="PLAN.toml", help="the plan: steps and their limits")
    sub.add_argument("--port", dest="ports", action="append", metavar="PORT",
                     help="a meter; repeat it to check several units at once, one thread each")
    sub.add_argument("--unit", action="append", metavar="SERIAL",
                     help="the unit under test (one per --port, in the same order)")
    sub.add_argument("--db", metavar="STORE", help=store_help)
    sub.add_argument("--junit", type=output_file, metavar="FILE.xml", help="also write the result as JUnit XML")
    sub.add_argument("--station", help="the station, kept with the run")
    sub.add_argument("--operator", help="who runs it, kept with the run")

    sub = command("report", cmd_report, "write a stored run's report: one HTML page that needs no network",
                  port=False)
    sub.add_argument("run_ref", metavar="RUN", help="the run: its identifier, the start of it, or 'last'")
    sub.add_argument("--db", metavar="STORE", help=store_help)
    sub.add_argument("-o", "--output", type=output_file, metavar="FILE.html",
                     help="where to write it (default report-<run>.html)")

    sub = command("runs", cmd_runs, "the runs in the results store: list them, show one, export them", port=False)
    what = sub.add_subparsers(dest="runs_command", metavar="WHAT", required=True)

    def selection(parser: argparse.ArgumentParser) -> None:
        parser.add_argument("--db", metavar="STORE", help=store_help)
        parser.add_argument("--unit", help="only the runs of this unit")
        parser.add_argument("--station", help="only the runs of this station")
        parser.add_argument("--since", type=_moment, metavar="TIME", help="only runs started at or after TIME "
                            "(ISO 8601, UTC unless it says otherwise)")
        parser.add_argument("--until", type=_moment, metavar="TIME", help="only runs started before TIME")

    s = what.add_parser("list", help="the runs, oldest first")
    selection(s)
    s.add_argument("--format", choices=("table", "json"), default="table", help="table (default) or json")
    s = what.add_parser("show", help="one run with its results and limits")
    s.add_argument("run_ref", metavar="RUN", help="the run: its identifier, the start of it, or 'last'")
    s.add_argument("--db", metavar="STORE", help=store_help)
    s.add_argument("--format", choices=("table", "json"), default="table", help="table (default) or json")
    s = what.add_parser("export", help="results to CSV, JSON or Parquet: the runs named, or those selected")
    s.add_argument("run_ref", metavar="RUN", nargs="*", help="runs to export (default: every run selected)")
    selection(s)
    s.add_argument("-o", "--output", type=output_file, required=True, metavar="FILE",
                   help="where to write: .csv, .json or .parquet")
    s.add_argument("--format", choices=EXPORT_FORMATS, help="the format (default: from the file's suffix)")
