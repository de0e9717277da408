"""The module's link costs beside a minimal C client on the same simulated line.

    .venv/bin/python bench/bench_link.py [--repeat 15] [--count 500] [--skip-threads]

Builds bench/c_client.c with the system `cc` into build/bench/, starts the simulated
instrument and measures, each side by side with the C client and as the median of
`--repeat` runs:

- the round trip of a short command ("TYP"), through `Command` and `SendRecvCommand` (judged
  on the median round trip of each run; the means are shown too);
- one unpaced single-line reply of 917 kB to "JAA,131072,1", through `SendRecvCommand`;
- `MeasureWaveForm(131072, 1, record)`, the capture the figure is set for, which takes the chunked
  path (mode 11, 2048 chunks of 64 samples: 131072 samples do not fit one reply), against the C
  client's time for the same exchanges;
- `MeasureWaveForm(65536, 1, record)`, the longest power-of-two single-reply capture, against the
  C client's time for the same bytes (the same analysis as 131072 samples, at half the length);
- `MeasureWaveForm(99998, 1, record)`, the longest single-reply capture, the same way, shown
  without a goal: its count is no power of two, so its flicker spectrum is a chirp transform of
  2^18 points (bit for bit the transform of that length) and its weighting two of 2^17;
- the CPU time spent while a reply comes 2 s late, divided by the wall time (bench_waits.py
  shows it beside Ctrl-C, cancel and close latency);
- the round trip with the logger "vorel2.traffic" not enabled against all logging switched off
  (and, for scale, enabled with a filter that drops every record);
- four devices capturing 4096 samples each at 11,520 B/s in four threads against one alone
  (left out with `--skip-threads`).

Module and C client take turns run by run; the ratio is the median over those pairs, so that a
busy spell of the machine (it may be shared) falls on both sides of a pair.

The JAA reply is the simulated display's luminance, 131072 samples with two decimals
("123.45", 917 kB in all): the simulator's own JAA answer carries at most 65536 samples with
four decimals, and 131072 of those (1.18 MB) would not fit the 1,000,000-byte reply buffer
of the capture. The reply is scripted, so the simulator's other answers stay the model's.
"""

from __future__ import annotations

import argparse
import logging
import shutil
import statistics
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

from pyVOREL2_cpp import WaveformData, WaveformFlickerData, WaveformLvData, ktVorel2
from vorel2._native import MAX_LUMINANCE_REPLY_SAMPLES
from vorel2.sim import InstrumentModel, Rule, SimulatedInstrument
from vorel2.sim import waveform as simwave

ROOT = Path(__file__).resolve().parent.parent
CLIENT_SOURCE = ROOT / "bench" / "c_client.c"
CLIENT = ROOT / "build" / "bench" / "c_client"

BULK_SAMPLES = 131072
BULK_COMMAND = f"JAA,{BULK_SAMPLES},1"
CAPTURE_SAMPLES = MAX_LUMINANCE_REPLY_SAMPLES
"""The longest single-reply capture: the most samples one reply of the capture holds (131072
samples at the instrument's ten characters a sample would not fit; the chunked capture takes
more). Its count is no power of two, so its transforms are chirp transforms of 2^17 and 2^18
points: shown beside the others, without a goal."""
POWER_OF_TWO_SAMPLES = 65536
"""The longest single-reply capture of a power-of-two count (the figure of the issue's
131072-sample capture, at the length one reply holds)."""
CHUNKED_SAMPLES = 131072
CHUNKED_MODE = 11
"""MeasureWaveForm(131072): in mode 11 the capture reads 64-sample chunks ("WDR,k")."""
BULK_CAPACITY = 1_000_000
LATE_DELAY = 2.0
# Untimed round trips of "TYP" before each timed run, on both sides alike: the first exchanges
# after a pause run slower on a virtual machine whose processors were idle.
WARM_UP = 50


# --- the C client -----------------------------------------------------------------------------


def build_client() -> Path:
    cc = shutil.which("cc")
    if cc is None:
        raise SystemExit("bench_link: no C compiler `cc` on the PATH")
    if not CLIENT.exists() or CLIENT.stat().st_mtime < CLIENT_SOURCE.stat().st_mtime:
        CLIENT.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([cc, "-O2", "-std=c11", "-Wall", "-Wextra", "-o", str(CLIENT), str(CLIENT_SOURCE)], check=True)
    return CLIENT


