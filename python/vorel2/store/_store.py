"""The results store: runs, results and arrays in SQLite or PostgreSQL (see `vorel2.store`)."""

from __future__ import annotations

import contextlib
import dataclasses
import functools
import json
import logging
import marshal
import math
import operator
import os
import queue
import socket
import sqlite3
import struct
import threading
import time
import uuid
import weakref
import zlib
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path
from types import TracebackType
from typing import Any

import numpy as np
import numpy.typing as npt
import sqlalchemy as sa
from sqlalchemy import exc as sa_exc
from sqlalchemy.engine import URL, Connection, Engine

from ..readings import ColourWaveform, Context, Jeita, Measurement, Waveform
from . import schema
from .schema import FLICKER_COLUMNS, FLICKER_TEXTS, QUANTITY_COLUMNS, arrays, results, runs, stations

_log = logging.getLogger("vorel2.store")

STATUSES = ("running", "passed", "failed", "aborted", "cut short")
"""A run's status: running, then passed, failed (a check failed or `Run.fail`), aborted (an
exception left its block) or cut short (its process ended without closing it)."""

BUSY_TIMEOUT_S = 30.0
"""How long a write waits for another process's write to one SQLite file before it fails."""
_BUSY_STEP_MS = 100
"""SQLite waits this long inside one attempt; Ctrl-C is seen between attempts."""
CONNECT_TIMEOUT_S = 10
"""How long opening a PostgreSQL store waits for its server."""
STORE_FILE = "results.sqlite"
"""The default store's file name, in the user's data folder."""

_COLUMN_QUANTITY = {column: name for name, column in QUANTITY_COLUMNS.items()}


class StoreError(Exception):
    """The store could not be opened, read or written (the message never holds a password)."""


@dataclass(frozen=True)
class Check:
    """A limit applied to a result and its outcome, or a limit that could not be applied to it
    (`skipped` says why: the result does not hold the quantity, say, in its mode)."""

    quantity: str
    value: float | None
    low: float | None
    high: float | None
    passed: bool
    """Whether the value met the limit; False for a limit skipped (it was not shown to be met)."""
    text: str
    """The limit as written, e.g. "Lv in [95, 105] cd/m²"."""
    skipped: str = ""
    """Why the limit could not be applied, such as "mode 1 did not report x"; empty for a limit
    applied. A skipped limit neither passes nor fails its result."""

    @property
    def failed(self) -> bool:
        """Applied and not met."""
        return not self.passed and not self.skipped

    def to_dict(self) -> dict[str, Any]:
        values = {"quantity": self.quantity, "value": _finite(self.value), "low": _finite(self.low),
                  "high": _finite(self.high), "passed": bool(self.passed), "text": self.text}
        if self.skipped:
            values["skipped"] = self.skipped
        return values

    @classmethod
    def from_dict(cls, values: Mapping[str, Any]) -> Check:
        return cls(str(values["quantity"]), values.get("value"), values.get("low"), values.get("high"),
                   bool(values["passed"]), str(values.get("text", "")), str(values.get("skipped") or ""))


def checks_passed(checks: Iterable[Check]) -> bool | None:
    """Whether a result met the limits applied to it: None when none was applied."""
    applied = [check for check in checks if not check.skipped]
    return all(check.passed for check in applied) if applied else None


@dataclass(frozen=True)
class RunInfo:
    """A run as the store keeps it."""

    id: str
    station: str | None
    operator: str | None
    unit: str | None
    started: datetime
    ended: datetime | None
    software: str
    plan: str | None
    status: str
    reason: str | None
    meter: str | None
    results: int


@dataclass(frozen=True, eq=False)
class StoredResult:
    """A result as the store keeps it; its arrays are read when first asked for."""

    run: str
    sequence: int
    step: str | None
    kind: str
    time: datetime
    context: dict[str, Any]
    quantities: dict[str, float]
    checks: tuple[Check, ...]
    passed: bool | None
    sensor: str | None
    mode: int | None
    note: str | None
    array_names: tuple[str, ...]
    _load: Callable[[str, int], dict[str, npt.NDArray[Any]]] = field(repr=False)
    flicker: dict[str, Any] | None = None
    """A waveform's flicker figures by the names of `vorel2.flicker.Flicker` (percent_flicker,
    flicker_index, whole_periods, periods, fundamental_freq, fundamental_level, ieee1789, svm,
    svm_max_freq, pst_lm, jeita, jeita_freq, note; a figure the waveform lacked is None); None
    for other results, and for a waveform that had none or was kept before the store held
    them. A plan's flicker limits read them as they read a waveform's own."""
    _arrays: dict[str, npt.NDArray[Any]] = field(default_factory=dict, repr=False)

    @property
    def arrays(self) -> dict[str, npt.NDArray[Any]]:
        """The result's arrays (waveform samples, spectra, a calibration matrix) by name."""
        if self.array_names and not self._arrays:
            self._arrays.update(self._load(self.run, self.sequence))
        return self._arrays

    def __getitem__(self, quantity: str) -> float:
        return self.quantities[quantity]


_CONTEXT_TYPE = Context
_CONTEXT_NAMES = tuple(f.name for f in dataclasses.fields(Context) if f.name != "time")
"""The context's fields other than its time: their text is kept while they stay the same."""
_context_key = operator.attrgetter(*_CONTEXT_NAMES)


def _context_text(context: str | tuple[float, str]) -> str:
    """A context's JSON text; from its time and the text of the rest as `Run` hands them over."""
    if isinstance(context, str):
        return context
    stamp, rest = context
    return f'{{"time": "{datetime.fromtimestamp(stamp, timezone.utc).isoformat()}"{rest}'


def _finite(value: float | None) -> float | None:
    return None if value is None or not math.isfinite(value) else float(value)


def _now() -> datetime:
    return datetime.now(timezone.utc).replace(tzinfo=None)


def _utc(value: datetime | None) -> datetime | None:
    if value is None:
        return None
    if value.tzinfo is not None:
        value = value.astimezone(timezone.utc).replace(tzinfo=None)
    return value


def _aware(value: datetime | None) -> datetime | None:
    return None if value is None else value.replace(tzinfo=timezone.utc)


@functools.cache
def _software() -> str:
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("pyVOREL2_cpp")
    except PackageNotFoundError:
        return "unknown"


def _process_start(pid: int) -> str | None:
    """The process's start time in clock ticks since boot (tells a reused pid apart), None
    when the process is gone or a zombie."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as file:
            stat = file.read().decode("ascii", "replace")
    except OSError:
        return None
    fields_ = stat[stat.rfind(")") + 2:].split()
    if fields_[0] in ("Z", "X"):
        return None
    return fields_[19]


def _writer_alive(pid: int | None, start: str | None) -> bool:
    if pid is None:
        return False
    if os.path.isdir("/proc"):
        return start is not None and _process_start(pid) == start
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def default_url() -> str:
    """The default store: one SQLite file in the user's data folder."""
    import platformdirs

    folder = Path(platformdirs.user_data_dir("vorel2", appauthor=False))
    return f"sqlite:///{folder / STORE_FILE}"


