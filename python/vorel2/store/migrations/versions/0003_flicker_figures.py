"""The flicker figures of a waveform as columns of results.

Revision ID: 0003
Revises: 0002
"""

from __future__ import annotations

import sqlalchemy as sa
from alembic import op

revision = "0003"
down_revision = "0002"
branch_labels = None
depends_on = None

COLUMNS = (
    ("flicker_percent", sa.Float), ("flicker_index", sa.Float), ("flicker_whole_periods", sa.Boolean),
    ("flicker_periods", sa.Integer), ("flicker_fundamental_freq", sa.Float), ("flicker_fundamental_level", sa.Float),
    ("flicker_ieee1789", sa.String(40)), ("flicker_svm", sa.Float), ("flicker_svm_max_freq", sa.Float),
    ("flicker_pst_lm", sa.Float), ("flicker_jeita", sa.Float), ("flicker_jeita_freq", sa.Float),
    ("flicker_note", sa.Text),
)
"""Written out here as they were made: a migration does not follow later changes of the schema."""


def upgrade() -> None:
    # Added columns are empty for the results kept before: SQLite adds them in place, without
    # copying the table.
    for name, kind in COLUMNS:
        op.add_column("results", sa.Column(name, kind))


def downgrade() -> None:
    for name, _ in reversed(COLUMNS):
        op.drop_column("results", name)