def run_client(*args: str) -> dict[str, float]:
    """Runs the C client; its one output line as a dict of numbers."""
    done = subprocess.run([str(CLIENT), *args], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"c_client {' '.join(args[:1])} failed: {done.stderr.strip()}")
    fields = done.stdout.split()[1:]
    return {key: float(value) for key, value in (field.split("=", 1) for field in fields)}


# --- helpers ----------------------------------------------------------------------------------


@dataclass
class Row:
    name: str
    module: str
    client: str
    ratio: float | None
    goal: str
    met: bool | None = None


def fmt_us(seconds: float) -> str:
    return f"{seconds * 1e6:.1f} µs"


def fmt_ms(seconds: float) -> str:
    return f"{seconds * 1e3:.1f} ms"


@dataclass
class Paired:
    first: float
    """Median of the first's runs."""
    second: float
    """Median of the second's runs."""
    ratio: float
    """Median over the pairs of first / second: a busy spell of the machine falls on both of a pair."""


def ratio_of(first: float, second: float) -> float:
    return first / second if second > 0 else float("inf")


def alternately(repeat: int, first: Callable[[], float], second: Callable[[], float]) -> Paired:
    """`repeat` runs of each, taking turns."""
    runs = [(first(), second()) for _ in range(repeat)]
    return Paired(statistics.median(run[0] for run in runs), statistics.median(run[1] for run in runs),
                  statistics.median(ratio_of(*run) for run in runs))


def jaa_reply(samples: int = BULK_SAMPLES) -> str:
    """The simulated display's JAA data for `samples` samples at 3072 Hz, two decimals, without the CR."""
    model = InstrumentModel()
    display = simwave.Display(
        model.shown_colour[2], model.flicker_freq, tuple(d * model.shown_colour[2] for d in model.flicker_depth),
        model.flicker_noise, (model.shown_colour[0], model.shown_colour[1]),
    )
    values = display.luminance(samples, simwave.SINGLE_REPLY_BASE_RATE, seed=1)
    return simwave.JAA_PREFIX + ",".join(f"{value:.2f}" for value in values)


def warm_up(dev: ktVorel2) -> None:
    """The untimed round trips before a timed run (as the C client makes them)."""
    for _ in range(WARM_UP):
        dev.Command("TYP")


def lv_record(samples: int) -> WaveformData:
    record = WaveformData()
    record.LvDatas = [WaveformLvData() for _ in range(samples)]
    record.FlickerDatas = [WaveformFlickerData() for _ in range(samples)]
    return record


class Link:
    """The module's device on the simulator's line; the C client gets the line while it is let go."""

    def __init__(self, sim: SimulatedInstrument) -> None:
        self.sim = sim
        self.path = str(sim.path)
        self.dev = ktVorel2()
        self.connect()

    def connect(self) -> None:
        if not self.dev.Connect(self.path):
            raise RuntimeError("the module could not connect to the simulated instrument")

    def client(self, *args: str) -> dict[str, float]:
        self.dev.DisConnect()
        try:
            return run_client(args[0], self.path, *args[1:])
        finally:
            self.connect()


# --- measurements -----------------------------------------------------------------------------


def round_trips(link: Link, repeat: int, count: int) -> tuple[list[Row], float]:
    """Rows for Command and SendRecvCommand, and the C client's mean round trip in seconds.

    The module's run and the C client's take turns, so that a busy spell of the machine falls on
    both; within the module's run, the calls of Command and SendRecvCommand alternate.
    """

    def module_run(calls: list[Callable[[], object]]) -> list[tuple[float, float]]:
        times: list[list[float]] = [[] for _ in calls]
        for _ in range(WARM_UP):
            for call in calls:
                call()
        for _ in range(count):
            for call, kept in zip(calls, times):
                start = time.perf_counter()
                call()
                kept.append(time.perf_counter() - start)
        return [(statistics.mean(kept), statistics.median(kept)) for kept in times]

    dev = link.dev
    command, sendrecv, client = [], [], []
    for _ in range(repeat):
        both = module_run([lambda: dev.Command("TYP"), lambda: dev.SendRecvCommand("TYP", 100, 1)])
        command.append(both[0])
        sendrecv.append(both[1])
        run = link.client("roundtrip", "TYP", str(count), str(WARM_UP))
        client.append((run["mean_us"] * 1e-6, run["p50_us"] * 1e-6))
    c_mean = statistics.median(run[0] for run in client)
    c_p50 = statistics.median(run[1] for run in client)
    rows = []
    for name, runs in (("round trip TYP: Command", command), ("round trip TYP: SendRecvCommand", sendrecv)):
        mean = statistics.median(run[0] for run in runs)
        p50 = statistics.median(run[1] for run in runs)
        # The goal is judged on the typical round trip, the median of a run: the mean of a run
        # also carries the few calls that a stall of the machine (shared, virtual) holds up for
        # milliseconds, on either side at random. The ratio of the means is shown beside it.
        ratio = statistics.median(ratio_of(run[1], c[1]) for run, c in zip(runs, client))
        mean_ratio = statistics.median(ratio_of(run[0], c[0]) for run, c in zip(runs, client))
        rows.append(Row(f"{name} (p50)", fmt_us(p50), fmt_us(c_p50), ratio, "≤ 1.1×", ratio <= 1.1))
        rows.append(Row(f"{name} (mean)", fmt_us(mean), fmt_us(c_mean), mean_ratio, "—"))
    return rows, c_mean


