"""The first schema: stations, runs, results with a column per quantity, arrays.

Revision ID: 0001
Revises:
"""

from __future__ import annotations

import sqlalchemy as sa
from alembic import op

revision = "0001"
down_revision = None
branch_labels = None
depends_on = None

QUANTITIES = ("x", "y", "Lv", "X_", "Y_", "Z_", "tcp", "duv", "ud", "vd", "R", "G", "B", "flicker", "jeita",
              "Lv_max", "Lv_min", "Lv_ave", "peak_freq", "peak_level", "jeita_freq", "resolution")


def upgrade() -> None:
    op.create_table(
        "stations",
        sa.Column("name", sa.String(200), primary_key=True),
        sa.Column("first_seen", sa.DateTime, nullable=False),
    )
    op.create_table(
        "runs",
        sa.Column("id", sa.String(36), primary_key=True),
        sa.Column("station", sa.String(200), sa.ForeignKey("stations.name"), nullable=True),
        sa.Column("operator", sa.String(200)),
        sa.Column("unit", sa.String(200)),
        sa.Column("started", sa.DateTime, nullable=False),
        sa.Column("ended", sa.DateTime),
        sa.Column("software", sa.String(100), nullable=False),
        sa.Column("plan", sa.Text),
        sa.Column("status", sa.String(20), nullable=False),
        sa.Column("reason", sa.Text),
        sa.Column("meter", sa.String(400)),
        sa.Column("writer_host", sa.String(255)),
        sa.Column("writer_pid", sa.Integer),
        sa.Column("writer_start", sa.String(40)),
    )
    op.create_table(
        "results",
        sa.Column("run", sa.String(36), sa.ForeignKey("runs.id"), primary_key=True),
        sa.Column("sequence", sa.Integer, primary_key=True, autoincrement=False),
        sa.Column("step", sa.String(200)),
        sa.Column("kind", sa.String(40), nullable=False),
        sa.Column("time", sa.DateTime, nullable=False),
        sa.Column("identifier", sa.String(200)),
        sa.Column("channel", sa.Integer),
        sa.Column("sensor", sa.String(20)),
        sa.Column("mode", sa.Integer),
        sa.Column("note", sa.Text),
        sa.Column("context", sa.JSON, nullable=False),
        *(sa.Column(name, sa.Float) for name in QUANTITIES),
        sa.Column("checks", sa.JSON),
        sa.Column("passed", sa.Boolean),
    )
    op.create_table(
        "arrays",
        sa.Column("run", sa.String(36), primary_key=True),
        sa.Column("sequence", sa.Integer, primary_key=True, autoincrement=False),
        sa.Column("name", sa.String(40), primary_key=True),
        sa.Column("dtype", sa.String(10), nullable=False),
        sa.Column("shape", sa.String(40), nullable=False),
        sa.Column("encoding", sa.String(10), nullable=False),
        sa.Column("data", sa.LargeBinary, nullable=False),
        sa.ForeignKeyConstraint(["run", "sequence"], ["results.run", "results.sequence"]),
    )


def downgrade() -> None:
    for table in ("arrays", "results", "runs", "stations"):
        op.drop_table(table)
