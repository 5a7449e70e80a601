"""The standard catalogue (quernel.ta) against TA-Lib, class by class, in one run.

    python benchmarks/catalogue.py                       # prints the table
    python benchmarks/catalogue.py --markdown benchmarks/CATALOGUE.md
    python benchmarks/catalogue.py --only SMA RSI        # some classes

Every class of the registry (quernel._registry) that belongs to the standard catalogue is
measured, with TA-Lib's default parameters (the classes' own defaults), so a class added to the
catalogue is measured without touching this file:

- `feed` per element: `quernel.feed(cls(), *inputs)` against TA-Lib's function of the same name
  on the same float64 arrays, timed side by side; the ratio is the median of the per-repeat
  ratios (below 1: quernel is faster). Targets: at most 1.3 (issues 13 and 14), and 1.2 for a
  class whose update costs constant time (issue 17).
- `next` per call, for the classes with a single input: a loop of `obj.next(x)` against the floor,
  the same loop calling `math.fabs(x)`; target at most 1.5.

The whole table is measured `--rounds` times, one round after the other, and every figure is the
median of its rounds: a class whose repeats all fell into a burst of another tenant's work on a
shared machine is measured again minutes later, instead of being reported as that burst.

Times are the processor time of the process (benchmarks/common.py: on a shared machine the
wall clock also counts the waits for a processor). Needs numpy and TA-Lib
(benchmarks/requirements.txt); without TA-Lib the feed ratio is left out.
"""

from __future__ import annotations

import argparse
import inspect
import math
import os
import statistics
import sys
from typing import Any, Dict, List, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402

import quernel  # noqa: E402
from quernel import _registry  # noqa: E402

from common import alternate, machine, markdown_table, ohlcv, write_markdown  # noqa: E402

try:
    import talib
except ImportError:  # pragma: no cover - optional peer
    talib = None

FEED_TARGET = 1.3
NEXT_TARGET = 1.5


def series_for(inputs, bars: Dict[str, np.ndarray]) -> List[np.ndarray]:
    """The arrays for a class's inputs: TA-Lib's names (real is the close; real0 and real1 the
    close and the open, for the classes of two series)."""
    alias = {"real": "close", "real0": "close", "real1": "open", "periods": "volume"}
    return [bars[alias.get(name, name)] for name in inputs]


def defaults(cls) -> Dict[str, Any]:
    return {name: p.default for name, p in inspect.signature(cls).parameters.items()}


def measure(info, bars, floor_inputs, repeats: int) -> Dict[str, Any]:
    cls = info.cls
    params = defaults(cls)
    arrays = series_for(info.inputs, bars)
    n = len(arrays[0])
    row: Dict[str, Any] = {"name": info.name, "params": params}

    def ours():
        quernel.feed(cls(**params), *arrays)

    cases = [ours]
    ta = getattr(talib, info.name, None) if talib is not None else None
    if ta is not None:
        cases.append(lambda: ta(*arrays, **params))
    results = alternate(cases, repeats)
    row["feed"] = results[0].cpu / n * 1e9
    if ta is not None:
        row["talib"] = results[1].cpu / n * 1e9
        row["feed_ratio"] = 1.0 / results[1].cpu_ratio  # ours over TA-Lib's, per repeat

    if len(info.inputs) == 1:
        fabs = math.fabs

        def floor():
            for x in floor_inputs:
                fabs(x)

        obj = cls(**params)
        step = obj.next

        def loop():
            for x in floor_inputs:
                step(x)

        floor_t, loop_t = alternate([floor, loop], repeats)
        row["next"] = loop_t.cpu / len(floor_inputs) * 1e9
        row["floor"] = floor_t.cpu / len(floor_inputs) * 1e9
        row["next_ratio"] = loop_t.cpu_ratio
    return row


def combine(rounds: List[Dict[str, Any]]) -> Dict[str, Any]:
    """One class's rounds as one row: each figure the median of its rounds."""
    row = dict(rounds[0])
    for key, value in rounds[0].items():
        if isinstance(value, float):
            row[key] = statistics.median(r[key] for r in rounds)
    return row


def render(rows: List[Dict[str, Any]], n: int, calls: int, repeats: int, rounds: int) -> str:
    out = [f"Machine: {machine()}",
           f"numpy {np.__version__}, TA-Lib {getattr(talib, '__version__', 'absent')}; "
           f"feed over {n:,} rows, next over {calls:,} calls; each figure the median of "
           f"{rounds} rounds over the whole table, a round's the median of {repeats} repeats, "
           "cases alternated; processor time of the process (the machine is shared: it leaves "
           "out the waits for a processor).", ""]
    head = ["class (defaults)", "feed ns/row", "TA-Lib ns/row", "feed / TA-Lib",
            "next ns/call", "next / floor"]
    body = []
    for r in rows:
        args = ", ".join(f"{k}={v}" for k, v in r["params"].items())

        def fmt(key, digits=2, target=None):
            if key not in r:
                return ""
            text = f"{r[key]:.{digits}f}"
            if target is not None and r[key] > target:
                text += " (over)"
            return text

        body.append([f"`{r['name']}({args})`", fmt("feed"), fmt("talib"),
                     fmt("feed_ratio", target=FEED_TARGET), fmt("next", 1),
                     fmt("next_ratio", target=NEXT_TARGET)])
    out.append(markdown_table(head, body))
    floor = [r["floor"] for r in rows if "floor" in r]
    if floor:
        out.append("")
        out.append(f"Floor (`math.fabs(x)` in the same loop): {sorted(floor)[len(floor) // 2]:.1f} "
                   "ns per call (median over the classes' runs). Targets: feed / TA-Lib at most "
                   f"{FEED_TARGET}, next / floor at most {NEXT_TARGET}; '(over)' marks a miss.")
    return "\n".join(out)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--n", type=int, default=200_000, help="rows per feed")
    parser.add_argument("--calls", type=int, default=20_000, help="calls per loop of next")
    parser.add_argument("--repeats", type=int, default=11)
    parser.add_argument("--rounds", type=int, default=3,
                        help="passes over the whole table (each figure: the median of its rounds)")
    parser.add_argument("--only", nargs="*", help="class names to measure")
    parser.add_argument("--markdown", help="also write the table to this file")
    args = parser.parse_args(argv)

    bars = {k: np.asarray(v) for k, v in ohlcv(args.n).items()}
    floor_inputs = bars["close"][: args.calls].tolist()
    chosen = [info for info in _registry.CLASSES
              if info.standard and (not args.only or info.name in args.only)]
    rounds: List[List[Dict[str, Any]]] = [[] for _ in chosen]
    for r in range(args.rounds):
        for k, info in enumerate(chosen):
            rounds[k].append(measure(info, bars, floor_inputs, args.repeats))
        print(f"  round {r + 1} of {args.rounds} done", file=sys.stderr)
    rows = [combine(measured) for measured in rounds]
    text = render(rows, args.n, args.calls, args.repeats, args.rounds)
    print(text)
    if args.markdown:
        write_markdown(args.markdown, "The standard catalogue against TA-Lib", "catalogue.py", text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