def bulk_reply(link: Link, repeat: int, reply: str) -> Row:
    link.sim.script([Rule(command=BULK_COMMAND, reply=reply, rate=None)])
    size = len(reply) + 1

    def module_run() -> float:
        warm_up(link.dev)
        start = time.perf_counter()
        ok, text = link.dev.SendRecvCommand(BULK_COMMAND, BULK_CAPACITY, 20)
        elapsed = time.perf_counter() - start
        if not ok or len(text) != size - 1:
            raise RuntimeError(f"the {size}-byte reply did not arrive whole ({len(text)} bytes, ok={ok})")
        return elapsed

    def client_run() -> float:
        run = link.client("bulk", BULK_COMMAND, str(WARM_UP))
        if int(run["bytes"]) != size:
            raise RuntimeError(f"the C client read {int(run['bytes'])} bytes, not {size}")
        return run["seconds"]

    paired = alternately(repeat, module_run, client_run)
    return Row(f"{size / 1000:.0f} kB reply: SendRecvCommand", fmt_ms(paired.first), fmt_ms(paired.second),
               paired.ratio, "≤ 1.5×", paired.ratio <= 1.5)


def timed_capture(link: Link, samples: int, record: WaveformData, what: str) -> float:
    """The time of one MeasureWaveForm of `samples` into `record`, after the warm-up."""
    warm_up(link.dev)
    start = time.perf_counter()
    ok = link.dev.MeasureWaveForm(samples, 1, record)
    elapsed = time.perf_counter() - start
    if not ok:
        raise RuntimeError(f"{what} failed: {record.ErrorCode}")
    return elapsed


def waveform_capture(link: Link, repeat: int, round_trip: float, samples: int, goal: float | None) -> Row:
    """MeasureWaveForm of a single-reply capture of `samples` samples against the transport of its
    bytes; judged against `goal` (none: shown only)."""
    command = f"JAA,{samples},1"
    link.sim.script([Rule(command=command, reply=jaa_reply(samples), rate=None)])
    record = lv_record(samples)
    link.sim.clear_transcript()
    if not link.dev.MeasureWaveForm(samples, 1, record):
        raise RuntimeError(f"MeasureWaveForm failed: {record.ErrorCode}")
    if record.lvLen != samples:
        raise RuntimeError(f"MeasureWaveForm gave {record.lvLen} samples")
    # The capture's transport: the C client's time for the JAA reply, and for each of the
    # other, short exchanges (mode query, probe, display mode there and back) its round trip.
    others = len(link.sim.transcript()) - 1

    def transport_run() -> float:
        return link.client("bulk", command, str(WARM_UP))["seconds"] + others * round_trip

    def module_run() -> float:
        return timed_capture(link, samples, record, "MeasureWaveForm")

    paired = alternately(repeat, module_run, transport_run)
    return Row(f"MeasureWaveForm({samples}, 1) vs transport (JAA + {others} short)", fmt_ms(paired.first),
               fmt_ms(paired.second), paired.ratio, "—" if goal is None else f"≤ {goal:g}×",
               None if goal is None else paired.ratio <= goal)


