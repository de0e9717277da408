"""The store's tables (SQLAlchemy Core), one schema for SQLite and PostgreSQL.

Quantities are columns of `results` under their names in the results, except the tristimulus
values X, Y and Z, which SQLite would not tell from the chromaticity x and y (its column names
ignore case): they are the columns X_, Y_ and Z_. Times are UTC, kept without a zone.
"""

from __future__ import annotations

from sqlalchemy import (
    JSON,
    Boolean,
    Column,
    DateTime,
    Float,
    ForeignKey,
    ForeignKeyConstraint,
    Index,
    Integer,
    LargeBinary,
    MetaData,
    String,
    Table,
    Text,
)

QUANTITY_COLUMNS: dict[str, str] = {
    name: {"X": "X_", "Y": "Y_", "Z": "Z_"}.get(name, name)
    for name in ("x", "y", "Lv", "X", "Y", "Z", "tcp", "duv", "ud", "vd", "R", "G", "B", "flicker", "jeita",
                 "Lv_max", "Lv_min", "Lv_ave", "peak_freq", "peak_level", "jeita_freq", "resolution")
}
"""Each quantity a result may hold, and its column."""

metadata = MetaData()

stations = Table(
    "stations", metadata,
    Column("name", String(200), primary_key=True),
    Column("first_seen", DateTime, nullable=False),
)

runs = Table(
    "runs", metadata,
    Column("id", String(36), primary_key=True),
    Column("station", String(200), ForeignKey("stations.name"), nullable=True),
    Column("operator", String(200)),
    Column("unit", String(200)),
    Column("started", DateTime, nullable=False),
    Column("ended", DateTime),
    Column("software", String(100), nullable=False),
    Column("plan", Text),
    Column("status", String(20), nullable=False),
    Column("reason", Text),
    Column("meter", String(400)),
    Column("writer_host", String(255)),
    Column("writer_pid", Integer),
    Column("writer_start", String(40)),
    Index("ix_runs_started", "started"),
    Index("ix_runs_unit", "unit"),
    Index("ix_runs_station", "station"),
)

results = Table(
    "results", metadata,
    Column("run", String(36), ForeignKey("runs.id"), primary_key=True),
    Column("sequence", Integer, primary_key=True, autoincrement=False),
    Column("step", String(200)),
    Column("kind", String(40), nullable=False),
    Column("time", DateTime, nullable=False),
    Column("identifier", String(200)),
    Column("channel", Integer),
    Column("sensor", String(20)),
    Column("mode", Integer),
    Column("note", Text),
    Column("context", JSON, nullable=False),
    *(Column(column, Float) for column in QUANTITY_COLUMNS.values()),
    Column("checks", JSON),
    Column("passed", Boolean),
    Index("ix_results_time", "time"),
)

arrays = Table(
    "arrays", metadata,
    Column("run", String(36), primary_key=True),
    Column("sequence", Integer, primary_key=True, autoincrement=False),
    Column("name", String(40), primary_key=True),
    Column("dtype", String(10), nullable=False),
    Column("shape", String(40), nullable=False),
    Column("encoding", String(10), nullable=False),
    Column("data", LargeBinary, nullable=False),
    ForeignKeyConstraint(["run", "sequence"], ["results.run", "results.sequence"]),
)
