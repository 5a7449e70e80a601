"""polars for quernel: the table adapter of `quernel.compute`, the `DataFrame.quernel`
namespace and the `Expr.quernel` expression namespace. Importing this module imports polars and
registers both; `quernel.compute` imports it the first time it is given a polars DataFrame.

    import quernel.polars  # noqa: F401  (registers the namespaces)
    prices.with_columns(
        sma=pl.col("close").quernel.SMA(20).over("symbol"),
        rsi=pl.col("close").quernel.RSI(14).over("symbol"),
        atr=pl.col("high").quernel.ATR("low", "close", timeperiod=14).over("symbol"),
    )

An indicator expression works on the values polars hands it: the whole column, or with
`.over("symbol")` (or in `group_by(...).agg(...)`) one group at a time, in the rows' order.
Each call starts a fresh copy of the indicator, so every group's values are bit for bit what a
loop of `next` over that symbol's rows gives, and evaluating an expression twice gives the same
values twice.
"""

from __future__ import annotations

from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Union

import polars

from . import tables
from ._registry import CLASSES, ClassInfo, info as class_info
from .panel import Panel


class Adapter(tables.Adapter):
    """A polars DataFrame: the result keeps its columns and appends the results."""

    def __init__(self, data: Any) -> None:
        if isinstance(data, polars.LazyFrame):
            raise TypeError("compute takes a polars DataFrame, not a LazyFrame: collect() it, "
                            "or use the expressions (pl.col('close').quernel.SMA(20)"
                            ".over('symbol'))")
        if not isinstance(data, polars.DataFrame):
            raise TypeError(f"compute takes a polars DataFrame, not a {type(data).__name__} "
                            f"(quernel.feed takes a Series)")
        super().__init__(data)

    def columns(self) -> List[Any]:
        return list(self.data.columns)

    def column(self, name: Any) -> Any:
        return self.data.get_column(name)

    def rows(self) -> int:
        return int(self.data.height)

    def attach(self, results: Dict[str, Any]) -> Any:
        return self.data.with_columns([polars.Series(name, values)
                                       for name, values in results.items()])


@polars.api.register_dataframe_namespace("quernel")
class QuernelFrame:
    """`df.quernel.compute(indicators, by="symbol", warmup="keep", inputs=None)`: the same as
    `quernel.compute(df, ...)`."""

    def __init__(self, frame: polars.DataFrame) -> None:
        self._frame = frame

    def compute(self, indicators: Mapping[str, Any], by: Optional[str] = "symbol",
                warmup: str = "keep", inputs: Optional[Mapping[str, str]] = None) -> Any:
        return tables.compute(self._frame, indicators, by=by, warmup=warmup, inputs=inputs)


IntoExpr = Union[str, "polars.Expr"]


def _dtype(info: ClassInfo) -> Any:
    kind = polars.UInt8 if info.signals else polars.Float64
    if info.width == 1:
        return kind
    return polars.Struct({field: kind for field in info.outputs})


def _runner(prototype: Any, info: ClassInfo, warmup: str) -> Callable[[Any], Any]:
    """The function polars calls with a column (or a struct of the input columns), once per
    group under .over() or group_by: a fresh one-symbol panel each time."""
    columns = tuple(f"in{k}" for k in range(len(info.inputs)))
    spec = {"x": (prototype, columns)}
    Panel(spec, warmup=warmup)  # refuse a bad warm-up mode when the expression is made

    def run(series: Any) -> Any:
        if len(columns) == 1:
            values = {columns[0]: series}
        else:
            frame = series.struct.unnest()
            values = dict(zip(columns, frame.get_columns()))
        panel = Panel(spec, warmup=warmup)
        out = panel.feed(symbol=tables._one_symbol(len(series)), **values)
        if info.width == 1:
            return polars.Series(series.name, out["x"])
        return polars.DataFrame({field: out[f"x_{field}"] for field in info.outputs}
                                ).to_struct(series.name)

    return run


def _expr(value: IntoExpr) -> Any:
    return polars.col(value) if isinstance(value, str) else value


@polars.api.register_expr_namespace("quernel")
class QuernelExpr:
    """Indicator expressions: `pl.col("close").quernel.SMA(20)`, then `.over("symbol")` for
    many symbols. Every class of quernel.ta by its TA-Lib name (`SMA`, `RSI`, `BBANDS`,
    `ATR`...), every `_quernel` class by its name (`SimpleMovingAverage`...), with the class's
    own parameters; `feed(indicator)` takes a ready object. The expression is the class's first
    input; the others (high, low, close...) follow in the class's order, as column names or
    expressions: `pl.col("high").quernel.ATR("low", "close", timeperiod=14)`.

    A class with several results gives a struct with a field per result (`.struct.field(
    "macdsignal")`, or `.struct.unnest()`); a strategy gives its signal codes (UInt8: BUY 0,
    SELL 1, HOLD 2). `warmup="nan"` gives NaN (HOLD) before each group's warm-up count.
    """

    def __init__(self, expr: Any) -> None:
        self._expr = expr

    def feed(self, indicator: Any, *others: IntoExpr, warmup: str = "keep") -> Any:
        """The expression fed to a copy of `indicator` (an object of quernel.ta or
        `_quernel`; it is not changed), with further inputs in `others`."""
        info = class_info(indicator)
        if len(others) != len(info.inputs) - 1:
            raise TypeError(f"{info.name} reads {len(info.inputs)} input"
                            f"{'s' if len(info.inputs) > 1 else ''} ({', '.join(info.inputs)}): "
                            f"the expression and {len(info.inputs) - 1} more, not {len(others)}")
        inputs = [self._expr, *(_expr(other) for other in others)]
        source = inputs[0] if len(inputs) == 1 else polars.struct(
            [e.alias(f"in{k}") for k, e in enumerate(inputs)])
        return source.map_batches(_runner(indicator, info, warmup), return_dtype=_dtype(info))

    def __getattr__(self, name: str) -> Callable[..., Any]:
        info = _CLASSES_BY_NAME.get(name)
        if info is None:
            raise AttributeError(f"no indicator {name!r} in quernel (the TA-Lib names of "
                                 f"quernel.ta, or the class names of _quernel)")

        def make(*args: Any, warmup: str = "keep", **params: Any) -> Any:
            count = len(info.inputs) - 1
            others, arguments = args[:count], args[count:]
            if len(others) < count or not all(isinstance(o, (str, polars.Expr)) for o in others):
                raise TypeError(f"{name} reads {len(info.inputs)} inputs "
                                f"({', '.join(info.inputs)}): give the other {count} after "
                                f"the expression")
            return self.feed(info.cls(*arguments, **params), *others, warmup=warmup)

        make.__name__ = name
        make.__doc__ = info.cls.__doc__
        return make

    def __dir__(self) -> Sequence[str]:
        return sorted(set(super().__dir__()) | set(_CLASSES_BY_NAME))


_CLASSES_BY_NAME: Dict[str, ClassInfo] = {info.name: info for info in CLASSES}
