"""Indicators per symbol from a live stream of bars, in Spark Structured Streaming.

    pip install "quernel[spark]"          # Spark needs a Java runtime, 17 or later
    python examples/spark_stream.py bars/ indicators/ checkpoint/ --demo 3 --once

Bars arrive as Parquet files (symbol, time, open, high, low, close, volume) dropped into
`bars/`; each symbol's indicators are computed as its bars come in, with the symbol's state kept
in Spark's state store, and the results are appended as Parquet files to `indicators/`. Stop
the job at any time and start it again with the same `checkpoint/`: it carries on where it
stopped, every bar's results written once. `--demo N` first drops N files of made-up bars into
`bars/`; `--once` stops when the files there now are done, instead of waiting for more.
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import time
from typing import Any, Dict, List, Optional

import quernel.spark
import quernel.ta as ta

SCHEMA = ("symbol string, time long, open double, high double, low double, close double, "
          "volume double")


def indicators() -> Dict[str, Any]:
    return {"sma20": ta.SMA(20), "rsi14": ta.RSI(14), "atr14": ta.ATR(14),
            "macd": ta.MACD(12, 26, 9)}


def start(spark: Any, bars: str, out: str, checkpoint: str,
          panel: Optional[Dict[str, Any]] = None, once: bool = False) -> Any:
    """Starts the streaming query: bars from `bars`, results into `out`."""
    stream = spark.readStream.schema(SCHEMA).option("maxFilesPerTrigger", 1).parquet(bars)
    results = quernel.spark.apply(stream, panel or indicators(), by="symbol", order_by="time",
                                  keep=["close"])
    writer = (results.writeStream.format("parquet").outputMode("append")
              .option("checkpointLocation", checkpoint))
    if once:
        writer = writer.trigger(availableNow=True)
    return writer.start(out)


def write_demo_bars(folder: str, files: int, symbols: int = 5, rows: int = 200) -> None:
    """Made-up bars, `rows` per file for each symbol, in files of consecutive times. Spark's
    file source takes files in the order of their modification times."""
    import pandas

    os.makedirs(folder, exist_ok=True)
    rng = random.Random(1)
    level = {f"SYM{k}": 100.0 * (k + 1) for k in range(symbols)}
    known = len(os.listdir(folder))
    for f in range(known, known + files):
        table: Dict[str, List[Any]] = {c: [] for c in SCHEMA.replace(",", "").split()[::2]}
        for step in range(f * rows, (f + 1) * rows):
            for symbol in level:
                close = level[symbol] = level[symbol] * (1 + rng.gauss(0, 0.01))
                spread = abs(rng.gauss(0, 0.005)) * close
                for column, value in zip(table, (symbol, step, close, close + spread,
                                                 close - spread, close, 1000.0)):
                    table[column].append(value)
        path = os.path.join(folder, f"bars-{f:05d}.parquet")
        pandas.DataFrame(table).to_parquet(path, index=False)
        os.utime(path, (time.time() - 60 + f, time.time() - 60 + f))


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="Indicators per symbol from a stream of bars.")
    parser.add_argument("bars")
    parser.add_argument("out")
    parser.add_argument("checkpoint")
    parser.add_argument("--demo", type=int, default=0, metavar="N",
                        help="first drop N files of made-up bars into the bars folder")
    parser.add_argument("--once", action="store_true",
                        help="stop when the files there now are done")
    args = parser.parse_args(argv)
    if args.demo:
        write_demo_bars(args.bars, args.demo)

    from pyspark.sql import SparkSession

    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)  # Spark's Python workers: this one
    spark = SparkSession.builder.master("local[2]").appName("quernel-stream").getOrCreate()
    query = start(spark, args.bars, args.out, args.checkpoint, once=args.once)
    query.awaitTermination()
    written = spark.read.parquet(args.out)
    print(f"{written.count()} rows of results in {args.out}; the last bar of each symbol:")
    last = written.groupBy("symbol").agg({"time": "max"}).withColumnRenamed("max(time)", "time")
    written.join(last, ["symbol", "time"]).orderBy("symbol").show()
    return 0


if __name__ == "__main__":
    sys.exit(main())