def _url(url: str | os.PathLike[str] | None) -> URL:
    if url is None:
        text = default_url()
    elif isinstance(url, os.PathLike) or "://" not in str(url):
        text = f"sqlite:///{Path(url).expanduser().resolve()}"
    else:
        text = str(url)
    try:
        parsed = sa.make_url(text)
    except sa_exc.ArgumentError:
        raise StoreError(f"not a store's address: {_hide_in(text, text)}") from None
    if parsed.get_backend_name() == "postgresql":
        parsed = parsed.set(drivername="postgresql+psycopg")
    elif parsed.get_backend_name() != "sqlite":
        raise StoreError(f"a store is SQLite (a path or sqlite:///…) or PostgreSQL (postgresql://…), "
                         f"not {parsed.render_as_string(hide_password=True)}")
    return parsed


def _hide_in(message: str, url: str | URL) -> str:
    """`message` without the password of `url`, wherever it appears."""
    password: str | None
    if isinstance(url, URL):
        password = url.password
    else:
        try:
            password = sa.make_url(url).password
        except Exception:
            password = None
        if password is None and "@" in url and ":" in url.split("://", 1)[-1].split("@", 1)[0]:
            password = url.split("://", 1)[-1].split("@", 1)[0].split(":", 1)[1]
    if password:
        from urllib.parse import quote

        for form in {password, quote(password, safe=""), quote(password)}:
            message = message.replace(form, "***")
    return message


def _sqlite_pragmas(synchronous: str, connection: Any, _record: Any) -> None:
    connection.isolation_level = None  # transactions begin where the store says (BEGIN IMMEDIATE)
    cursor = connection.cursor()
    cursor.execute("PRAGMA journal_mode=WAL")
    cursor.execute(f"PRAGMA synchronous={synchronous}")
    cursor.execute(f"PRAGMA busy_timeout={_BUSY_STEP_MS}")
    cursor.execute("PRAGMA foreign_keys=ON")
    cursor.close()


def _sqlite_begin(connection: Connection) -> None:
    # A write takes the file's write lock at once: a transaction that read first and wrote
    # later could not wait for another writer, only fail. Reads take no lock (write-ahead log).
    write = connection.get_execution_options().get("vorel2_write", False)
    connection.exec_driver_sql("BEGIN IMMEDIATE" if write else "BEGIN")


_SAMPLE = 65536
"""An array larger than four times this is compressed only when its first bytes compress well."""
_PARALLEL_BYTES = 262144
"""A result whose arrays hold more bytes than this has them compressed in parallel."""
_encoders: Any = None


def _encode(array: npt.NDArray[Any]) -> tuple[str, str, str, bytes]:
    data = np.ascontiguousarray(array)
    dtype = data.dtype.newbyteorder("<") if data.dtype.byteorder == ">" else data.dtype
    raw = data.astype(dtype, copy=False).tobytes()
    shape = ",".join(str(n) for n in data.shape)
    if len(raw) > 4 * _SAMPLE and len(zlib.compress(raw[:_SAMPLE], 1)) >= 0.9 * _SAMPLE:
        return dtype.str, shape, "raw", raw  # noise, such as a spectrum's levels: not worth it
    packed = zlib.compress(raw, 1)
    if len(packed) < 0.9 * len(raw):
        return dtype.str, shape, "zlib", packed
    return dtype.str, shape, "raw", raw


def _encode_all(arrays: Mapping[str, Any]) -> list[tuple[str, str, str, str, bytes]]:
    """Each array encoded, by name; a capture's in parallel (zlib lets go of the interpreter)."""
    global _encoders
    named = [(name, np.asarray(array)) for name, array in arrays.items()]
    if len(named) > 1 and sum(array.nbytes for _, array in named) > _PARALLEL_BYTES:
        if _encoders is None:
            from concurrent.futures import ThreadPoolExecutor

            _encoders = ThreadPoolExecutor(max_workers=4, thread_name_prefix="vorel2 store arrays")
        done = list(_encoders.map(_encode, [array for _, array in named]))
    else:
        done = [_encode(array) for _, array in named]
    return [(name, dtype, shape, encoding, data) for (name, _), (dtype, shape, encoding, data) in zip(named, done)]


def _decode(dtype: str, shape: str, encoding: str, data: bytes) -> npt.NDArray[Any]:
    raw = zlib.decompress(data) if encoding == "zlib" else bytes(data)
    dims = tuple(int(n) for n in shape.split(",")) if shape else ()
    return np.frombuffer(raw, dtype=np.dtype(dtype)).reshape(dims).copy()


@dataclass
class _Row:
    kind: str
    quantities: dict[str, float]
    arrays: dict[str, npt.NDArray[Any]]
    sensor: str | None = None
    mode: int | None = None
    note: str | None = None
    flicker: dict[str, Any] | None = None
    """The flicker figures by column (a waveform's)."""


def _flicker_row(figures: Any) -> dict[str, Any] | None:
    """The columns of a waveform's flicker figures (`vorel2.flicker.Flicker`), None for none."""
    if figures is None:
        return None
    row: dict[str, Any] = {}
    for name, column in FLICKER_COLUMNS.items():
        value = getattr(figures, name, None)
        if name in FLICKER_TEXTS:
            value = str(value) if value else None
        elif name == "whole_periods":
            value = None if value is None else bool(value)
        elif name == "periods":
            value = None if value is None else int(value)
        else:
            value = _finite(value)
        row[column] = value
    return row


SERIES_FLICKER = tuple(column for name, column in FLICKER_COLUMNS.items()
                       if name not in FLICKER_TEXTS and name != "whole_periods")
"""The flicker figures `Store.series` and `Store.dataframe` take by their columns' names."""


def _series_column(quantity: str) -> str:
    if quantity in QUANTITY_COLUMNS:
        return QUANTITY_COLUMNS[quantity]
    if quantity in FLICKER_COLUMNS.values():
        return quantity
    raise ValueError(f"no quantity {quantity!r}; the store keeps {', '.join(QUANTITY_COLUMNS)} and "
                     f"{', '.join(SERIES_FLICKER)}")


def _flicker_of(mapping: Mapping[str, Any]) -> dict[str, Any] | None:
    """The flicker figures of a stored result's row, None when it holds none."""
    figures = {name: mapping.get(column) for name, column in FLICKER_COLUMNS.items()}
    if all(value is None for value in figures.values()):
        return None
    figures["note"] = figures["note"] or ""
    return figures


def _row_of(result: Any) -> _Row:
    """What the store keeps of a result of the meter's."""
    if isinstance(result, Measurement):
        return _Row("measurement", result.quantities, {}, result.sensor, result.mode, result.note or None)
    if isinstance(result, (Waveform, ColourWaveform)):
        quantities = {"Lv_max": result.Lv_max, "Lv_min": result.Lv_min, "Lv_ave": result.Lv_ave}
        if result.peak is not None:  # no spectrum, no peak: the columns stay empty
            quantities.update(peak_freq=result.peak.freq, peak_level=result.peak.level)
        named = dict(result.columns())
        named["t"] = named.pop("t_s")
        named.update(spectrum_freq=result.spectrum.freq, spectrum_level=result.spectrum.level)
        kind = "waveform" if isinstance(result, Waveform) else "colour_waveform"
        return _Row(kind, quantities, named, note=result.note or None, flicker=_flicker_row(result.flicker))
    if isinstance(result, Jeita):
        return _Row("jeita", {"jeita": result.value, "jeita_freq": result.freq, "resolution": result.resolution},
                    {"spectrum_freq": result.spectrum.freq, "spectrum_level": result.spectrum.level},
                    mode=8, note=result.note or None)
    if isinstance(result, np.ndarray):
        return _Row("calibration", {}, {"matrix": result})
    raise TypeError(f"the store keeps the meter's results, not {type(result).__name__}")


