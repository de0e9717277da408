"""Runs the store's migrations on the connection the store hands over (never from a URL)."""

from __future__ import annotations

from alembic import context
from sqlalchemy import text

connection = context.config.attributes["connection"]
context.configure(connection=connection, target_metadata=None, transaction_per_migration=False)
with context.begin_transaction():
    if connection.dialect.name == "postgresql":
        # Two processes opening a new shared store at once: one creates it, the other waits.
        connection.execute(text("SELECT pg_advisory_xact_lock(7407712)"))
    context.run_migrations()