def chunked_capture(link: Link, repeat: int) -> Row:
    """MeasureWaveForm(131072) through the chunked capture (mode 11: 2048 "WDR,k" chunks of 64
    samples) against the transport of the same exchanges: the C client sends the commands the
    module sent, in the same order, each after the reply to the one before (the simulated
    instrument makes the whole capture when "MES,1" comes, which takes it a third of a second
    either way)."""
    samples = CHUNKED_SAMPLES
    if not link.dev.SetMeasureMode(CHUNKED_MODE):
        raise RuntimeError(f"the simulated instrument did not take mode {CHUNKED_MODE}")
    record = lv_record(samples)
    link.sim.clear_transcript()
    if not link.dev.MeasureWaveForm(samples, 1, record):
        raise RuntimeError(f"the chunked MeasureWaveForm failed: {record.ErrorCode}")
    if record.lvLen != samples:
        raise RuntimeError(f"the chunked MeasureWaveForm gave {record.lvLen} samples")
    sent = list(link.sim.transcript())
    chunks = sum(1 for command in sent if command.startswith("WDR,") and command != "WDR,0")
    others = len(sent) - chunks
    script = CLIENT.parent / "chunked_capture.txt"
    script.write_text("".join(f"{command}\n" for command in sent))

    def transport_run() -> float:
        run = link.client("sequence", str(script), str(WARM_UP))
        if int(run["n"]) != len(sent):
            raise RuntimeError(f"the C client sent {int(run['n'])} commands, not {len(sent)}")
        return run["seconds"]

    def module_run() -> float:
        return timed_capture(link, samples, record, "the chunked MeasureWaveForm")

    try:
        paired = alternately(repeat, module_run, transport_run)
    finally:
        link.dev.SetMeasureMode(0)
    return Row(f"MeasureWaveForm({samples}, 1), chunked, vs transport ({chunks} WDR + {others} others)",
               fmt_ms(paired.first), fmt_ms(paired.second), paired.ratio, "≤ 2×", paired.ratio <= 2.0)


def late_reply(link: Link, repeat: int) -> Row:
    """CPU ÷ wall of the process while one reply comes LATE_DELAY late: the wait wakes for the reply
    (or a cancel, a close, a signal), not on a clock."""
    link.sim.script([Rule(command="LATE", reply="OK00,LATE", delay=LATE_DELAY)])

    def module_run() -> float:
        cpu, wall = time.process_time(), time.perf_counter()
        ok, _ = link.dev.SendRecvCommand("LATE", 100, 5)
        wall = time.perf_counter() - wall
        if not ok or wall < LATE_DELAY:
            raise RuntimeError("the late reply did not come as scripted")
        return (time.process_time() - cpu) / wall

    def client_run() -> float:
        wall = time.perf_counter()
        cpu = link.client("roundtrip", "LATE", "1")["cpu_s"]
        return cpu / max(time.perf_counter() - wall, LATE_DELAY)

    paired = alternately(max(1, min(repeat, 3)), module_run, client_run)
    return Row(f"CPU ÷ wall while a reply is {LATE_DELAY:.0f} s late", f"{paired.first:.5f}", f"{paired.second:.5f}",
               None, "≤ 0.001", paired.first <= 0.001)


# --- threads and the traffic log --------------------------------------------------------------

PARALLEL_DEVICES = 4
PACED_SAMPLES = 4096
PACED_RATE = 11520


def parallel_devices(repeat: int) -> Row:
    """4 devices in 4 threads, each a paced 4096-sample capture, against one alone."""
    sims = [SimulatedInstrument(rate=PACED_RATE) for _ in range(PARALLEL_DEVICES)]
    devices: list[ktVorel2] = []
    try:
        for sim in sims:
            sim.start()
            dev = ktVorel2()
            if not dev.Connect(str(sim.path)):
                raise RuntimeError("a device did not connect")
            devices.append(dev)
        records = [lv_record(PACED_SAMPLES) for _ in devices]

        def capture(index: int, results: list[bool]) -> None:
            results[index] = devices[index].MeasureWaveForm(PACED_SAMPLES, 1, records[index])

        def run(count: int) -> float:
            results = [False] * count
            threads = [threading.Thread(target=capture, args=(i, results)) for i in range(count)]
            start = time.perf_counter()
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            elapsed = time.perf_counter() - start
            if not all(results):
                raise RuntimeError("a paced capture failed")
            return elapsed

        paired = alternately(max(1, min(repeat, 3)), lambda: run(PARALLEL_DEVICES), lambda: run(1))
    finally:
        for dev in devices:
            dev.DisConnect()
        for sim in sims:
            sim.stop()
    return Row(f"{PARALLEL_DEVICES} devices in {PARALLEL_DEVICES} threads vs one alone (wall; paced "
               f"{PACED_SAMPLES}-sample capture)", f"{paired.first:.2f} s", f"{paired.second:.2f} s", paired.ratio,
               "≤ 1.1×", paired.ratio <= 1.1)