class Store:
    """A results store: an SQLite file or a PostgreSQL database.

    `url`: None for one SQLite file in the user's data folder, a path or "sqlite:///path", or
    "postgresql://user@host/db" (a password from the URL, or from libpq's PGPASSWORD or password
    file). Opening creates the tables, upgrades a store of an older schema in place, and marks
    the runs of this machine whose process has gone as "cut short".

    Durability: on SQLite a result is kept when `record` returns: it survives the process being
    killed at any point (SIGKILL, a crash). A result without arrays is then in its run's spool
    file (beside the store, in "FILE-spool"), and the run's thread commits it into the store
    (a write-ahead log, synchronous=NORMAL) within moments; what a killed process left in a
    spool is moved into the store when it is next opened. A capture is committed before
    `record` returns. This process reads back at once what it recorded; another one sees it
    within about 20 ms. The operating system writes both to the disk within moments, so the
    machine losing power may take the last results with it, never leaving the file damaged.
    `power_safe=True` (synchronous=FULL, no spool) waits for the disk on every write (a few
    milliseconds each) and keeps them through a power loss too. On PostgreSQL a result is
    committed when `record` returns, as durable as the server makes commits (by default:
    flushed to its write-ahead log, so kept through a power loss).
    """

    def __init__(self, url: str | os.PathLike[str] | None = None, *, power_safe: bool = False) -> None:
        self.power_safe = bool(power_safe)
        """SQLite: whether each write waits until it is on the disk itself (synchronous=FULL)."""
        self._url = _url(url)
        self.url = self.shown_url(url)
        """The store's address, its password hidden."""
        self._write_lock = threading.Lock()
        self._engine: Engine | None = None
        self._live: weakref.WeakSet[_SqliteWriter] = weakref.WeakSet()
        """The writers of this store's open runs: what they were handed is read back too."""
        try:
            with self._errors("opening the store"):
                self._engine = self._open()
                self._locked_again(self._upgrade)
                self._locked_again(self._mark_cut_short)
        except BaseException:
            self.close()
            raise

    @staticmethod
    def shown_url(url: str | os.PathLike[str] | None) -> str:
        """A store's address as it may be shown: its password hidden."""
        parsed = _url(url)
        return parsed.set(drivername=parsed.get_backend_name()).render_as_string(hide_password=True)

    # --- opening --------------------------------------------------------------------------

    @property
    def dialect(self) -> str:
        """"sqlite" or "postgresql"."""
        return str(self._url.get_backend_name())

    def _open(self) -> Engine:
        if self.dialect == "sqlite":
            database = self._url.database
            if database and database != ":memory:":
                Path(database).parent.mkdir(parents=True, exist_ok=True)
            engine = sa.create_engine(self._url, connect_args={"timeout": _BUSY_STEP_MS / 1000,
                                                               "check_same_thread": False})
            sa.event.listen(engine, "connect",
                            functools.partial(_sqlite_pragmas, "FULL" if self.power_safe else "NORMAL"))
            sa.event.listen(engine, "begin", _sqlite_begin)
        else:
            engine = sa.create_engine(self._url, pool_pre_ping=True,
                                      connect_args={"connect_timeout": CONNECT_TIMEOUT_S,
                                                    "application_name": "vorel2"})
        return engine

    def _upgrade(self) -> None:
        from alembic import command
        from alembic.config import Config
        from alembic.script import ScriptDirectory

        config = Config()
        config.set_main_option("script_location", str(Path(__file__).parent / "migrations"))
        script = ScriptDirectory.from_config(config)
        known = {r.revision for r in script.walk_revisions()}
        head = script.get_current_head()

        def upgrade(connection: Connection) -> None:
            current = self._revision(connection)
            if current is not None and current not in known:
                raise StoreError(f"the store {self.url} has the schema {current}, newer than this software "
                                 f"knows ({head}): open it with a newer version")
            if current == head:
                return
            _log.info("upgrading the store %s from schema %s to %s", self.url, current, head)
            config.attributes["connection"] = connection
            command.upgrade(config, "head")  # within this transaction: all of it or nothing

        with self._connect() as connection:
            current = self._revision(connection)
            connection.rollback()
        if current != head:
            self._write(upgrade)

    @staticmethod
    def _revision(connection: Connection) -> str | None:
        if not sa.inspect(connection).has_table("alembic_version"):
            return None
        value = connection.execute(sa.text("SELECT version_num FROM alembic_version")).scalar()
        return None if value is None else str(value)

    def _mark_cut_short(self) -> None:
        host = socket.gethostname()
        with self._connect() as connection:
            rows = connection.execute(
                sa.select(runs.c.id, runs.c.writer_pid, runs.c.writer_start)
                .where(runs.c.status == "running", runs.c.writer_host == host)).all()
            connection.rollback()
        gone = [row.id for row in rows if not _writer_alive(row.writer_pid, row.writer_start)]
        self._recover(gone)
        for run_id in gone:
            def mark(connection: Connection, run_id: str = run_id) -> None:
                last = connection.execute(sa.select(sa.func.max(results.c.time))
                                          .where(results.c.run == run_id)).scalar()
                connection.execute(runs.update().where(runs.c.id == run_id, runs.c.status == "running")
                                   .values(status="cut short", ended=last,
                                           reason="its process ended before the run was closed"))
            self._write(mark)
            _log.warning("run %s was cut short (its process ended before closing it)", run_id)

    def _recover(self, gone: Sequence[str]) -> None:
        """Move into the store what the spools of runs no longer written hold: the results of
        a process killed before its thread had committed them (each once: a result already
        there is left as it is)."""
        if self.dialect != "sqlite" or not self._url.database or self._url.database == ":memory:":
            return
        folder = _spool_folder(self._url.database)
        if not folder.is_dir():
            return
        with self._connect() as connection:
            running = {row.id for row in connection.execute(sa.select(runs.c.id).where(runs.c.status == "running"))}
            connection.rollback()
        for path in sorted(folder.glob("*.spool")):
            run_id = path.stem
            if run_id in running and run_id not in gone:
                continue  # still being written, here or on another machine
            try:
                spooled = _read_spool(path)
            except (OSError, ValueError, EOFError, TypeError, KeyError, IndexError) as error:
                _log.warning("the spool %s could not be read: %s", path, error)
                continue
            if spooled:
                def move(connection: Connection, spooled: list[Any] = spooled) -> None:
                    for columns, values in spooled:
                        connection.exec_driver_sql(_insert_statement(columns, "INSERT OR IGNORE"),
                                                   _sqlite_values(values))
                self._write(move)
                _log.info("%d results of run %s moved into the store from its spool", len(spooled), run_id)
            with contextlib.suppress(OSError):
                path.unlink()
        with contextlib.suppress(OSError):
            folder.rmdir()  # when empty

    # --- connections ------------------------------------------------------------------------

    @contextlib.contextmanager
    def _errors(self, what: str) -> Iterator[None]:
        try:
            yield
        except sa_exc.SQLAlchemyError as error:
            reason = str(getattr(error, "orig", None) or error).strip().splitlines()
            text = "; ".join(line.strip() for line in reason if line.strip())
            raise StoreError(_hide_in(f"{what}: {self.url}: {text}", self._url)) from None

    def _connect(self) -> Connection:
        if self._engine is None:
            raise StoreError(f"the store {self.url} is closed")
        for writer in list(self._live):  # what this process recorded, it reads back
            writer.wait(quiet=True)
        return self._engine.connect()

    def _locked_again(self, work: Callable[[], None]) -> None:
        """`work` (that may be done again), again while SQLite says the file is locked: a
        program making a new store's file a write-ahead log holds it for a moment."""
        deadline = time.monotonic() + BUSY_TIMEOUT_S
        while True:
            try:
                work()
                return
            except sa_exc.OperationalError as error:
                locked = self.dialect == "sqlite" and "database is locked" in str(error.orig)
                if not locked or time.monotonic() > deadline:
                    raise
                time.sleep(0.01)

    def _write(self, work: Callable[[Connection], Any]) -> Any:
        """Runs `work` in one transaction; on SQLite, waits for another process's write (up to
        BUSY_TIMEOUT_S, in steps that let Ctrl-C through)."""
        deadline = time.monotonic() + BUSY_TIMEOUT_S
        while True:
            try:
                with self._connect() as connection:
                    connection.execution_options(vorel2_write=True)
                    with connection.begin():
                        return work(connection)
            except sa_exc.OperationalError as error:
                locked = self.dialect == "sqlite" and "database is locked" in str(error.orig)
                if not locked or time.monotonic() > deadline:
                    raise
                time.sleep(0.01)

    def close(self) -> None:
        """Close the store's connections. Safe to call twice."""
        engine, self._engine = self._engine, None
        if engine is not None:
            engine.dispose()

    def __enter__(self) -> Store:
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<vorel2.Store {self.url}>"

    # --- runs -------------------------------------------------------------------------------

    def run(self, meter: Any = None, *, unit: str | None = None, station: str | None = None,
            operator: str | None = None, plan: str | None = None) -> Run:
        """A run, to use in a `with` block: it records every result `meter` returns inside the
        block (and what `Run.record` is given). On leaving the block it is "passed" unless a
        check failed or `Run.fail` was called ("failed") or an exception left it ("aborted")."""
        return Run(self, meter, unit=unit, station=station, operator=operator, plan=plan)

    def _insert_station(self, connection: Connection, name: str) -> None:
        if self.dialect == "postgresql":
            from sqlalchemy.dialects.postgresql import insert as pg_insert

            connection.execute(pg_insert(stations).values(name=name, first_seen=_now())
                               .on_conflict_do_nothing(index_elements=["name"]))
        else:
            from sqlalchemy.dialects.sqlite import insert as sqlite_insert

            connection.execute(sqlite_insert(stations).values(name=name, first_seen=_now())
                               .on_conflict_do_nothing(index_elements=["name"]))

    def runs(self, unit: str | None = None, station: str | None = None, since: datetime | None = None,
             until: datetime | None = None) -> list[RunInfo]:
        """The runs, oldest first, of a unit or station, started within [since, until)."""
        count = (sa.select(sa.func.count()).select_from(results).where(results.c.run == runs.c.id)
                 .scalar_subquery())
        query = sa.select(runs, count.label("n")).order_by(runs.c.started, runs.c.id)
        if unit is not None:
            query = query.where(runs.c.unit == unit)
        if station is not None:
            query = query.where(runs.c.station == station)
        if since is not None:
            query = query.where(runs.c.started >= _utc(since))
        if until is not None:
            query = query.where(runs.c.started < _utc(until))
        with self._errors("reading the runs"), self._connect() as connection:
            rows = connection.execute(query).all()
        return [self._run_info(row) for row in rows]

    def run_info(self, run_id: str) -> RunInfo:
        """One run; `KeyError` when the store has none of that id."""
        count = (sa.select(sa.func.count()).select_from(results).where(results.c.run == runs.c.id)
                 .scalar_subquery())
        with self._errors("reading a run"), self._connect() as connection:
            row = connection.execute(sa.select(runs, count.label("n")).where(runs.c.id == str(run_id))).first()
        if row is None:
            raise KeyError(f"no run {run_id} in {self.url}")
        return self._run_info(row)

    @staticmethod
    def _run_info(row: Any) -> RunInfo:
        started = _aware(row.started)
        assert started is not None
        return RunInfo(id=row.id, station=row.station, operator=row.operator, unit=row.unit, started=started,
                       ended=_aware(row.ended), software=row.software, plan=row.plan, status=row.status,
                       reason=row.reason, meter=row.meter, results=int(row.n))

    def results(self, run_id: str) -> list[StoredResult]:
        """The results of a run, in the order they were recorded."""
        with self._errors("reading the results"), self._connect() as connection:
            rows = connection.execute(results.select().where(results.c.run == str(run_id))
                                      .order_by(results.c.sequence)).all()
            names: dict[int, list[str]] = {}
            for sequence, name in connection.execute(
                    sa.select(arrays.c.sequence, arrays.c.name).where(arrays.c.run == str(run_id))
                    .order_by(arrays.c.sequence, arrays.c.name)):
                names.setdefault(sequence, []).append(name)
        return [self._stored(row, tuple(names.get(row.sequence, ()))) for row in rows]

    def _stored(self, row: Any, array_names: tuple[str, ...]) -> StoredResult:
        mapping = row._mapping
        quantities = {name: float(mapping[column]) for name, column in QUANTITY_COLUMNS.items()
                      if mapping[column] is not None}
        checks = tuple(Check.from_dict(c) for c in (row.checks or ()))
        context = row.context if isinstance(row.context, dict) else json.loads(row.context or "{}")
        time_ = _aware(row.time)
        assert time_ is not None
        return StoredResult(run=row.run, sequence=row.sequence, step=row.step, kind=row.kind, time=time_,
                            context=context, quantities=quantities, checks=checks, passed=row.passed,
                            sensor=row.sensor, mode=row.mode, note=row.note, array_names=array_names,
                            _load=self._arrays, flicker=_flicker_of(mapping))

    def _arrays(self, run_id: str, sequence: int) -> dict[str, npt.NDArray[Any]]:
        with self._errors("reading the arrays"), self._connect() as connection:
            rows = connection.execute(arrays.select().where(arrays.c.run == run_id,
                                                            arrays.c.sequence == sequence)).all()
        return {row.name: _decode(row.dtype, row.shape, row.encoding, row.data) for row in rows}

    def dataframe(self, quantity: str | None = None, since: datetime | None = None,
                  until: datetime | None = None, run: str | None = None) -> Any:
        """The results as a pandas DataFrame: run, sequence, step, kind, time (UTC), sensor, mode,
        passed, the quantities and a waveform's flicker figures (flicker_percent, ...; or one
        `quantity`, only results that hold it), within [since, until), of one run or all. Needs
        pandas."""
        try:
            import pandas as pd  # type: ignore[import-untyped,unused-ignore]
        except ImportError:
            raise ImportError("Store.dataframe needs pandas: pip install pandas") from None
        column_of = _series_column(quantity) if quantity is not None else None
        names = [quantity] if quantity is not None else [*QUANTITY_COLUMNS, *FLICKER_COLUMNS.values()]
        columns = [results.c.run, results.c.sequence, results.c.step, results.c.kind, results.c.time,
                   results.c.sensor, results.c.mode, results.c.passed,
                   *(results.c[_series_column(name)].label(name) for name in names)]
        query = sa.select(*columns).order_by(results.c.time, results.c.run, results.c.sequence)
        if column_of is not None:
            query = query.where(results.c[column_of].is_not(None))
        query = self._time_range(query, since, until)
        if run is not None:
            query = query.where(results.c.run == str(run))
        with self._errors("reading the results"), self._connect() as connection:
            cursor = connection.execute(query)
            frame = pd.DataFrame(cursor.fetchall(), columns=list(cursor.keys()))
        frame["time"] = pd.to_datetime(frame["time"], utc=True)
        return frame

    @staticmethod
    def _time_range(query: Any, since: datetime | None, until: datetime | None) -> Any:
        if since is not None:
            query = query.where(results.c.time >= _utc(since))
        if until is not None:
            query = query.where(results.c.time < _utc(until))
        return query

    def series(self, quantity: str, since: datetime | None = None,
               until: datetime | None = None) -> tuple[npt.NDArray[np.datetime64], npt.NDArray[np.float64]]:
        """One quantity (or a numeric flicker figure of waveforms, such as "flicker_percent")
        across runs within [since, until): (times in UTC, values), by time."""
        column = results.c[_series_column(quantity)]
        # Times come as ISO 8601 text (SQLite's own form) or seconds since 1970 (PostgreSQL),
        # which NumPy reads at once: a datetime made of each would take longer than the query.
        sqlite = self.dialect == "sqlite"
        when = (sa.type_coerce(results.c.time, sa.String) if sqlite
                else sa.cast(sa.extract("epoch", results.c.time), sa.Float))
        query = self._time_range(sa.select(when, column).where(column.is_not(None)), since, until)
        with self._errors("reading the results"), self._connect() as connection:
            rows = connection.execute(query.order_by(results.c.time)).all()
        if not rows:
            return np.array([], dtype="datetime64[us]"), np.array([], dtype=np.float64)
        times_, values_ = zip(*rows)
        if sqlite:
            stamps = np.array(times_, dtype="datetime64[us]")
        else:
            stamps = np.round(np.array(times_, dtype=np.float64) * 1e6).astype(np.int64).astype("datetime64[us]")
        return stamps, np.array(values_, dtype=np.float64)

    # --- export ---------------------------------------------------------------------------

    EXPORT_FORMATS = ("csv", "json", "parquet")

    def export(self, path: str | os.PathLike[str], *, run: str | None = None, since: datetime | None = None,
               until: datetime | None = None, format: str | None = None) -> int:
        """Write the results (of one run, or all within [since, until)) to `path`, a row each:
        run, unit, station, sequence, step, kind, time (UTC, ISO 8601), sensor, mode, note,
        passed, every quantity, a waveform's flicker figures (flicker_percent, ...; in JSON an
        object "flicker" by the figures' names), the checks. `format` "csv", "json" (a list of
        objects, with each result's context and the names of its arrays) or "parquet" (needs
        pandas and pyarrow); None: from the file's suffix. Numbers are written the same whatever the
        locale. Returns the number of results written."""
        kind = (format or Path(path).suffix.lstrip(".")).lower()
        if kind not in self.EXPORT_FORMATS:
            raise ValueError(f"export as {', '.join(self.EXPORT_FORMATS)}, not {kind or 'a file without suffix'!r}")
        rows = self._export_rows(run, since, until, with_context=kind == "json")
        if kind == "json":
            with open(path, "w", encoding="utf-8") as file:
                json.dump(rows, file, ensure_ascii=False, indent=1, allow_nan=False)
                file.write("\n")
            return len(rows)
        flat = [{**{k: v for k, v in row.items() if k not in ("quantities", "flicker", "checks")},
                 **{name: row["quantities"].get(name) for name in QUANTITY_COLUMNS},
                 **{column: (row["flicker"] or {}).get(name) or None if name == "note"
                    else (row["flicker"] or {}).get(name) for name, column in FLICKER_COLUMNS.items()},
                 "checks": "; ".join(f"{c['text']}: skipped, {c['skipped']}" if c.get("skipped") else
                                     f"{c['text']}: {'pass' if c['passed'] else 'FAIL'}" for c in row["checks"])}
                for row in rows]
        columns = ["run", "unit", "station", "sequence", "step", "kind", "time", "sensor", "mode", "note", "passed",
                   *QUANTITY_COLUMNS, *FLICKER_COLUMNS.values(), "checks"]
        if kind == "csv":
            import csv

            with open(path, "w", newline="", encoding="utf-8") as file:
                writer = csv.writer(file)
                writer.writerow(columns)
                for row in flat:
                    writer.writerow(["" if row[c] is None else repr(row[c]) if isinstance(row[c], float) else row[c]
                                     for c in columns])
            return len(rows)
        try:
            import pandas as pd  # type: ignore[import-untyped,unused-ignore]

            pd.DataFrame(flat, columns=columns).to_parquet(path, index=False)
        except ImportError as error:
            raise ImportError(f"exporting Parquet needs pandas and pyarrow: pip install pandas pyarrow "
                              f"({error})") from None
        return len(rows)

    def _export_rows(self, run: str | None, since: datetime | None, until: datetime | None,
                     with_context: bool) -> list[dict[str, Any]]:
        query = (sa.select(results, runs.c.unit, runs.c.station).join(runs, runs.c.id == results.c.run)
                 .order_by(results.c.time, results.c.run, results.c.sequence))
        query = self._time_range(query, since, until)
        if run is not None:
            query = query.where(results.c.run == str(run))
        with self._errors("reading the results"), self._connect() as connection:
            found = connection.execute(query).all()
            names: dict[tuple[str, int], list[str]] = {}
            if with_context and found:
                array_query = sa.select(arrays.c.run, arrays.c.sequence, arrays.c.name)
                if run is not None:
                    array_query = array_query.where(arrays.c.run == str(run))
                for run_id, sequence, name in connection.execute(array_query.order_by(arrays.c.name)):
                    names.setdefault((run_id, sequence), []).append(name)
        rows = []
        for row in found:
            stored = self._stored(row, ())
            entry: dict[str, Any] = {
                "run": stored.run, "unit": row.unit, "station": row.station, "sequence": stored.sequence,
                "step": stored.step, "kind": stored.kind, "time": stored.time.isoformat(), "sensor": stored.sensor,
                "mode": stored.mode, "note": stored.note, "passed": stored.passed,
                "quantities": stored.quantities, "flicker": stored.flicker,
                "checks": [c.to_dict() for c in stored.checks]}
            if with_context:
                entry["context"] = stored.context
                entry["arrays"] = names.get((stored.run, stored.sequence), [])
            rows.append(entry)
        return rows

    # --- store and forward ------------------------------------------------------------------

    def push(self, url: str | os.PathLike[str] | Store) -> int:
        """Send the finished runs the other store lacks, each in one transaction (whole or not
        at all, once: a run it already holds is left as it is); returns how many were sent. Cut
        and repeated, it leaves each run there once."""
        target = url if isinstance(url, Store) else Store(url)
        try:
            with self._errors("reading the runs to push"), self._connect() as connection:
                ours = [row.id for row in connection.execute(
                    sa.select(runs.c.id).where(runs.c.status != "running").order_by(runs.c.started))]
            with target._errors("reading the pushed runs"), target._connect() as connection:
                theirs = {row.id for row in connection.execute(sa.select(runs.c.id))}
            sent = 0
            for run_id in ours:
                if run_id not in theirs and self._push_one(run_id, target):
                    sent += 1
            return sent
        finally:
            if target is not url:
                target.close()

    def _push_one(self, run_id: str, target: Store) -> bool:
        with self._errors("reading a run to push"), self._connect() as connection:
            run_row = connection.execute(runs.select().where(runs.c.id == run_id)).one()._asdict()
            result_rows = [row._asdict() for row in connection.execute(
                results.select().where(results.c.run == run_id).order_by(results.c.sequence))]
            array_rows = [row._asdict() for row in connection.execute(
                arrays.select().where(arrays.c.run == run_id))]

        def send(connection: Connection) -> bool:
            if connection.execute(sa.select(runs.c.id).where(runs.c.id == run_id)).first() is not None:
                return False
            if run_row["station"] is not None:
                target._insert_station(connection, run_row["station"])
            connection.execute(runs.insert(), [run_row])
            if result_rows:
                connection.execute(results.insert(), result_rows)
            if array_rows:
                connection.execute(arrays.insert(), array_rows)
            return True

        with target._errors(f"pushing run {run_id}"):
            try:
                return bool(target._write(send))
            except sa_exc.IntegrityError:
                # Another push sent it meanwhile: it is there, once.
                with target._connect() as connection:
                    if connection.execute(sa.select(runs.c.id).where(runs.c.id == run_id)).first() is None:
                        raise
                return False


