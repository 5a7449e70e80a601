"""Many symbols at once: Panel and quernel.compute against their baselines, side by side.

    python benchmarks/panel.py                          # prints the table
    python benchmarks/panel.py --markdown benchmarks/PANEL.md
    python benchmarks/panel.py --quick                  # a smaller table, for a smoke test

Five indicators: SimpleMovingAverage(20), ExponentialMovingAverage(20), RelativeStrengthIndex(14),
MovingAverageConvergenceDivergence(26, 12, 9), StandardDeviation(20). Three comparisons, each a
ratio of medians with the cases alternated in one process (the machine is shared and noisy):

1. a long table (2000 symbols x 2500 rows, rows interleaved by time) through `panel.feed`,
   against `quernel.feed` on the same data pre-grouped into one contiguous array per symbol
   (a fresh object per symbol and indicator; the grouping itself is not timed);
2. one bar of 2000 symbols (one row each) through `panel.feed` of a panel that holds them all,
   against a Python loop calling `next` on the 10,000 objects;
3. `quernel.compute` on a pandas and a polars DataFrame (symbol, date and close columns),
   against `panel.feed` on the same frame's columns; and the same through narwhals, and the
   polars expressions with `.over("symbol")`.

Needs NumPy; pandas, polars and narwhals are measured when installed.
"""

import argparse
import gc
import os
import platform
import statistics
import subprocess
import time

import numpy

import quernel
from quernel import Panel

HERE = os.path.dirname(os.path.abspath(__file__))

FIVE = {
    "sma": lambda: quernel.SimpleMovingAverage(20),
    "ema": lambda: quernel.ExponentialMovingAverage(20),
    "rsi": lambda: quernel.RelativeStrengthIndex(14),
    "macd": lambda: quernel.MovingAverageConvergenceDivergence(26, 12, 9),
    "std": lambda: quernel.StandardDeviation(20),
}


def five():
    return {name: make() for name, make in FIVE.items()}


def long_table(symbols, rows, seed=7):
    """Random walks, one per symbol, interleaved by time: row t * symbols + s is symbol s at
    time t. Returns (codes, names, close) and the close grouped per symbol."""
    rng = numpy.random.default_rng(seed)
    steps = rng.normal(0.0, 0.01, size=(rows, symbols))
    levels = rng.choice([1.07, 35.0, 180.0, 3e4], size=symbols)
    grid = levels * numpy.exp(numpy.cumsum(steps, axis=0))  # rows x symbols
    close = numpy.ascontiguousarray(grid.reshape(-1))
    codes = numpy.tile(numpy.arange(symbols, dtype=numpy.int64), rows)
    names = numpy.array([f"S{k:04d}" for k in range(symbols)], dtype=object)[codes]
    grouped = [numpy.ascontiguousarray(grid[:, s]) for s in range(symbols)]
    return codes, names, close, grouped


def timed(function, inner):
    """Seconds per call of `inner` calls in a row (garbage collection off while timing)."""
    gc.collect()
    gc.disable()
    try:
        if inner > 1:
            function()  # warm: the states and inputs in cache, as in a stream of calls
        start = time.perf_counter()
        for _ in range(inner):
            function()
        return (time.perf_counter() - start) / inner
    finally:
        gc.enable()


def alternate(cases, rounds, inner=1):
    """Runs the cases in turn, `rounds` times; returns each one's median seconds per call."""
    times = {name: [] for name in cases}
    for _ in range(rounds):
        for name, function in cases.items():
            times[name].append(timed(function, inner))
    return {name: statistics.median(values) for name, values in times.items()}


