"""Cluster benchmarks: quernel.dask against one process, and rows per second through the Spark
stateful operator (quernel.spark).

    python benchmarks/cluster.py --dask                  # 2000 symbols x 2500 rows, 8 files
    python benchmarks/cluster.py --spark
    python benchmarks/cluster.py --dask --spark --markdown benchmarks/CLUSTER.md

Needs pandas, pyarrow, dask[distributed] and pyspark (benchmarks/requirements-cluster.txt).

The data: every symbol has a bar at every time step, rows in time order, written as Parquet
files of consecutive time ranges (as history partitioned by date is), the symbol a string.

Dask: the same job both ways, read the files, compute the indicators, write the results as
Parquet: in one process (pandas and one `quernel.Panel.feed` over all rows, the way a single
process runs a table through quernel) and with `quernel.dask.compute` on a LocalCluster of
two single-threaded worker processes (started before timing, as a running cluster is).
Median of the repeats, run alternately. The state carried between time partitions is the
bytes each shard hands on: its size is reported per shard and per symbol.

Spark: the rows go through `quernel.spark`'s stateful operator in local mode (local[2]) from
a file source, one file per micro-batch, into a Parquet sink. The time spent inside quernel
(restoring, feeding and snapshotting each symbol's panel) is summed in the Python workers and
set against the query's wall time.
"""

import argparse
import os
import platform
import shutil
import statistics
import sys
import tempfile
import time

import numpy
import pandas

import quernel  # noqa: E402
import quernel.ta as ta  # noqa: E402


def indicators():
    return {"sma": ta.SMA(20), "rsi": ta.RSI(14), "atr": ta.ATR(14), "macd": ta.MACD(12, 26, 9)}


def write_data(folder, symbols, steps, files, seed=7):
    """Bars of `symbols` symbols at `steps` time steps, in `files` Parquet files of
    consecutive time steps. Returns the paths in time order."""
    rng = numpy.random.default_rng(seed)
    names = numpy.array([f"SYM{k:05d}" for k in range(symbols)], dtype=object)
    paths = []
    bounds = numpy.linspace(0, steps, files + 1).astype(int)
    level = rng.uniform(10, 500, symbols)
    for f, (a, b) in enumerate(zip(bounds, bounds[1:])):
        n = (b - a) * symbols
        walk = numpy.cumsum(rng.normal(0, 0.01, (b - a, symbols)), axis=0)
        close = (level * numpy.exp(walk)).reshape(-1)
        level = close[-symbols:].copy()
        spread = numpy.abs(rng.normal(0, 0.004, n)) * close
        frame = pandas.DataFrame({
            "time": numpy.repeat(numpy.arange(a, b, dtype=numpy.int64), symbols),
            "symbol": numpy.tile(names, b - a),
            "close": close, "high": close + spread, "low": close - spread,
        })
        path = os.path.join(folder, f"part-{f:03d}.parquet")
        frame.to_parquet(path, index=False)
        paths.append(path)
    return paths


# ---------------------------------------------------------------------------------------------
# Dask


def one_process(frame):
    """In one process: one Panel fed every row, the results as a pandas DataFrame."""
    panel = quernel.Panel(indicators())
    out = panel.feed(symbol=frame["symbol"], **{c: frame[c] for c in panel.inputs})
    return pandas.DataFrame(out, index=frame.index)


def one_process_files(paths, out_path):
    frame = pandas.concat([pandas.read_parquet(p) for p in paths], ignore_index=True)
    one_process(frame).to_parquet(out_path)


def on_dask(bars, shards):
    import quernel.dask

    return quernel.dask.compute(bars, indicators(), by="symbol", shards=shards)


def on_dask_files(paths, out_dir, shards):
    import dask.dataframe as dd

    on_dask(dd.read_parquet(paths), shards).to_parquet(out_dir, write_index=True)


def state_sizes(paths, shards):
    """The bytes each shard hands on after each partition, computed in this process."""
    import quernel.dask as qd

    states = [quernel.Panel(indicators()).to_bytes()] * shards
    inputs = quernel.Panel(indicators()).inputs
    sizes, symbols = [], []
    for path in paths:
        pieces = qd._split(pandas.read_parquet(path), "symbol", inputs, (), shards)
        for s in range(shards):
            _, states[s] = qd._step(pieces[s], states[s], ("sizes", s), True)
            sizes.append(len(states[s]))
            symbols.append(len(quernel.Panel.from_bytes(states[s])))
    return sizes, symbols


