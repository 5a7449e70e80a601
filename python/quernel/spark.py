"""Indicators per symbol in Spark Structured Streaming, each symbol's state in Spark's state store.

    import quernel.spark
    bars = spark.readStream.schema(schema).parquet("incoming/")
    out = quernel.spark.apply(bars, {"sma": quernel.ta.SMA(20), "atr": quernel.ta.ATR(14)},
                              by="symbol", order_by="time")
    out.writeStream.format("parquet").option("checkpointLocation", "checkpoint/") \\
       .start("indicators/")

`apply` groups the stream by symbol and runs a stateful function with
`applyInPandasWithState` (Spark 3.4 and later): for each symbol in a micro-batch it restores
the symbol's panel state from the state store (`Panel.snapshot_symbol` bytes), feeds the
symbol's new rows in `order_by` order, emits one row of results per input row, and stores the
state back. Since the state lives in the state store, it is checkpointed with the query: a
query restarted from its checkpoint location continues where the last completed micro-batch
left every symbol, and a micro-batch that Spark runs again starts from the same state.

The results are bit for bit what one process gives by feeding the same rows, in the same order,
to one `quernel.Panel`. The parts (`updater`, `output_schema`, `state_schema`) are there for
jobs that call `applyInPandasWithState` themselves.

PySpark (`pip install "quernel[spark]"`) is imported only when this module is used.
"""

from __future__ import annotations

from typing import Any, Iterator, Mapping, Optional, Sequence, Union

from .panel import Panel

__all__ = ["apply", "updater", "output_schema", "state_schema"]


def _panel(indicators: Union[Mapping[str, Any], Panel], warmup: Optional[str]) -> Panel:
    """An empty panel of the given indicators (a Panel's symbols are not taken along)."""
    if isinstance(indicators, Panel):
        from .dask import _empty_like

        return _empty_like(indicators, warmup)
    return Panel(indicators, warmup=warmup or "keep")


def state_schema() -> Any:
    """The state kept per symbol: the bytes of `Panel.snapshot_symbol`."""
    from pyspark.sql.types import BinaryType, StructField, StructType

    return StructType([StructField("quernel_state", BinaryType(), False)])


def output_schema(schema: Any, indicators: Union[Mapping[str, Any], Panel], by: str = "symbol",
                  order_by: str = "time", keep: Sequence[str] = (),
                  warmup: Optional[str] = None) -> Any:
    """The schema of the results: `by`, `order_by` and the `keep` columns as in the input
    `schema`, then a double per result (a byte per signal: BUY 0, SELL 1, HOLD 2). A NaN
    result reaches Spark as null: PySpark turns pandas' NaN into null on the way."""
    from pyspark.sql.types import ByteType, DoubleType, StructField, StructType

    panel = _panel(indicators, warmup)
    names = list(schema.fieldNames())
    wanted = [by, order_by, *panel.inputs, *keep]
    missing = [c for c in dict.fromkeys(wanted) if c not in names]
    if missing:
        raise ValueError(f"the stream has no column{'s' if len(missing) > 1 else ''} "
                         f"{', '.join(map(repr, missing))} (it has {', '.join(map(repr, names))})")
    carried = list(dict.fromkeys([by, order_by, *keep]))
    clash = [c for c in carried if c in panel.columns]
    if clash:
        raise ValueError(f"columns would clash with results: {', '.join(clash)}")
    fields = [schema[c] for c in carried]
    for indicator in panel.indicators.values():
        # PySpark hands a pandas NaN to Spark as null: a value column is nullable.
        signals = indicator.info.signals
        fields += [StructField(c, ByteType() if signals else DoubleType(), not signals)
                   for c in indicator.columns]
    return StructType(fields)


class _Updater:
    """The function given to applyInPandasWithState: one symbol's new rows of a micro-batch,
    fed to its panel restored from the state store, and the state stored back."""

    def __init__(self, panel: Panel, by: str, order_by: str, keep: Sequence[str]) -> None:
        self.empty = panel.to_bytes()
        self.by, self.order_by = by, order_by
        self.carried = list(dict.fromkeys([by, order_by, *keep]))
        self.inputs = panel.inputs
        self.signals = [c for i in panel.indicators.values() if i.info.signals for c in i.columns]

    def __call__(self, key: Any, frames: Iterator[Any], state: Any) -> Iterator[Any]:
        import pandas

        batch = [frame for frame in frames if len(frame)]
        if not batch:
            return
        rows = pandas.concat(batch, ignore_index=True) if len(batch) > 1 else batch[0]
        if not rows[self.order_by].is_monotonic_increasing:
            rows = rows.sort_values(self.order_by, kind="stable", ignore_index=True)
        (symbol,) = key
        panel = Panel.from_bytes(self.empty)
        if state.exists:
            (data,) = state.get
            panel.restore_symbol(symbol, bytes(data))
        out = panel.feed(symbol=rows[self.by], **{c: rows[c] for c in self.inputs})
        state.update((panel.snapshot_symbol(symbol),))
        columns = {c: rows[c].to_numpy() for c in self.carried}
        for column, values in out.items():
            columns[column] = values.astype("int8") if column in self.signals else values
        yield pandas.DataFrame(columns, copy=False)


def updater(indicators: Union[Mapping[str, Any], Panel], by: str = "symbol",
            order_by: str = "time", keep: Sequence[str] = (),
            warmup: Optional[str] = None) -> Any:
    """The function for `applyInPandasWithState` (grouped by `by`), with `output_schema` and
    `state_schema`, the output mode "append" and no timeout."""
    return _Updater(_panel(indicators, warmup), by, order_by, keep)


def apply(df: Any, indicators: Union[Mapping[str, Any], Panel], by: str = "symbol",
          order_by: str = "time", *, keep: Sequence[str] = (),
          warmup: Optional[str] = None) -> Any:
    """The indicators of every row of the streaming DataFrame `df`, per symbol (`by`), each
    symbol's rows of a micro-batch in `order_by` order, micro-batches in the order Spark runs
    them. Returns a streaming DataFrame: `by`, `order_by`, the `keep` columns and the results
    (see `output_schema`), one row per input row, in "append" mode.

    `indicators` is a `Panel`'s mapping (see `quernel.Panel`) or a Panel (its indicators as
    given to it; symbols start fresh). `warmup` is the warm-up mode ("keep" or "nan")."""
    from pyspark.sql.streaming.state import GroupStateTimeout

    schema = output_schema(df.schema, indicators, by, order_by, keep, warmup)
    return df.groupBy(by).applyInPandasWithState(
        updater(indicators, by, order_by, keep, warmup), schema, state_schema(), "append",
        GroupStateTimeout.NoTimeout)
