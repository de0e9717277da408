"""The store's tables (SQLAlchemy Core), one schema for SQLite and PostgreSQL.

Quantities are columns of `results` under their names in the results, except the tristimulus
values X, Y and Z, which SQLite would not tell from the chromaticity x and y (its column names
ignore case): they are the columns X_, Y_ and Z_. Times are UTC, kept without a zone.
"""

from __future__ import annotations

from typing import Any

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

FLICKER_COLUMNS: dict[str, str] = {
    "percent_flicker": "flicker_percent",
    "flicker_index": "flicker_index",
    "whole_periods": "flicker_whole_periods",
    "periods": "flicker_periods",
    "fundamental_freq": "flicker_fundamental_freq",
    "fundamental_level": "flicker_fundamental_level",
    "ieee1789": "flicker_ieee1789",
    "svm": "flicker_svm",
    "svm_max_freq": "flicker_svm_max_freq",
    "pst_lm": "flicker_pst_lm",
    "jeita": "flicker_jeita",
    "jeita_freq": "flicker_jeita_freq",
    "note": "flicker_note",
}
"""The flicker figures of a waveform (`vorel2.flicker.Flicker`, by its attribute names) and their
columns; empty for other results, and for a waveform that has no figures."""
FLICKER_TEXTS = ("ieee1789", "note")
"""The flicker figures that are texts; `periods` is a whole number, `whole_periods` a truth
value, the others are numbers."""


def flicker_column(name: str) -> Column[Any]:
    """The column of one flicker figure."""
    column = FLICKER_COLUMNS[name]
    if name == "ieee1789":
        return Column(column, String(40))
    if name == "note":
        return Column(column, Text)
    if name == "periods":
        return Column(column, Integer)
    if name == "whole_periods":
        return Column(column, Boolean)
    return Column(column, Float)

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
    *(flicker_column(name) for name in FLICKER_COLUMNS),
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
