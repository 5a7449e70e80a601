"""The two workloads of issue 17, with quernel's paths and the peers side by side in one run.

    python benchmarks/workloads.py                      # prints the tables
    python benchmarks/workloads.py --markdown benchmarks/WORKLOADS.md
    python benchmarks/workloads.py --symbols 200 --bars 500 --repeats 3   # a quick look

1. The live tick loop: ticks over `--symbols` symbols (2000) in random order, each updating that
   symbol's SMA(20), EMA(20) and RSI(14) with `next`. Reported per tick against the floor, the
   same loop calling `math.fabs(x)` three times (target: at most 2.3x the floor).
2. The backtest: `--symbols` x `--bars` (2000 x 2500) closes, five indicators per symbol: SMA(20),
   EMA(20), RSI(14), MACD(12, 26, 9) and the standard deviation over 20. Reported as the total
   time of each path and its ratio to TA-Lib's (one function call per symbol and indicator);
   quernel per object (`feed` per symbol and indicator), quernel wide (`feed_wide` over the whole
   table, one call per indicator), wickra (`batch` per symbol and indicator) and polars (the five
   as expressions over a table of one column per symbol). quernel's rows use _quernel's classes
   with the standard catalogue's RSI (Wilder's, as TA-Lib's: the work is alike), and once more
   with _quernel's RSI, which sums its whole window on every input. Target: the wide path at most
   0.5x TA-Lib's total.
3. Each indicator alone on a table that stays in the caches (256 x 500): the arithmetic of
   feed_wide, per-object feed and TA-Lib without the memory traffic of the large table.

Peers are measured when installed (benchmarks/requirements.txt). Cases are alternated and the
ratios are medians of per-repeat ratios of the process's processor time, with the wall-clock
figures beside them (benchmarks/common.py).
"""

from __future__ import annotations

import argparse
import math
import os
import random
import sys
from typing import Callable, List, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402

import _quernel  # noqa: E402
import quernel  # noqa: E402
import quernel.ta as qta  # noqa: E402

from common import alternate, machine, markdown_table, write_markdown  # noqa: E402


def optional(name):
    try:
        return __import__(name)
    except ImportError:
        return None


talib = optional("talib")
wickra = optional("wickra")
polars = optional("polars")
talipp_indicators = None
try:
    import talipp.indicators as talipp_indicators  # noqa: F811
except ImportError:
    pass


SINGLE = (256, 500)  # symbols and bars of the per-indicator table


def closes(symbols: int, bars: int, seed: int = 17) -> np.ndarray:
    """Geometric random walks, one per symbol: an array of shape (bars, symbols)."""
    rng = np.random.default_rng(seed)
    steps = rng.normal(0.0, 0.01, size=(bars, symbols))
    start = rng.uniform(10.0, 500.0, size=symbols)
    return start * np.exp(np.cumsum(steps, axis=0))


# ---------------------------------------------------------------------------------------------
# 1. The tick loop


