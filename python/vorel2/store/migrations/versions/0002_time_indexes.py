"""Indexes for the queries by time, unit and station.

Revision ID: 0002
Revises: 0001
"""

from __future__ import annotations

from alembic import op

revision = "0002"
down_revision = "0001"
branch_labels = None
depends_on = None


def upgrade() -> None:
    op.create_index("ix_runs_started", "runs", ["started"])
    op.create_index("ix_runs_unit", "runs", ["unit"])
    op.create_index("ix_runs_station", "runs", ["station"])
    op.create_index("ix_results_time", "results", ["time"])


def downgrade() -> None:
    for index, table in (("ix_results_time", "results"), ("ix_runs_station", "runs"), ("ix_runs_unit", "runs"),
                         ("ix_runs_started", "runs")):
        op.drop_index(index, table_name=table)
