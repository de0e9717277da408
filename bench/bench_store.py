"""The results store's figures, side by side in one run.

    .venv/bin/python bench/bench_store.py [--count 5000] [--block 500] [--writers 8] [--runs 1000]
                                          [--results 1000000]

Prints, each beside its goal:

- a spot measurement on the simulated instrument, `meter.measure()`, with and without a run
  recording it durably into an SQLite store (goal: at most 5 % longer), in alternating blocks;
- a capture of 131072 samples: storing it (`run.record`, after its analysis, which is timed
  apart) against its transport time (`meter.waveform`, the simulator answering with one
  prepared reply) (goal: at most 10 %);
- eight writer processes recording 1000 runs each into one PostgreSQL at once: none lost or
  doubled, runs per second;
- a store of one million results answering a time-range query of one quantity
  (`store.series("Lv", since, until)`, a day out of 1.2 million seconds: about 72,000 values),
  on SQLite and PostgreSQL (goal: at most 1 s).

The PostgreSQL figures need the server installed (tools/setup, as root); a throwaway cluster
with fsync on is started and removed.
"""

from __future__ import annotations

import argparse
import multiprocessing
import statistics
import sys
import tempfile
import time
import uuid
from collections.abc import Callable
from datetime import datetime, timedelta
from pathlib import Path

import numpy as np
import sqlalchemy as sa

import vorel2
from vorel2 import _native
from vorel2.readings import Measurement
from vorel2.store import Store
from vorel2.store.schema import results, runs

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python" / "store"))
from pg_cluster import Cluster, unavailable  # noqa: E402

SAMPLES = 131072


def verdict(ok: bool) -> str:
    return "met" if ok else "MISSED"


