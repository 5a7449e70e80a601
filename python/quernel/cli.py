"""The `quernel` command (also `python -m quernel`).

    quernel [demo] [--plot FILE | --no-plot]
    quernel --version
    quernel compute --csv FILE --indicator sma:20 [--indicator bbands:20,2,2 ...] [--by symbol]
                    [--output FILE]
"""

from __future__ import annotations

import argparse
import importlib.util
import sys
from typing import List, Optional, TextIO

from . import __version__
from . import compute_files as compute_module
from . import demo, indicators
from ._files import atomic_write

DEFAULT_CHART = "quernel-demo.png"


def has_matplotlib() -> bool:
    return importlib.util.find_spec("matplotlib") is not None


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog="quernel",
        description="Streaming technical-analysis indicators: the demo, or indicators over a "
                    "CSV file.")
    top.add_argument("--version", action="version", version=f"quernel {__version__}")
    commands = top.add_subparsers(dest="command")

    show = commands.add_parser(
        "demo", help="run the demo on the bundled sample bars (the default)",
        description="Stream the bundled sample bars through every indicator and both "
                    "strategies and print a table. With matplotlib installed (the plot extra) "
                    f"it also writes a chart, by default to {DEFAULT_CHART}.")
    chart = show.add_mutually_exclusive_group()
    chart.add_argument("--plot", metavar="FILE", help="write the chart (PNG) to FILE")
    chart.add_argument("--no-plot", action="store_true", help="do not draw the chart")

    run = commands.add_parser(
        "compute", help="indicators over a CSV or Parquet file of prices or OHLCV bars",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Read a file of prices (one per row) or OHLCV bars, CSV with or without a "
                    "header row, or Parquet (.parquet, .pq; needs pyarrow), and write every "
                    "column that is not a price (dates, times, symbols...), the close and one "
                    "column per result, as CSV, or as Parquet for an output named .parquet. "
                    "Rows are grouped by symbol when a column is named symbol or ticker (any "
                    "case), or by the column --by names: each symbol has its own indicators.",
        epilog="indicators (parameters in the order of the class's constructor):\n"
               + indicators.describe()
               + "\n\nsharpe is fed the per-row returns of the close, per symbol (a symbol's "
                 "first row is empty); tr and atr need high and low columns. A result with "
                 "several values gives a column per value, named <name>_<value>.")
    run.add_argument("--csv", "--input", dest="input", required=True, metavar="FILE",
                     help="the input file: CSV, or Parquet (.parquet, .pq)")
    run.add_argument("--indicator", "-i", action="append", required=True, metavar="NAME:PARAMS",
                     help="an indicator such as sma:20, rsi:14, macd:26,12,9, bbands:20,2,2, "
                          "ta.rsi:14 (repeatable)")
    run.add_argument("--output", "-o", metavar="FILE",
                     help="the output file, CSV or Parquet by its extension (default: CSV on "
                          "stdout)")
    run.add_argument("--by", metavar="COLUMN",
                     help="the column of symbols to group the rows by (default: a column named "
                          "symbol or ticker, if there is one)")
    run.add_argument("--warmup", choices=("keep", "nan"), default="keep",
                     help="nan: leave each symbol's values empty (nan, HOLD) until the "
                          "indicator has seen its warm-up count of rows (default: keep)")
    progress = run.add_mutually_exclusive_group()
    progress.add_argument("--progress", dest="progress", action="store_true", default=None,
                          help="show a progress line on stderr (default: for large files on "
                               "a terminal)")
    progress.add_argument("--no-progress", dest="progress", action="store_false")
    return top


def main(argv: Optional[List[str]] = None, out: TextIO = sys.stdout,
         err: TextIO = sys.stderr) -> int:
    args_list = list(sys.argv[1:] if argv is None else argv)
    if not args_list or args_list[0] not in ("demo", "compute", "-h", "--help", "--version"):
        args_list.insert(0, "demo")
    args = parser().parse_args(args_list)
    if args.command == "compute":
        return run_compute(args, out, err)
    plot: Optional[str] = args.plot
    if plot is None and not args.no_plot and has_matplotlib():
        plot = DEFAULT_CHART
    code = demo.main(plot, out)
    if plot is None and not args.no_plot:
        print("\n(install matplotlib, e.g. pip install 'quernel[plot]', for a chart)", file=out)
    return code


def run_compute(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    try:
        chosen = [indicators.parse(text) for text in args.indicator]
    except indicators.IndicatorError as error:
        print(f"quernel compute: error: {error}", file=err)
        return 2
    options = dict(progress=args.progress, stderr=err, by=args.by, warmup=args.warmup)
    try:
        if args.output and compute_module.is_parquet(args.output):
            with atomic_write(args.output, "wb") as binary:
                rows = compute_module.compute(args.input, chosen, binary, parquet=True, **options)
            print(f"quernel compute: {rows:,} rows written to {args.output}", file=err)
        elif args.output:
            # The output replaces the file only once the whole run has succeeded: a failed run
            # leaves an existing file as it was, and --csv f.csv -o f.csv reads f.csv whole.
            with atomic_write(args.output, newline="", encoding="utf-8") as target:
                rows = compute_module.compute(args.input, chosen, target, **options)
            print(f"quernel compute: {rows:,} rows written to {args.output}", file=err)
        else:
            compute_module.compute(args.input, chosen, out, **options)
    except compute_module.InputError as error:
        print(f"quernel compute: error: {error}", file=err)
        return 2
    except BrokenPipeError:
        # The reader went away (quernel compute ... | head): stop quietly, as other tools do.
        try:
            import os

            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, ValueError):
            pass
        return 141
    except OSError as error:
        print(f"quernel compute: error: {error}", file=err)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