def alternate(runs, repeats):
    """Runs each (label, function) in turn, `repeats` times: the seconds of every run."""
    times = {label: [] for label, _ in runs}
    for _ in range(repeats):
        for label, run in runs:
            t0 = time.perf_counter()
            run()
            times[label].append(time.perf_counter() - t0)
    return times


def bench_dask(paths, repeats, shards):
    import dask.dataframe as dd
    import distributed

    work = tempfile.mkdtemp(prefix="quernel-bench-")
    frame = pandas.concat([pandas.read_parquet(p) for p in paths], ignore_index=True)
    rows = len(frame)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1") as cluster, \
            distributed.Client(cluster) as client:
        bars = client.persist(dd.read_parquet(paths))
        distributed.wait(bars)

        def in_cluster():
            out = client.persist(on_dask(bars, shards))
            distributed.wait(out)
            del out

        def files(label):
            target = os.path.join(work, label)
            if label == "dask":
                on_dask_files(paths, target, shards)
            else:
                one_process_files(paths, target)
            if os.path.isdir(target):
                shutil.rmtree(target, ignore_errors=True)
            else:
                os.remove(target)

        in_cluster()  # the workers import their modules
        memory = alternate([("one process", lambda: one_process(frame)),
                            ("dask", in_cluster)], repeats)
        disk = alternate([("one process", lambda: files("one process")),
                          ("dask", lambda: files("dask"))], repeats)
    shutil.rmtree(work, ignore_errors=True)
    sizes, symbols = state_sizes(paths, shards)
    return rows, memory, disk, sizes, symbols


# ---------------------------------------------------------------------------------------------
# Spark


class Timed:
    """The operator's function, timed: each Python worker adds up the seconds spent inside it
    (restoring, feeding and snapshotting the symbols' panels) in a file of its own."""

    def __init__(self, update, folder):
        self.update, self.folder = update, folder

    def __call__(self, key, frames, state):
        frames = list(frames)  # Spark's reading of the batch stays outside the timing
        t0 = time.perf_counter()
        out = list(self.update(key, iter(frames), state))
        spent = time.perf_counter() - t0
        with open(os.path.join(self.folder, str(os.getpid())), "a") as handle:
            handle.write(f"{spent}\n")
        return iter(out)