def long_table_case(symbols, rows, rounds):
    codes, names, close, grouped = long_table(symbols, rows)

    def panel_ints():
        Panel(five()).feed(symbol=codes, close=close)

    def panel_strings():
        Panel(five()).feed(symbol=names, close=close)

    def grouped_feed():
        for column in grouped:
            for obj in five().values():
                quernel.feed(obj, column)

    # The same results, first: the panel's columns regrouped per symbol equal feed's.
    out = Panel(five()).feed(symbol=codes, close=close)
    for s in (0, symbols // 2, symbols - 1):
        for name, obj in five().items():
            want = numpy.asarray(quernel.feed(obj, grouped[s]))
            got = out[name] if want.ndim == 1 else numpy.stack(
                [out[f"{name}_{f}"] for f in ("macd", "signal", "histogram")], axis=1)
            assert numpy.array_equal(got[s::symbols].view("u8"), want.view("u8")), (s, name)
    medians = alternate({"grouped": grouped_feed, "ints": panel_ints, "strings": panel_strings},
                        rounds)
    return medians


def bar_case(symbols, rounds):
    codes, names, close, _ = long_table(symbols, 60)
    panel = Panel(five())
    panel.feed(symbol=names, close=close)  # every symbol seen: the bar updates known states
    objects = [five() for _ in range(symbols)]
    for s, row in enumerate(objects):
        for obj in row.values():
            quernel.feed(obj, close[s::symbols])
    bar_names = names[:symbols].tolist()
    bar_close = (close[-symbols:] * 1.001).tolist()
    bar_close_np = numpy.asarray(bar_close)
    bar_names_np = names[:symbols]
    flat = [list(row.values()) for row in objects]

    def loop():
        out = []
        for s in range(symbols):
            x = bar_close[s]
            for obj in flat[s]:
                out.append(obj.next(x))

    def panel_lists():
        panel.feed(symbol=bar_names, close=bar_close)

    def panel_numpy():
        panel.feed(symbol=bar_names_np, close=bar_close_np)

    return alternate({"loop": loop, "lists": panel_lists, "numpy": panel_numpy}, rounds * 3,
                     inner=50)


def compute_case(symbols, rows, rounds):
    codes, names, close, _ = long_table(symbols, rows)
    dates = numpy.repeat(numpy.datetime64("2010-01-01") + numpy.arange(rows), symbols)
    found = {}
    try:
        import pandas

        found["pandas"] = pandas.DataFrame({"symbol": names, "date": dates, "close": close})
    except ImportError:
        pass
    try:
        import polars

        found["polars"] = polars.DataFrame({"symbol": names.tolist(), "date": dates,
                                            "close": close})
    except ImportError:
        pass
    results = {}
    for kind, frame in found.items():
        cases = {
            "panel.feed": lambda: Panel(five()).feed(symbol=frame["symbol"],
                                                     close=frame["close"]),
            "compute": lambda: quernel.compute(frame, five()),
        }
        if kind == "polars":
            import polars

            import quernel.polars as registers  # noqa: F401  (the expression namespace)

            def expressions(frame=frame):
                frame.with_columns(**{name: polars.col("close").quernel.feed(obj).over("symbol")
                                      for name, obj in five().items()})

            cases["expressions .over('symbol')"] = expressions
        try:
            import narwhals

            wrapped = narwhals.from_native(frame, eager_only=True)
            cases["compute via narwhals"] = lambda: quernel.compute(wrapped, five())
        except ImportError:
            pass
        # The ratio asked of these is the tightest (compute is panel.feed plus the adapter):
        # twice the rounds.
        results[kind] = alternate(cases, 2 * rounds)
    return results


def describe_machine():
    try:
        with open("/proc/cpuinfo") as handle:
            model = next(line.split(":", 1)[1].strip() for line in handle
                         if line.startswith("model name"))
    except (OSError, StopIteration):
        model = platform.processor() or platform.machine()
    return (f"{model}, {os.cpu_count()} cores; {platform.python_implementation()} "
            f"{platform.python_version()} on {platform.system()} {platform.machine()}")


def commit():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=HERE,
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="200 symbols x 500 rows")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--markdown", metavar="FILE", help="write the results table to FILE")
    args = parser.parse_args()
    symbols, rows = (200, 500) if args.quick else (2000, 2500)
    rounds = 3 if args.quick else args.rounds
    lines = []

    def row(case, seconds, ratio, target=""):
        lines.append(f"| {case} | {seconds * 1e3:,.2f} | {ratio} | {target} |")
        print(lines[-1], flush=True)

    head = ["| case | ms (median) | ratio | target |", "|---|---|---|---|"]
    print("\n".join(head))
    m = long_table_case(symbols, rows, rounds)
    base = m["grouped"]
    row(f"quernel.feed, pre-grouped: {symbols} symbols x 5 indicators, {rows} rows each",
        base, "1.00")
    row("panel.feed, interleaved rows, integer symbols", m["ints"],
        f"{m['ints'] / base:.2f}x the grouped feed", "at most 1.3x")
    row("panel.feed, interleaved rows, string symbols (NumPy object array)", m["strings"],
        f"{m['strings'] / base:.2f}x the grouped feed", "at most 1.3x")
    b = alternate_bar = bar_case(symbols, rounds)
    row(f"loop of next over {symbols * 5:,} objects: one bar of {symbols} symbols",
        b["loop"], "1.00")
    row("panel.feed of the bar (lists of symbols and prices)", b["lists"],
        f"{b['loop'] / b['lists']:.1f}x faster than the loop", "at least 5x faster")
    row("panel.feed of the bar (NumPy arrays)", b["numpy"],
        f"{b['loop'] / b['numpy']:.1f}x faster than the loop", "at least 5x faster")
    del alternate_bar
    for kind, c in compute_case(symbols, rows, rounds).items():
        feed = c["panel.feed"]
        row(f"{kind}: panel.feed on the frame's symbol and close columns", feed, "1.00")
        row(f"{kind}: quernel.compute(frame, ...) (symbol, date, close in; results appended)",
            c["compute"], f"{c['compute'] / feed:.2f}x panel.feed", "at most 1.2x")
        if "expressions .over('symbol')" in c:
            e = c["expressions .over('symbol')"]
            row(f"{kind}: the five as expressions, pl.col('close').quernel.feed(obj)"
                f".over('symbol')", e, f"{e / feed:.2f}x panel.feed", "")
        if "compute via narwhals" in c:
            row(f"{kind}: quernel.compute on the frame wrapped by narwhals",
                c["compute via narwhals"], f"{c['compute via narwhals'] / feed:.2f}x panel.feed",
                "")
    if args.markdown:
        with open(args.markdown, "w") as handle:
            handle.write("# Panel benchmark results\n\n")
            handle.write(f"Produced by `python benchmarks/panel.py --markdown {args.markdown}` at "
                         f"commit {commit()}.\n\n")
            handle.write(f"Machine: {describe_machine()}\n")
            handle.write(f"{symbols} symbols x {rows} rows; the five indicators: "
                         f"{', '.join(type(o).__name__ for o in five().values())}. Each figure "
                         f"is the median of {rounds} rounds with the cases alternated, each "
                         f"round one call (the bar's: {rounds * 3} rounds "
                         f"of 50 calls in a row after one to warm up; the tables': "
                         f"{2 * rounds} rounds).\n\n")
            handle.write("\n".join(head + lines) + "\n")


if __name__ == "__main__":
    main()
