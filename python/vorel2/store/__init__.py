"""A results store: runs of measurements kept in SQLite or PostgreSQL.

    import vorel2

    store = vorel2.Store()                      # one SQLite file in the user's data folder
    with vorel2.Meter("sim") as meter, store.run(meter, unit="SN123", station="line1-st3") as run:
        run.step = "white"
        meter.measure()                         # recorded as it arrives
    for info in store.runs(unit="SN123"):
        print(info.id, info.status, [r.quantities for r in store.results(info.id)])

`Store(url)` takes a path, "sqlite:///path" or "postgresql://user@host/db"; `push(url)` sends
the finished runs another store lacks. Tables: stations, runs, results (a column per quantity),
arrays (waveform samples and spectra); the schema is upgraded in place when a store made by an
older version is opened.
"""

from ._store import (
    BUSY_TIMEOUT_S,
    STATUSES,
    Check,
    Run,
    RunInfo,
    Store,
    StoredResult,
    StoreError,
    checks_passed,
    default_url,
)

__all__ = ["BUSY_TIMEOUT_S", "STATUSES", "Check", "Run", "RunInfo", "Store", "StoreError", "StoredResult",
           "checks_passed", "default_url"]