def bench_spark(paths, repeats):
    import quernel.spark as qs
    from pyspark.sql import SparkSession
    from pyspark.sql.streaming.state import GroupStateTimeout

    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    spark = (SparkSession.builder.master("local[2]")
             .config("spark.sql.shuffle.partitions", "2")
             .config("spark.ui.enabled", "false")
             .config("spark.driver.host", "127.0.0.1")
             .config("spark.driver.bindAddress", "127.0.0.1")
             .getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    schema = spark.read.parquet(paths[0]).schema
    rows = sum(len(pandas.read_parquet(p, columns=["time"])) for p in paths)
    results = []
    for _ in range(repeats):
        work = tempfile.mkdtemp(prefix="quernel-spark-")
        source, timing = os.path.join(work, "in"), os.path.join(work, "timing")
        os.makedirs(source)
        os.makedirs(timing)
        for k, p in enumerate(paths):
            target = os.path.join(source, os.path.basename(p))
            shutil.copy(p, target)
            os.utime(target, (time.time() - 100 + k, time.time() - 100 + k))
        bars = spark.readStream.schema(schema).option("maxFilesPerTrigger", 1).parquet(source)
        out = bars.groupBy("symbol").applyInPandasWithState(
            Timed(qs.updater(indicators(), by="symbol", order_by="time"), timing),
            qs.output_schema(schema, indicators(), by="symbol", order_by="time"),
            qs.state_schema(), "append", GroupStateTimeout.NoTimeout)
        query = (out.writeStream.format("parquet").trigger(availableNow=True)
                 .option("checkpointLocation", os.path.join(work, "checkpoint"))
                 .start(os.path.join(work, "out")))
        t0 = time.perf_counter()
        query.awaitTermination()
        wall = time.perf_counter() - t0
        inside = 0.0
        for name in os.listdir(timing):
            with open(os.path.join(timing, name)) as handle:
                inside += sum(float(x) for x in handle.read().split())
        written = spark.read.parquet(os.path.join(work, "out")).count()
        assert written == rows, (written, rows)
        results.append((wall, inside))
        shutil.rmtree(work, ignore_errors=True)
    spark.stop()
    return rows, results


# ---------------------------------------------------------------------------------------------


def machine():
    try:
        with open("/proc/cpuinfo") as handle:
            model = next(line.split(":", 1)[1].strip() for line in handle
                         if line.startswith("model name"))
    except (OSError, StopIteration):
        model = platform.processor()
    return (f"{model}, {os.cpu_count()} cores; {platform.python_implementation()} "
            f"{platform.python_version()} on {platform.system()} {platform.machine()}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dask", action="store_true")
    parser.add_argument("--spark", action="store_true")
    parser.add_argument("--symbols", type=int, default=2000)
    parser.add_argument("--rows", type=int, default=2500, help="rows per symbol")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--spark-repeats", type=int, default=1)
    parser.add_argument("--shards", type=int, default=2)
    parser.add_argument("--markdown", help="write the results table to this file")
    args = parser.parse_args(argv)
    if not (args.dask or args.spark):
        args.dask = args.spark = True
    folder = tempfile.mkdtemp(prefix="quernel-data-")
    lines = [f"Machine: {machine()}",
             f"Data: {args.symbols} symbols x {args.rows} rows = {args.symbols * args.rows} rows "
             f"in {args.files} Parquet files of consecutive time steps; indicators "
             f"{', '.join(f'{k}={type(v).__name__}' for k, v in indicators().items())} "
             f"({len(quernel.Panel(indicators()).columns)} result columns).", ""]
    try:
        paths = write_data(folder, args.symbols, args.rows, args.files)
        if args.dask:
            import dask
            import distributed

            rows, memory, disk, sizes, symbols = bench_dask(paths, args.repeats, args.shards)
            per_symbol = [b / n for b, n in zip(sizes, symbols)]
            lines += [
                f"## Dask {dask.__version__} (distributed {distributed.__version__})", "",
                f"LocalCluster of 2 single-threaded worker processes, {args.shards} shards; one "
                "process: one `Panel.feed` over all rows into a pandas DataFrame. Median of "
                f"{args.repeats} runs each, run alternately.", "",
                "| job | one process (s) | Dask (s) | speed-up | Dask rows per second |",
                "|---|---|---|---|---|"]
            for label, times in (("in memory: the rows already loaded, results kept in memory",
                                  memory),
                                 ("from Parquet files to Parquet files", disk)):
                one = statistics.median(times["one process"])
                on = statistics.median(times["dask"])
                lines.append(f"| {label} | {one:.2f} | {on:.2f} | {one / on:.2f} | "
                             f"{rows / on:,.0f} |")
            lines += [
                "", "Every run (seconds): " + "; ".join(
                    f"{job} {label}: {', '.join(f'{t:.2f}' for t in times[label])}"
                    for job, times in (("in memory", memory), ("files", disk))
                    for label in times), "",
                f"State handed on by each shard after each partition ({len(sizes)} hand-overs): "
                f"{min(sizes):,} to {max(sizes):,} bytes (median {statistics.median(sizes):,.0f}), "
                f"for {min(symbols)} to {max(symbols)} symbols: "
                f"{min(per_symbol):.0f} to {max(per_symbol):.0f} bytes per symbol.", ""]
        if args.spark:
            import pyspark

            rows, results = bench_spark(paths, args.spark_repeats)
            wall = statistics.median(w for w, _ in results)
            inside = statistics.median(i for _, i in results)
            lines += [
                f"## Spark {pyspark.__version__}, local[2], applyInPandasWithState", "",
                f"File source, one file per micro-batch ({args.files} batches), Parquet sink, "
                f"checkpointed state; median of {len(results)} run(s).", "",
                "| rows | wall seconds | rows per second | seconds in quernel (both workers) "
                "| quernel's share of the work |", "|---|---|---|---|---|",
                f"| {rows:,} | {wall:.1f} | {rows / wall:,.0f} | {inside:.1f} | "
                f"{inside / (2 * wall):.0%} of two cores' time |", ""]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    text = "\n".join(lines)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as handle:
            handle.write("# Cluster benchmarks\n\nProduced by `python benchmarks/cluster.py "
                         f"{' '.join(argv if argv is not None else sys.argv[1:])}`.\n\n"
                         + text + "\n")


if __name__ == "__main__":
    main()
