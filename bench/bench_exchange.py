"""Round trips per second and CPU cost of waiting, against the simulated instrument.

    .venv/bin/python bench/bench_exchange.py [--count 500]

Prints the mean and the 95th percentile of one command exchange, the time of a
large reply paced at the real line's byte rate, and the CPU time the host spends
while it waits out a silent one-second time-out (close to zero when the wait
blocks on the descriptor instead of spinning).
"""

from __future__ import annotations

import argparse
import statistics
import time

from pyVOREL2_cpp import ktVorel2
from vorel2.sim import Rule, SimulatedInstrument


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=500)
    args = parser.parse_args()

    with SimulatedInstrument() as sim:
        dev = ktVorel2()
        assert dev.Connect(sim.path)

        samples = []
        for _ in range(args.count):
            start = time.perf_counter()
            dev.Command("TYP")
            samples.append(time.perf_counter() - start)
        samples.sort()
        print(f"command exchange: mean {statistics.mean(samples) * 1e3:.3f} ms, "
              f"p95 {samples[int(0.95 * len(samples))] * 1e3:.3f} ms over {args.count}")

        data = ",".join(f"{100 + i % 7:.3f}" for i in range(1000))
        sim.script([Rule(command="WDR,1", reply="OK00,WDR:" + data, rate=11520)])
        start = time.perf_counter()
        ok, _ = dev.SendRecvCommand("WDR,1", 1_000_000, 10)
        size = len(data) + 10
        print(f"{size}-byte reply at 11520 B/s: {time.perf_counter() - start:.3f} s "
              f"(line time {size / 11520:.3f} s), ok={ok}")

        sim.script([], fallback=None)
        cpu, wall = time.process_time(), time.perf_counter()
        dev.SendRecvCommand("XYZ", 50, 1)
        print(f"silent 1 s time-out: waited {time.perf_counter() - wall:.3f} s, "
              f"CPU {1e3 * (time.process_time() - cpu):.1f} ms")
        dev.DisConnect()


if __name__ == "__main__":
    main()