def _sqlite_time(value: datetime) -> str:
    """A time as SQLAlchemy keeps a DateTime in SQLite (microseconds always written)."""
    text = value.isoformat(" ")
    return text if value.microsecond else text + ".000000"


_TIME_AT = 4
"""Where a spooled result holds its time (seconds since 1970): run, sequence, step, kind, time..."""


_CONTEXT_AT = 10
"""Where it holds its context: the text, or the context's time and the text of the rest."""


def _sqlite_values(values: tuple[Any, ...]) -> tuple[Any, ...]:
    """A spooled result's values as its INSERT binds them: the time as SQLite's text, the
    context whole."""
    stamp = values[_TIME_AT]
    if isinstance(stamp, float):
        stamp = _sqlite_time(datetime.fromtimestamp(stamp, timezone.utc).replace(tzinfo=None))
    return (*values[:_TIME_AT], stamp, *values[_TIME_AT + 1:_CONTEXT_AT], _context_text(values[_CONTEXT_AT]),
            *values[_CONTEXT_AT + 1:])


SPOOL_SUFFIX = "-spool"
"""The folder beside an SQLite store where each open run keeps its spool file."""
_FRAME = struct.Struct("<II")
"""A spooled result: its length and CRC-32, then the result (marshal): the number of its set of
columns and its values, and the columns themselves the first time they are used."""
_BATCH = 500
"""A run's writer commits at most this many spooled results at once."""
_GATHER_S = 0.02
"""After the first result it is handed, a run's writer waits this long for more to commit with it."""
CHECKPOINT_PAGES = 1000
"""A run's writer copies the write-ahead log into the database file once about this many pages
were written to it (SQLite's own default)."""
_PAGE = 4096
_ROW_PAGES = 0.5
"""About how many pages of the log one result takes (its row and its index entries)."""


