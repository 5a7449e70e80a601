"""What the batch benchmarks share: the data, the machine's description and a side-by-side timer.

The machines these run on are shared and noisy, so cases are never timed one after the other:
`alternate` runs the cases of one comparison in turn, repeat after repeat, and reports for each
the median time and the median of its per-repeat ratio to the first case (the reference).
Ratios from one repeat see the same machine; their median is what the tables report.
"""

from __future__ import annotations

import gc
import math
import os
import platform
import random
import statistics
import subprocess
import time
from typing import Callable, Dict, List, Sequence


def walk(n: int, seed: int = 7, start: float = 100.0) -> List[float]:
    """A geometric random walk: prices as an exchange would send them."""
    rng = random.Random(seed)
    level, out = start, []
    for _ in range(n):
        level *= math.exp(rng.gauss(0.0, 0.01))
        out.append(level)
    return out


def ohlcv(n: int, seed: int = 7) -> Dict[str, List[float]]:
    """Bars around a random walk: open, high, low, close and volume series."""
    rng = random.Random(seed + 1)
    close = walk(n, seed)
    opens, high, low, volume = [], [], [], []
    previous = close[0]
    for c in close:
        o = previous
        top, bottom = max(o, c), min(o, c)
        opens.append(o)
        high.append(top * (1 + abs(rng.gauss(0, 0.004))))
        low.append(bottom * (1 - abs(rng.gauss(0, 0.004))))
        volume.append(float(rng.randrange(1_000, 100_000)))
        previous = c
    return {"open": opens, "high": high, "low": low, "close": close, "volume": volume}


def machine() -> str:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as handle:
            for line in handle:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        load = " (load average %.1f at the start)" % os.getloadavg()[0]
    except OSError:
        load = ""
    return (f"{cpu}, {os.cpu_count()} cores{load}; {platform.python_implementation()} "
            f"{platform.python_version()} on {platform.system()} {platform.machine()}")


class Timing:
    """One case's medians: wall-clock seconds and the processor time of this process (threads
    included), each with the median of its per-repeat ratio to case 0."""

    def __init__(self, wall, wall_ratio, cpu, cpu_ratio):
        self.wall, self.wall_ratio, self.cpu, self.cpu_ratio = wall, wall_ratio, cpu, cpu_ratio

    def __iter__(self):  # (wall, wall ratio), as the callers that unpack two values expect
        return iter((self.wall, self.wall_ratio))


def alternate(cases: Sequence[Callable[[], object]], repeats: int) -> List[Timing]:
    """Runs every case once to warm up, then `repeats` rounds of each case in turn (the order
    rotating from round to round). Returns per case its Timing.

    On a machine shared with other work, wall-clock time also counts the time the process
    waited for a processor; processor time does not, so its ratios are the steadier ones for
    single-threaded cases (a case that runs threads of its own is charged all of them)."""
    for run in cases:
        run()
    walls: List[List[float]] = [[] for _ in cases]
    cpus: List[List[float]] = [[] for _ in cases]
    gc_was = gc.isenabled()
    gc.disable()
    try:
        for r in range(repeats):
            order = list(range(len(cases)))
            order = order[r % len(order):] + order[:r % len(order)]
            for k in order:
                c0 = time.process_time()
                t0 = time.perf_counter()
                kept = cases[k]()  # a case's results are released after its time is taken
                walls[k].append(time.perf_counter() - t0)
                cpus[k].append(time.process_time() - c0)
                del kept
    finally:
        if gc_was:
            gc.enable()

    def ratios(series, k):
        return statistics.median(a / b for a, b in zip(series[k], series[0]) if b > 0)

    return [Timing(statistics.median(walls[k]), ratios(walls, k), statistics.median(cpus[k]),
                   ratios(cpus, k)) for k in range(len(cases))]


def markdown_table(head: Sequence[str], rows: Sequence[Sequence[str]]) -> str:
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    out += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(out)


def write_markdown(path: str, title: str, script: str, text: str) -> None:
    """Writes a benchmark's table to `path` under `title`, naming the command and the commit
    that produced it."""
    here = os.path.dirname(os.path.abspath(__file__))
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=here,
                            capture_output=True, text=True).stdout.strip()
    with open(path, "w") as handle:
        handle.write(f"# {title}\n\n")
        handle.write(f"Produced by `python benchmarks/{script} --markdown "
                     f"{os.path.relpath(path, os.path.dirname(here))}`"
                     + (f" at commit {commit}" if commit else "") + ".\n\n")
        handle.write(text + "\n")