def traffic_logger(link: Link, repeat: int, count: int) -> list[Row]:
    """Round trip with the "vorel2.traffic" logger not enabled against all logging switched off,
    and (for scale) enabled with a filter that drops every record."""
    logger = logging.getLogger("vorel2.traffic")
    saved_level, saved_propagate = logger.level, logger.propagate
    seen = 0

    def drop(record: logging.LogRecord) -> bool:
        nonlocal seen
        seen += 1
        return False

    def set_state(level: int, disabled: bool) -> None:
        logger.setLevel(level)
        logging.disable(logging.CRITICAL if disabled else logging.NOTSET)

    def paired_run(first: tuple[int, bool], second: tuple[int, bool]) -> tuple[float, float]:
        """The median round trips of two logging states, taking turns in batches of ten calls
        within one run, so that the machine's state between runs does not enter the ratio."""
        warm_up(link.dev)
        times: tuple[list[float], list[float]] = ([], [])
        try:
            for _ in range(count // 10):
                for state, kept in ((first, times[0]), (second, times[1])):
                    set_state(*state)
                    for _ in range(10):
                        start = time.perf_counter()
                        link.dev.Command("TYP")
                        kept.append(time.perf_counter() - start)
        finally:
            logging.disable(logging.NOTSET)
        return statistics.median(times[0]), statistics.median(times[1])

    def paired(first: tuple[int, bool], second: tuple[int, bool]) -> Paired:
        runs = [paired_run(first, second) for _ in range(repeat)]
        return Paired(statistics.median(run[0] for run in runs), statistics.median(run[1] for run in runs),
                      statistics.median(ratio_of(*run) for run in runs))

    try:
        logger.propagate = False
        logger.addFilter(drop)
        quiet = paired((logging.WARNING, False), (logging.WARNING, True))
        filtered = paired((logging.DEBUG, False), (logging.WARNING, False))
    finally:
        logger.removeFilter(drop)
        logger.setLevel(saved_level)
        logger.propagate = saved_propagate
    if seen == 0:
        raise RuntimeError("the module logged nothing to vorel2.traffic")
    return [
        Row("round trip TYP (p50), vorel2.traffic not enabled vs logging switched off", fmt_us(quiet.first),
            fmt_us(quiet.second), quiet.ratio, "no slower (≤ 1.05×)", quiet.ratio <= 1.05),
        Row("round trip TYP (p50), vorel2.traffic enabled (records filtered) vs not enabled", fmt_us(filtered.first),
            fmt_us(filtered.second), filtered.ratio, "—"),
    ]


# --- table ------------------------------------------------------------------------------------


def print_table(rows: list[Row]) -> None:
    head = ("measurement", "module", "against", "ratio", "goal", "")
    lines = [
        (row.name, row.module, row.client, "" if row.ratio is None else f"{row.ratio:.2f}×", row.goal,
         "" if row.met is None else ("met" if row.met else "MISSED"))
        for row in rows
    ]
    widths = [max(len(head[i]), *(len(line[i]) for line in lines)) for i in range(len(head))]
    print("  ".join(text.ljust(width) for text, width in zip(head, widths)).rstrip())
    print("  ".join("-" * width for width in widths).rstrip())
    for line in lines:
        print("  ".join(text.ljust(width) for text, width in zip(line, widths)).rstrip())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=15, help="runs of each measurement; the median is shown")
    parser.add_argument("--count", type=int, default=500, help="round trips in one run")
    parser.add_argument("--skip-threads", action="store_true", help="leave out the four paced captures in threads")
    args = parser.parse_args()

    build_client()
    reply = jaa_reply()
    rows: list[Row] = []
    with SimulatedInstrument() as sim:
        link = Link(sim)
        try:
            round_trip_rows, c_round_trip = round_trips(link, args.repeat, args.count)
            rows += round_trip_rows
            rows.append(bulk_reply(link, args.repeat, reply))
            rows.append(chunked_capture(link, args.repeat))
            rows.append(waveform_capture(link, args.repeat, c_round_trip, POWER_OF_TWO_SAMPLES, 2.0))
            rows.append(waveform_capture(link, args.repeat, c_round_trip, CAPTURE_SAMPLES, None))
            link.sim.script(None)
            rows.append(late_reply(link, args.repeat))
            link.sim.script(None)
            rows += traffic_logger(link, args.repeat, args.count)
        finally:
            link.dev.DisConnect()
    if not args.skip_threads:
        rows.append(parallel_devices(args.repeat))
    print_table(rows)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