def _spool_folder(database: str) -> Path:
    return Path(database + SPOOL_SUFFIX)


def _read_spool(path: Path) -> list[tuple[tuple[str, ...], tuple[Any, ...]]]:
    """The whole results of a spool file; a result cut off by the process's end is left out."""
    data = path.read_bytes()
    found = []
    known: dict[int, tuple[str, ...]] = {}
    at = 0
    while at + _FRAME.size <= len(data):
        size, crc = _FRAME.unpack_from(data, at)
        payload = data[at + _FRAME.size:at + _FRAME.size + size]
        if len(payload) < size or zlib.crc32(payload) != crc:
            break
        entry = marshal.loads(payload)
        if len(entry) == 3:
            known[entry[0]] = tuple(entry[2])
        found.append((known[entry[0]], tuple(entry[1])))
        at += _FRAME.size + size
    return found


def _insert_statement(columns: tuple[str, ...], verb: str = "INSERT") -> str:
    names = ", ".join(f'"{name}"' for name in columns)
    return f"{verb} INTO results ({names}) VALUES ({', '.join('?' * len(columns))})"


class _SqliteWriter:
    """A run's results written into SQLite by a thread of its own.

    A result without arrays (a spot measurement) is appended to the run's spool file, one
    write, before `record` returns; a process killed after that keeps it there, and the next
    opening of the store moves it into the store (`Store._recover`). The thread commits the
    spooled results within moments (several in one transaction when they come fast) and
    empties the spool once all of them are in. A result with arrays (a capture) is not
    spooled: `record` waits until the thread has committed it.

    The thread writes through a connection of its own: one INSERT for a result, a statement
    SQLite keeps prepared for each set of columns, the values bound as SQLAlchemy would keep
    them. Copying the write-ahead log into the database file (a checkpoint, which waits for
    the disk) happens there too, never on a caller's time."""

    def __init__(self, store: Store, run_id: str, spool: bool = True) -> None:
        self._spooled = spool
        """False: every result waits for its commit (a store that waits for the disk anyway)."""
        self._url = store.url
        self._connection = store._connect()
        driver = self._connection.connection.driver_connection
        assert driver is not None
        self._driver: Any = driver
        self._driver.execute("PRAGMA wal_autocheckpoint=0")  # the thread checkpoints (see _work)
        self._unchecked = 0.0
        """About how many pages of the log the checkpoints have not copied yet."""
        self._statements: dict[tuple[str, ...], str] = {}
        self._numbers: dict[tuple[str, ...], int] = {}
        """The sets of columns spooled, by their number in the spool."""
        self._arrays = ('INSERT INTO arrays (run, sequence, name, dtype, shape, encoding, data) '
                        'VALUES (?, ?, ?, ?, ?, ?, ?)')
        folder = _spool_folder(str(store._url.database))
        self.spool = folder / f"{run_id}.spool"
        self._fd: int | None = None
        for attempt in range(3 if spool else 0):  # another run's end may remove the folder as this one begins
            folder.mkdir(exist_ok=True)
            try:
                self._fd = os.open(self.spool, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_TRUNC | os.O_CLOEXEC,
                                   0o600)
                break
            except FileNotFoundError:
                if attempt == 2:
                    raise
        self._queue: queue.SimpleQueue[Any] = queue.SimpleQueue()
        self._spool_lock = threading.Lock()
        self._done = threading.Condition()
        self._hurry = threading.Event()
        self._queued = 0
        self._committed = 0
        self._error: BaseException | None = None
        self._thread = threading.Thread(target=self._work, name=f"vorel2 run {run_id}", daemon=True)
        self._thread.start()

    def _statement(self, columns: tuple[str, ...]) -> str:
        statement = self._statements.get(columns)
        if statement is None:
            statement = self._statements[columns] = _insert_statement(columns)
        return statement

    def _raise(self) -> None:
        if self._error is not None:
            raise self._error

    def write(self, columns: tuple[str, ...], values: tuple[Any, ...], array_rows: Sequence[Sequence[Any]]) -> None:
        """Keep one result: spooled (no arrays) or committed (arrays) when this returns."""
        if self._error is not None:
            raise self._error
        if array_rows or not self._spooled:
            with self._spool_lock:
                self._queued += 1
                ticket = self._queued
                self._queue.put((columns, values, array_rows))
            self.wait(ticket)
            return
        with self._spool_lock:
            # A set of columns is spooled whole once (after each emptying of the spool), then by
            # its number.
            number = self._numbers.get(columns)
            if number is None:
                number = self._numbers[columns] = len(self._numbers)
                payload = marshal.dumps((number, values, columns))
            else:
                payload = marshal.dumps((number, values))
            frame = _FRAME.pack(len(payload), zlib.crc32(payload)) + payload
            assert self._fd is not None
            written = os.write(self._fd, frame)
            if written != len(frame):
                raise OSError(f"the spool {self.spool} took {written} of {len(frame)} bytes")
            self._queued += 1
            self._queue.put((columns, values, ()))

    def wait(self, ticket: int | None = None, *, quiet: bool = False) -> None:
        """Until the thread has committed every result handed over (up to `ticket`); raises
        what stopped it unless `quiet` (a reader of the store: the run's recorder hears it)."""
        self._hurry.set()
        with self._done:
            target = self._queued if ticket is None else ticket
            while self._committed < target and self._error is None:
                self._done.wait(0.1)
        if not quiet:
            self._raise()

    def _transaction(self, batch: list[tuple[tuple[str, ...], tuple[Any, ...], Sequence[Sequence[Any]]]]) -> None:
        driver = self._driver
        deadline = time.monotonic() + BUSY_TIMEOUT_S
        while True:
            try:
                driver.execute("BEGIN IMMEDIATE")
                break
            except sqlite3.OperationalError as error:
                if "database is locked" not in str(error) or time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        try:
            at = 0
            while at < len(batch):
                columns, _, array_rows = batch[at]
                if array_rows:
                    driver.execute(self._statement(columns), _sqlite_values(batch[at][1]))
                    driver.executemany(self._arrays, array_rows)
                    at += 1
                    continue
                end = at + 1  # the results of one kind that follow each other: one call
                while end < len(batch) and batch[end][0] == columns and not batch[end][2]:
                    end += 1
                driver.executemany(self._statement(columns), [_sqlite_values(item[1]) for item in batch[at:end]])
                at = end
            driver.execute("COMMIT")
        except BaseException:
            if driver.in_transaction:
                driver.execute("ROLLBACK")
            raise

    def _work(self) -> None:
        stop = False
        while not stop:
            batch = []
            item = self._queue.get()
            if item is not None and item[2] == () and _GATHER_S:
                self._hurry.wait(_GATHER_S)  # results that come fast go in together
                self._hurry.clear()
            while item is not None:
                batch.append(item)
                if len(batch) >= _BATCH:
                    break
                try:
                    item = self._queue.get_nowait()
                except queue.Empty:
                    break
            stop = item is None
            if not batch:
                continue
            try:
                self._transaction(batch)
            except BaseException as error:  # noqa: BLE001 - handed to the recording thread
                with self._done:
                    self._error = StoreError(f"recording a result: {self._url}: {error}")
                    self._done.notify_all()
                return
            with self._spool_lock:
                if (self._fd is not None and self._queue.empty()
                        and self._committed + len(batch) == self._queued):
                    os.ftruncate(self._fd, 0)  # all of it is in the store
                    self._numbers.clear()
            with self._done:
                self._committed += len(batch)
                self._done.notify_all()
            # Copying the log into the database file waits for the disk: done here, after the
            # callers waiting for this commit have gone on.
            self._unchecked += sum(_ROW_PAGES + sum(len(row[-1]) for row in arrays) / _PAGE
                                   for _, _, arrays in batch)
            if self._unchecked >= CHECKPOINT_PAGES:
                self._unchecked = 0.0
                try:
                    self._driver.execute("PRAGMA wal_checkpoint(PASSIVE)").fetchall()
                except sqlite3.Error as error:  # the next one catches up
                    _log.debug("a checkpoint of %s failed: %s", self._url, error)

    def close(self) -> None:
        """Commit what is handed over, stop the thread, remove the spool (kept when a result
        could not be committed: the next opening of the store moves it in)."""
        try:
            self._queue.put(None)
            self._hurry.set()
            self._thread.join()
            self._raise()
            if self._fd is not None:
                with contextlib.suppress(OSError):
                    self.spool.unlink()
                with contextlib.suppress(OSError):
                    self.spool.parent.rmdir()  # when no other run's spool is there
        finally:
            if self._fd is not None:
                os.close(self._fd)
            try:
                self._driver.execute(f"PRAGMA wal_autocheckpoint={CHECKPOINT_PAGES}")
            finally:
                self._connection.close()


