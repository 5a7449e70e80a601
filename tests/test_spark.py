"""quernel.spark: a stateful per-symbol operator in Spark Structured Streaming, local[2]: bit for
bit one process's Panel, and a query restarted from its checkpoint repeats and loses nothing."""

import os
import shutil
import sys
import time

import pytest

pandas = pytest.importorskip("pandas")
pytest.importorskip("pyarrow")
pytest.importorskip("pyspark")

import quernel.spark as qs  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from spark_stream import start  # noqa: E402
from cluster_cases import assert_same, indicators, one_process, rows  # noqa: E402
from quernel.panel import Panel  # noqa: E402

# PySpark warns that its support of pandas 3 is not complete, and its own conversions use a
# pandas keyword that pandas 3 deprecates; the tests check what the operator needs of it.
pytestmark = [pytest.mark.filterwarnings("ignore:The copy keyword is deprecated"),
              pytest.mark.filterwarnings("ignore:PySpark does not yet fully support pandas")]

DATA = rows("spark", 1500, symbols=17)
NOW = time.time() - 3600


def java_missing():
    if os.environ.get("JAVA_HOME") and os.path.exists(os.path.join(os.environ["JAVA_HOME"],
                                                                   "bin", "java")):
        return False
    return shutil.which("java") is None


@pytest.fixture(scope="module")
def spark(tmp_path_factory):
    if java_missing():
        pytest.skip("Spark needs a Java runtime (17 or later) and none was found")
    from pyspark.sql import SparkSession

    os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)  # the workers run this Python
    session = (SparkSession.builder.master("local[2]").appName("quernel-tests")
               .config("spark.sql.shuffle.partitions", "2")
               .config("spark.default.parallelism", "2")
               .config("spark.ui.enabled", "false")
               .config("spark.driver.host", "127.0.0.1")
               .config("spark.driver.bindAddress", "127.0.0.1")
               .config("spark.sql.warehouse.dir", str(tmp_path_factory.mktemp("warehouse")))
               .config("spark.sql.streaming.stateStore.maintenanceInterval", "600s")
               .getOrCreate())
    session.sparkContext.setLogLevel("ERROR")
    yield session
    session.stop()


def write_files(folder, data, cuts, start=0):
    """The rows as Parquet files of consecutive times. Spark's file source takes new files in
    the order of their modification times, so each is given a later one than the last."""
    frame = pandas.DataFrame(data).rename(columns={"t": "time"})
    bounds = [0, *cuts, len(frame)]
    for k, (a, b) in enumerate(zip(bounds, bounds[1:])):
        path = os.path.join(folder, f"bars-{start + k:03d}.parquet")
        frame.iloc[a:b].to_parquet(path, index=False)
        os.utime(path, (NOW + start + k, NOW + start + k))


def run_once(spark, source, sink, checkpoint, specs):
    """The example job, until the files there now are done."""
    query = start(spark, source, sink, checkpoint, specs, once=True)
    query.awaitTermination()
    assert query.exception() is None


def test_stream_restarted_from_its_checkpoint(spark, tmp_path):
    specs = indicators()
    want, _ = one_process(specs, DATA)
    source, sink, checkpoint = (str(tmp_path / name) for name in ("in", "out", "checkpoint"))
    os.makedirs(source)
    # The first run sees three files; the query stops; the last batch's commit is then lost, as
    # when the driver dies after the batch wrote its output and state but before it recorded
    # the commit. The second run redoes that batch, and goes on with the files added since.
    write_files(source, {c: v[:900] for c, v in DATA.items()}, [300, 650])
    run_once(spark, source, sink, checkpoint, specs)
    commits = sorted(os.listdir(os.path.join(checkpoint, "commits")), key=lambda n: (len(n), n))
    assert [n for n in commits if not n.startswith(".")] == ["0", "1", "2"]
    for name in ("2", ".2.crc"):
        path = os.path.join(checkpoint, "commits", name)
        if os.path.exists(path):
            os.remove(path)
    write_files(source, {c: v[900:] for c, v in DATA.items()}, [250], start=3)
    run_once(spark, source, sink, checkpoint, specs)

    got = spark.read.parquet(sink).toPandas()
    assert len(got) == len(DATA["t"]), "rows repeated or lost"
    got = got.sort_values("time", ignore_index=True)
    assert got["time"].tolist() == DATA["t"] and got["symbol"].tolist() == DATA["symbol"]
    # Every value bit for bit; a NaN arrives as null (PySpark's pandas conversion), nowhere else.
    assert_same({c: got[c].tolist() for c in want}, want)
    nulls = spark.read.parquet(sink).selectExpr(
        *(f"count_if(isnull({c}))" for c in want)).first()
    assert list(nulls) == [sum(v != v for v in want[c]) for c in want]
    assert_same({"close": got["close"].tolist()}, {"close": DATA["close"]})


class State:
    """Spark's GroupState, as far as the operator uses it."""

    def __init__(self, value=None):
        self.value = value

    @property
    def exists(self):
        return self.value is not None

    @property
    def get(self):
        return self.value

    def update(self, value):
        self.value = value


def test_updater_orders_each_batch_and_carries_the_state():
    """The operator alone, as Spark calls it: a symbol's micro-batches in pieces and out of
    order, the state handed from one batch to the next as the state store holds it."""
    specs = indicators()
    data = {c: v[:600] for c, v in DATA.items()}
    want, _ = one_process(specs, data)
    frame = pandas.DataFrame(data)
    update = qs.updater(specs, by="symbol", order_by="t")
    got = []
    for symbol, rows_of in frame.groupby("symbol", sort=False):
        state = State()
        for batch in (rows_of.iloc[:7], rows_of.iloc[7:40], rows_of.iloc[40:]):
            shuffled = batch.sample(frac=1.0, random_state=len(batch))
            pieces = [shuffled.iloc[:5], shuffled.iloc[5:5], shuffled.iloc[5:]]
            got += list(update((symbol,), iter(pieces), state))
            state = State(tuple(bytearray(v) for v in state.value))  # as the store hands it
    out = pandas.concat(got).sort_values("t", ignore_index=True)
    assert list(out.columns) == ["symbol", "t", *want]
    assert out["cross"].dtype == "int8"
    assert_same({c: out[c].tolist() for c in want}, want)
    assert list(update(("S0",), iter([]), State())) == []


def test_schemas():
    from pyspark.sql.types import (BinaryType, ByteType, DoubleType, LongType, StringType,
                                   StructField, StructType)

    schema = StructType([StructField("symbol", StringType()), StructField("t", LongType()),
                         *(StructField(c, DoubleType()) for c in ("open", "high", "low",
                                                                  "close", "volume"))])
    out = qs.output_schema(schema, indicators(), by="symbol", order_by="t", keep=["volume"])
    assert out.fieldNames() == ["symbol", "t", "volume", *Panel(indicators()).columns]
    assert out["cross"].dataType == ByteType() and out["sma"].dataType == DoubleType()
    assert qs.state_schema().fields[0].dataType == BinaryType()
    with pytest.raises(ValueError, match="no columns 'time', 'open'"):
        qs.output_schema(StructType(schema.fields[:1] + schema.fields[3:]), indicators())
    with pytest.raises(ValueError, match="clash with results: sma"):
        qs.output_schema(StructType(schema.fields + [StructField("sma", DoubleType())]),
                         indicators(), order_by="t", keep=["sma"])