def timed(call: Callable[[], object]) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def spot(count: int, folder: Path, block: int = 500) -> None:
    """Blocks of `block` measurements, bare and recorded, alternating; a recorded block ends
    when its results are in the store itself (not only in the run's spool), so that no work
    of the recording is left to slow the next bare block. That last commit is timed although
    it would overlap the next measurements in a longer run: the longer the block, the less it
    weighs (about 0.5 % of a block of 100)."""
    with vorel2.Meter("sim") as meter, Store(folder / "spot.sqlite") as store:
        meter.mode = 0
        meter.measure()
        bare: list[float] = []
        kept: list[float] = []
        with store.run(unit="bench") as run:
            for _ in range(max(1, count // block)):
                start = time.perf_counter()
                for _ in range(block):
                    meter.measure()
                bare.append((time.perf_counter() - start) / block)
                start = time.perf_counter()
                for _ in range(block):
                    run.record(meter.measure())
                run.flush()
                kept.append((time.perf_counter() - start) / block)
        assert store.run_info(run.id).results == max(1, count // block) * block
    b, k = statistics.median(bare), statistics.median(kept)
    extra = k / b - 1
    spread = sorted(k_ / b_ - 1 for b_, k_ in zip(bare, kept))
    quartiles = spread[len(spread) // 4], spread[(3 * len(spread)) // 4]
    print(f"spot measurement: {b * 1e3:.3f} ms bare, {k * 1e3:.3f} ms recorded durably (SQLite, "
          f"synchronous=NORMAL), medians of blocks of {block}: {extra * 100:+.1f} % (blocks' quartiles "
          f"{quartiles[0] * 100:+.1f} % to {quartiles[1] * 100:+.1f} %; goal <= +5 %, {verdict(extra <= 0.05)})")


def capture(repeat: int, folder: Path) -> None:
    """The chunked capture (mode 11) of the simulated instrument, at the pty's full speed."""
    with vorel2.Meter("sim") as meter, Store(folder / "capture.sqlite") as store, store.run(unit="bench") as run:
        meter.mode = _native.CHUNKED_CAPTURE_MODE
        meter.waveform(SAMPLES)
        transport: list[float] = []
        analysis: list[float] = []
        storing: list[float] = []
        for _ in range(repeat):
            start = time.perf_counter()
            wave = meter.waveform(SAMPLES)
            transport.append(time.perf_counter() - start)
            assert len(wave) == SAMPLES
            # The analysis (spectrum and flicker figures, worked out when first read) belongs to
            # the result, whether it is stored or not: timed apart (bench_flicker.py judges it).
            analysis.append(timed(lambda: wave.flicker))
            storing.append(timed(lambda: run.record(wave)))
    tr, an, st = statistics.median(transport), statistics.median(analysis), statistics.median(storing)
    share = st / tr
    print(f"capture of {SAMPLES} samples: transport {tr * 1e3:.0f} ms from the simulator at full speed "
          f"(no line pacing: the real line takes far longer), its analysis {an * 1e3:.1f} ms, "
          f"storing {st * 1e3:.1f} ms: {share * 100:.1f} % (goal <= 10 %, {verdict(share <= 0.10)})")


def _writer(url: str, count: int, unit: str) -> None:
    with Store(url) as store:
        for i in range(count):
            with store.run(unit=unit, station="line1") as run:
                run.record(Measurement(mode=0, x=0.3127, y=0.329, Lv=100.0 + i))


def writers(cluster: Cluster, count: int, runs_each: int) -> None:
    url = cluster.create_database("writers")
    Store(url).close()
    context = multiprocessing.get_context("spawn")
    processes = [context.Process(target=_writer, args=(url, runs_each, f"W{k}")) for k in range(count)]
    start = time.perf_counter()
    for process in processes:
        process.start()
    for process in processes:
        process.join()
    elapsed = time.perf_counter() - start
    engine = sa.create_engine(url.replace("postgresql://", "postgresql+psycopg://", 1))
    with engine.connect() as connection:
        total = connection.execute(sa.select(sa.func.count()).select_from(runs)).scalar()
        distinct = connection.execute(sa.select(sa.func.count(sa.distinct(runs.c.id)))).scalar()
        stored = connection.execute(sa.select(sa.func.count()).select_from(results)).scalar()
        passed = connection.execute(sa.select(sa.func.count()).where(runs.c.status == "passed")).scalar()
    engine.dispose()
    expected = count * runs_each
    ok = total == distinct == stored == passed == expected and all(p.exitcode == 0 for p in processes)
    print(f"{count} writers x {runs_each} runs into one PostgreSQL: {total} runs ({distinct} distinct, "
          f"{stored} results), {expected / elapsed:.0f} runs/s ({'none lost or doubled' if ok else 'MISSED'})")


def big_store(url: str, total: int, label: str) -> None:
    store = Store(url)
    engine = store._engine
    assert engine is not None
    per_run = 1000
    base = datetime(2026, 1, 1)
    rng = np.random.default_rng(1)
    start = time.perf_counter()
    with engine.connect() as connection:
        connection.execution_options(vorel2_write=True)
        for r in range(total // per_run):
            run_id = str(uuid.UUID(int=r + 1))
            with connection.begin():
                connection.execute(runs.insert().values(id=run_id, unit=f"U{r}", started=base + timedelta(seconds=r * per_run),
                                                        software="bench", status="passed"))
                lv = 100.0 + rng.normal(0, 1, per_run)
                connection.execute(results.insert(), [
                    {"run": run_id, "sequence": i + 1, "kind": "measurement", "context": {},
                     "time": base + timedelta(seconds=r * per_run + i * 1.2), "x": 0.3127, "y": 0.329,
                     "Lv": float(lv[i]), "X_": 95.0, "Y_": float(lv[i]), "Z_": 108.9}
                    for i in range(per_run)])
    filled = time.perf_counter() - start
    if engine.dialect.name == "postgresql":
        with engine.connect() as connection:  # what autovacuum does soon after a bulk load
            connection.exec_driver_sql("ANALYZE results")
            connection.commit()
    since, until = base + timedelta(days=3), base + timedelta(days=4)
    store.series("Lv", since, until)  # warm
    times = []
    for _ in range(5):
        begin = time.perf_counter()
        stamps, values = store.series("Lv", since, until)
        times.append(time.perf_counter() - begin)
    store.close()
    query = statistics.median(times)
    print(f"{total:,} results on {label} (filled in {filled:.0f} s): Lv over one day, {len(values):,} values, "
          f"in {query * 1e3:.0f} ms (goal <= 1 s, {verdict(query <= 1.0)})")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=5000, help="spot measurements of each kind (default 5000)")
    parser.add_argument("--block", type=int, default=500,
                        help="spot measurements in each block, bare or recorded (default 500)")
    parser.add_argument("--repeat", type=int, default=5, help="captures (default 5)")
    parser.add_argument("--writers", type=int, default=8, help="writer processes (default 8)")
    parser.add_argument("--runs", type=int, default=1000, help="runs per writer (default 1000)")
    parser.add_argument("--results", type=int, default=1_000_000, help="results in the big store (default 1e6)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vorel2-bench-") as folder_name:
        folder = Path(folder_name)
        spot(args.count, folder, args.block)
        capture(args.repeat, folder)
        big_store(str(folder / "big.sqlite"), args.results, "SQLite")
        reason = unavailable()
        if reason is not None:
            print(f"PostgreSQL figures skipped: {reason}")
            return
        cluster = Cluster(fsync=True).start()
        try:
            writers(cluster, args.writers, args.runs)
            big_store(cluster.create_database("big"), args.results, "PostgreSQL")
        finally:
            cluster.stop()


if __name__ == "__main__":
    main()