_BASE_COLUMNS = ("run", "sequence", "step", "kind", "time", "identifier", "channel", "sensor", "mode", "note",
                 "context", "checks", "passed")
"""The columns every result fills (or leaves empty), in the order `Run.record` hands them over."""
assert _BASE_COLUMNS[_TIME_AT] == "time" and _BASE_COLUMNS[_CONTEXT_AT] == "context"


@functools.lru_cache(maxsize=256)
def _quantity_columns(names: tuple[str, ...]) -> tuple[str, ...]:
    return (*_BASE_COLUMNS, *(QUANTITY_COLUMNS[name] for name in names))


def _columns(names: tuple[str, ...], flicker: Mapping[str, Any] | None) -> tuple[str, ...]:
    """The columns of a result holding the quantities `names` (and a waveform's figures)."""
    columns = _quantity_columns(names)
    if flicker is not None:
        columns = (*columns, *(column for column, value in flicker.items() if value is not None))
    return columns


class Run:
    """One run in a store (see `Store.run`)."""

    def __init__(self, store: Store, meter: Any, *, unit: str | None, station: str | None,
                 operator: str | None, plan: str | None) -> None:
        self.store = store
        self.meter = meter
        self.id = str(uuid.uuid4())
        self.unit, self.station, self.operator, self.plan = unit, station, operator, plan
        self.step: str | None = None
        """The current step's name: results recorded carry it."""
        self._status = "running"
        self._failed_reason: str | None = None
        self._failed_check = False
        self._sequence = 0
        self._lock = threading.Lock()
        self._remove: Callable[[], None] | None = None
        self._open = False
        self._direct: _SqliteWriter | None = None
        self._context_key: tuple[Any, ...] | None = None
        self._context_rest = "}"

    @property
    def status(self) -> str:
        """"running" inside the block (or "failed" once a check failed or `fail` was called);
        after it "passed", "failed" or "aborted"."""
        if self._status == "running" and (self._failed_check or self._failed_reason is not None):
            return "failed"
        return self._status

    def fail(self, reason: str) -> None:
        """Mark the run failed (it goes on recording)."""
        self._failed_reason = str(reason)

    def __enter__(self) -> Run:
        pid = os.getpid()
        meter_text = None
        if self.meter is not None:
            meter_text = str(getattr(self.meter, "path", None) or getattr(self.meter, "port", "") or "") or None
        values = dict(id=self.id, station=self.station, operator=self.operator, unit=self.unit,
                      started=_now(), software=_software(), plan=self.plan, status="running",
                      meter=meter_text, writer_host=socket.gethostname(), writer_pid=pid,
                      writer_start=_process_start(pid))

        def start(connection: Connection) -> None:
            if self.station is not None:
                self.store._insert_station(connection, self.station)
            connection.execute(runs.insert(), values)

        with self.store._errors("starting a run"):
            self.store._write(start)
        if self.store.dialect == "sqlite":
            with self.store._errors("starting a run"):
                self._direct = _SqliteWriter(self.store, self.id, spool=not self.store.power_safe)
            self.store._live.add(self._direct)
        self._open = True
        if self.meter is not None and hasattr(self.meter, "add_listener"):
            self._remove = self.meter.add_listener(self._heard)
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None) -> None:
        if self._remove is not None:
            self._remove()
            self._remove = None
        with self._lock:
            direct, self._direct = self._direct, None
        unkept: BaseException | None = None
        if direct is not None:
            self.store._live.discard(direct)
            try:
                direct.close()
            except (StoreError, OSError) as error:
                unkept = error
        if unkept is not None and exc_type is None:
            exc_type, exc = type(unkept), unkept
        if exc_type is not None:
            status = "aborted"
            reason = self._failed_reason or (f"{exc_type.__name__}: {exc}" if str(exc) else exc_type.__name__)
        elif self._failed_check or self._failed_reason is not None:
            status, reason = "failed", self._failed_reason or "a check failed"
        else:
            status, reason = "passed", None
        with self.store._errors("closing a run"):
            self.store._write(lambda connection: connection.execute(
                runs.update().where(runs.c.id == self.id).values(status=status, reason=reason, ended=_now())))
        self._status = status
        self._open = False
        if unkept is not None:
            raise unkept

    def flush(self) -> None:
        """Return once every result recorded so far is in the store itself. Not needed for
        durability (a recorded result is kept from when `record` returns); reading the store
        in this process waits for it anyway; another process sees a result within moments."""
        direct = self._direct
        if direct is not None:
            direct.wait()

    def _heard(self, result: Any) -> None:
        self.record(result)

    def _context(self, result: Any, row: _Row) -> tuple[str | tuple[float, str], Any]:
        """The result's context as JSON text (or the time and the text of the rest, for the
        writer to join), and the context itself (a `vorel2.Context`, a mapping, or None for a
        result that carries none)."""
        given = getattr(result, "context", None)
        if isinstance(given, _CONTEXT_TYPE) and isinstance(given.time, datetime):
            # The settings change rarely: their text is made again only when they do.
            key = _context_key(given)
            if key != self._context_key:
                self._context_key = key
                rest = json.dumps(dict(zip(_CONTEXT_NAMES, key)), default=str)
                self._context_rest = ", " + rest[1:] if rest != "{}" else "}"
            return (given.time.timestamp(), self._context_rest), given
        if isinstance(given, Mapping):
            context = {str(k): (v.isoformat() if isinstance(v, datetime) else v) for k, v in given.items()}
            return json.dumps(context, default=str), context
        fallback: dict[str, Any] = {"time": datetime.now(timezone.utc).isoformat(), "software": _software()}
        meter = self.meter
        if meter is not None:
            fallback["port"] = getattr(meter, "port", None)
            device = getattr(meter, "_device", None)
            mode = getattr(device, "mode", -1) if device is not None else -1
            settings = {"mode": mode if isinstance(mode, int) and mode >= 0 else None,
                        "averaging": getattr(meter, "averaging", None)}
            fallback["settings"] = settings
        if row.mode is not None:
            fallback["mode"] = row.mode
        if row.sensor is not None:
            fallback["sensor"] = row.sensor
        return json.dumps(fallback, default=str), fallback

    def record(self, result: Any, *, step: str | None = None, checks: Iterable[Check] = ()) -> int:
        """Keep `result` in the store, with the checks applied to it; returns its sequence
        number (from 1). It is committed when this returns (see `Store` for what that keeps)."""
        if not self._open:
            raise StoreError("the run is not open: record inside its `with` block")
        row = _row_of(result)
        checks = tuple(checks)
        for check in checks:
            if not isinstance(check, Check):
                raise TypeError(f"checks must be vorel2.store.Check, not {type(check).__name__}")
        quantities = row.quantities
        for name, value in quantities.items():
            if not math.isfinite(value):
                raise ValueError(f"{name} is not a finite number ({value}): the store keeps no such value")
        passed = checks_passed(checks) if checks else None
        encoded = _encode_all(row.arrays) if row.arrays else []
        direct = self._direct
        with self._lock:
            context_value, context = self._context(result, row)
            if isinstance(context, Mapping):
                identifier, channel, sensor = context.get("identifier"), context.get("channel"), context.get("sensor")
            else:
                identifier, channel, sensor = context.identifier, context.channel, context.sensor
            sequence = self._sequence + 1
            columns = _columns(tuple(quantities), row.flicker)
            # In the order of _BASE_COLUMNS; the time as seconds since 1970 for SQLite's writer,
            # which writes it (and the context) as SQLAlchemy would.
            values = (self.id, sequence, step if step is not None else self.step, row.kind,
                      time.time() if direct is not None else _now(), identifier,
                      channel if isinstance(channel, int) and not isinstance(channel, bool) else None,
                      row.sensor or sensor, row.mode, row.note, context_value,
                      json.dumps([c.to_dict() for c in checks]) if checks else None, passed,
                      *map(float, quantities.values()),
                      *(() if row.flicker is None else (v for v in row.flicker.values() if v is not None)))
            if direct is not None:
                try:
                    direct.write(columns, values, [(self.id, sequence, *array) for array in encoded])
                except OSError as error:
                    raise StoreError(f"recording a result: {self.store.url}: {error}") from None
            else:
                named = dict(zip(columns, values))
                named["context"] = json.loads(_context_text(context_value))
                named["checks"] = [c.to_dict() for c in checks] if checks else None
                keys = ("run", "sequence", "name", "dtype", "shape", "encoding", "data")
                array_dicts = [dict(zip(keys, (self.id, sequence, *array))) for array in encoded]

                def write(connection: Connection) -> None:
                    connection.execute(results.insert(), named)
                    if array_dicts:
                        connection.execute(arrays.insert(), array_dicts)

                with self.store._errors("recording a result"):
                    self.store._write(write)
            self._sequence = sequence
        if passed is False:
            self._failed_check = True
        return sequence

    def __repr__(self) -> str:
        return f"<vorel2 run {self.id} {self.status}>"


__all__ = ["BUSY_TIMEOUT_S", "Check", "checks_passed", "Run", "RunInfo", "STATUSES", "Store", "StoreError",
           "StoredResult", "schema"]