def tick_loop(symbols: int, ticks: int, repeats: int) -> List[Tuple[str, float, float]]:
    rng = random.Random(5)
    prices = closes(symbols, max(1, ticks // symbols + 1))
    order = [(rng.randrange(symbols), 0) for _ in range(ticks)]
    counters = [0] * symbols
    stream = []
    for s, _ in order:
        stream.append((s, float(prices[counters[s] % prices.shape[0], s])))
        counters[s] += 1

    fabs = math.fabs

    def floor():
        for i, x in stream:
            fabs(x)
            fabs(x)
            fabs(x)

    def quernel_loop(rsi_class):
        sma = [_quernel.SimpleMovingAverage(20).next for _ in range(symbols)]
        ema = [_quernel.ExponentialMovingAverage(20).next for _ in range(symbols)]
        rsi = [rsi_class().next for _ in range(symbols)]

        def run():
            for i, x in stream:
                sma[i](x)
                ema[i](x)
                rsi[i](x)

        return run

    cases: List[Tuple[str, Callable[[], None]]] = [
        ("floor: three `math.fabs(x)`", floor),
        ("quernel `next`: SMA, EMA, _quernel's RSI", quernel_loop(
            lambda: _quernel.RelativeStrengthIndex(14))),
        ("quernel `next`: SMA, EMA, catalogue RSI", quernel_loop(lambda: qta.RSI(14))),
        ("quernel `next`: catalogue SMA, EMA, RSI", None),
    ]

    def catalogue_loop():
        sma = [qta.SMA(20).next for _ in range(symbols)]
        ema = [qta.EMA(20).next for _ in range(symbols)]
        rsi = [qta.RSI(14).next for _ in range(symbols)]

        def run():
            for i, x in stream:
                sma[i](x)
                ema[i](x)
                rsi[i](x)

        return run

    cases[3] = (cases[3][0], catalogue_loop())
    if wickra is not None:
        sma = [wickra.SMA(20).update for _ in range(symbols)]
        ema = [wickra.EMA(20).update for _ in range(symbols)]
        rsi = [wickra.RSI(14).update for _ in range(symbols)]

        def wickra_loop():
            for i, x in stream:
                sma[i](x)
                ema[i](x)
                rsi[i](x)

        cases.append(("wickra `update`", wickra_loop))
    if talipp_indicators is not None:
        ti = talipp_indicators
        tsma = [ti.SMA(20).add for _ in range(symbols)]
        tema = [ti.EMA(20).add for _ in range(symbols)]
        trsi = [ti.RSI(14).add for _ in range(symbols)]
        short = stream[: max(1, len(stream) // 10)]  # talipp is slow: a tenth, scaled

        def talipp_loop():
            for _ in range(10):
                for i, x in short:
                    tsma[i](x)
                    tema[i](x)
                    trsi[i](x)

        cases.append(("talipp `add`", talipp_loop))
    results = alternate([run for _, run in cases], repeats)
    return [(label, t.cpu / ticks * 1e9, t.cpu_ratio, t.wall / ticks * 1e9, t.wall_ratio)
            for (label, _), t in zip(cases, results)]


# ---------------------------------------------------------------------------------------------
# 2. The backtest


def backtest(symbols: int, bars: int, repeats: int) -> List[Tuple[str, float, float]]:
    table = closes(symbols, bars)  # (bars, symbols), C order: a row is one bar of every symbol
    series = [np.ascontiguousarray(table[:, s]) for s in range(symbols)]  # one per symbol

    def core_templates(rsi):
        return [_quernel.SimpleMovingAverage(20), _quernel.ExponentialMovingAverage(20), rsi,
                _quernel.MovingAverageConvergenceDivergence(26, 12, 9),
                _quernel.StandardDeviation(20)]

    # Every path keeps all its results until the repeat ends, as a backtest that goes on to
    # use them does (results dropped at once would stay in the processor's caches).
    def per_object(rsi_factory):
        def run():
            feed = quernel.feed
            return [feed(obj, col) for col in series for obj in core_templates(rsi_factory())]

        return run

    def wide(rsi_factory):
        def run():
            return [quernel.feed_wide(template, table)
                    for template in core_templates(rsi_factory())]

        return run

    catalogue_rsi = lambda: qta.RSI(14)  # noqa: E731
    core_rsi = lambda: _quernel.RelativeStrengthIndex(14)  # noqa: E731
    cases: List[Tuple[str, Callable[[], None]]] = []
    if talib is not None:
        def talib_run():
            return [(talib.SMA(col, 20), talib.EMA(col, 20), talib.RSI(col, 14),
                     talib.MACD(col, 12, 26, 9), talib.STDDEV(col, 20)) for col in series]

        cases.append(("TA-Lib, per symbol", talib_run))
    cases += [
        ("quernel wide (`feed_wide`), catalogue RSI", wide(catalogue_rsi)),
        ("quernel per object (`feed`), catalogue RSI", per_object(catalogue_rsi)),
        ("quernel wide (`feed_wide`), _quernel's RSI", wide(core_rsi)),
        ("quernel per object (`feed`), _quernel's RSI", per_object(core_rsi)),
    ]
    if wickra is not None:
        def wickra_run():
            return [(wickra.SMA(20).batch(col), wickra.EMA(20).batch(col),
                     wickra.RSI(14).batch(col), wickra.MACD(12, 26, 9).batch(col),
                     wickra.StdDev(20).batch(col)) for col in series]

        cases.append(("wickra, `batch` per symbol", wickra_run))
    if polars is not None:
        pl = polars
        frame = pl.DataFrame(table, schema=[f"s{i}" for i in range(symbols)])

        def polars_run():
            x = pl.all()
            delta = x.diff()
            gain = delta.clip(lower_bound=0.0).ewm_mean(alpha=1 / 14, adjust=False)
            loss = (-delta).clip(lower_bound=0.0).ewm_mean(alpha=1 / 14, adjust=False)
            macd = x.ewm_mean(span=12, adjust=False) - x.ewm_mean(span=26, adjust=False)
            return frame.select(
                x.rolling_mean(20).name.suffix("_sma"),
                x.ewm_mean(span=20, adjust=False).name.suffix("_ema"),
                (gain / (gain + loss) * 100.0).name.suffix("_rsi"),
                macd.name.suffix("_macd"),
                macd.ewm_mean(span=9, adjust=False).name.suffix("_signal"),
                x.rolling_std(20, ddof=0).name.suffix("_std"),
            )

        cases.append(("polars, expressions over the table", polars_run))
    results = alternate([run for _, run in cases], repeats)
    return [(label, t.cpu, t.cpu_ratio, t.wall, t.wall_ratio)
            for (label, _), t in zip(cases, results)]


def per_indicator(symbols: int, bars: int, repeats: int) -> List[Tuple[str, float, float, float]]:
    """Each indicator alone on a table small enough to stay in the processor's caches (the
    arithmetic, not the memory): ns per (symbol, bar) of feed_wide, per-object feed and TA-Lib."""
    table = closes(symbols, bars, seed=23)
    series = [np.ascontiguousarray(table[:, s]) for s in range(symbols)]
    rows = [
        ("SimpleMovingAverage(20)", lambda: _quernel.SimpleMovingAverage(20),
         lambda c: talib.SMA(c, 20)),
        ("ExponentialMovingAverage(20)", lambda: _quernel.ExponentialMovingAverage(20),
         lambda c: talib.EMA(c, 20)),
        ("StandardDeviation(20)", lambda: _quernel.StandardDeviation(20),
         lambda c: talib.STDDEV(c, 20)),
        ("RelativeStrengthIndex(14)", lambda: _quernel.RelativeStrengthIndex(14), None),
        ("MovingAverageConvergenceDivergence(26, 12, 9)",
         lambda: _quernel.MovingAverageConvergenceDivergence(26, 12, 9),
         lambda c: talib.MACD(c, 12, 26, 9)),
        ("ta.SMA(20)", lambda: qta.SMA(20), lambda c: talib.SMA(c, 20)),
        ("ta.EMA(20)", lambda: qta.EMA(20), lambda c: talib.EMA(c, 20)),
        ("ta.RSI(14)", lambda: qta.RSI(14), lambda c: talib.RSI(c, 14)),
    ]
    out = []
    cells = symbols * bars
    for label, make, ta in rows:
        cases = [lambda make=make: quernel.feed_wide(make(), table),
                 lambda make=make: [quernel.feed(make(), c) for c in series]]
        if ta is not None and talib is not None:
            cases.append(lambda ta=ta: [ta(c) for c in series])
        results = alternate(cases, repeats)
        ns = [t.cpu / cells * 1e9 for t in results]
        out.append((label, ns[0], ns[1], ns[2] if len(ns) > 2 else float("nan")))
    return out


# ---------------------------------------------------------------------------------------------


def render(ticks, tick_rows, back_rows, single_rows, args) -> str:
    out = [f"Machine: {machine()}",
           f"numpy {np.__version__}; TA-Lib {getattr(talib, '__version__', 'absent')}, "
           f"wickra {'present' if wickra else 'absent'}, talipp "
           f"{'present' if talipp_indicators else 'absent'}, polars "
           f"{getattr(polars, '__version__', 'absent')}; median of {args.repeats} repeats, "
           "cases alternated.", ""]
    out.append(f"Tick loop: {ticks:,} ticks over {args.symbols} symbols, each tick updating that "
               "symbol's SMA(20), EMA(20) and RSI(14).")
    out.append("")
    out.append(markdown_table(["loop", "ns per tick", "x floor", "wall ns per tick",
                               "x floor (wall)"],
                              [[label, f"{ns:.1f}", f"{ratio:.2f}", f"{wns:.1f}", f"{wratio:.2f}"]
                               for label, ns, ratio, wns, wratio in tick_rows]))
    out.append("")
    cells = args.symbols * args.bars
    out.append(f"Backtest: {args.symbols} symbols x {args.bars} bars, SMA(20), EMA(20), RSI(14), "
               "MACD(12, 26, 9) and the standard deviation over 20 for every symbol.")
    out.append("")
    first = "x TA-Lib" if talib else "x first"
    head = ["path", "total ms", "ns per (symbol, bar)", first, "wall ms", f"{first} (wall)"]
    out.append(markdown_table(head, [[label, f"{s * 1e3:.0f}", f"{s / cells * 1e9:.1f}",
                                      f"{ratio:.2f}", f"{w * 1e3:.0f}", f"{wratio:.2f}"]
                                     for label, s, ratio, w, wratio in back_rows]))
    out.append("")
    out.append("Processor time of the process (the machine is shared: wall-clock time also counts "
               "the waits for a processor, shown alongside); polars runs threads of its own, all "
               "of which are charged.")
    out.append("")
    out.append(f"Each indicator alone, {SINGLE[0]} symbols x {SINGLE[1]} bars (the table stays in "
               "the caches: the arithmetic alone), ns per (symbol, bar):")
    out.append("")
    out.append(markdown_table(
        ["indicator", "feed_wide", "feed per symbol", "TA-Lib per symbol"],
        [[label, f"{w:.2f}", f"{p:.2f}", "" if t != t else f"{t:.2f}"]
         for label, w, p, t in single_rows]))
    return "\n".join(out)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--symbols", type=int, default=2000)
    parser.add_argument("--bars", type=int, default=2500)
    parser.add_argument("--ticks", type=int, default=200_000)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--markdown", help="also write the tables to this file")
    args = parser.parse_args(argv)
    tick_rows = tick_loop(args.symbols, args.ticks, args.repeats)
    print("  tick loop done", file=sys.stderr)
    back_rows = backtest(args.symbols, args.bars, args.repeats)
    print("  backtest done", file=sys.stderr)
    single_rows = per_indicator(*SINGLE, max(args.repeats, 9))
    text = render(args.ticks, tick_rows, back_rows, single_rows, args)
    print(text)
    if args.markdown:
        write_markdown(args.markdown, "The workloads of issue 17", "workloads.py", text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
