"""`quernel.compute`: indicators over a table of many symbols, returned as the same kind of table.

    out = quernel.compute(prices, {"sma": quernel.SimpleMovingAverage(20),
                                   "rsi": quernel.ta.RSI(14)}, by="symbol")

`prices` is a pandas DataFrame, a polars DataFrame, a pyarrow Table or a mapping of column name
to column. The result has the input's columns (and, for pandas, its index) unchanged, the rows
in their original order, and one column per result appended. Every value is what a loop of
`next` on a separate object per symbol gives, bit for bit: the rows go through `Panel.feed`
and nothing else computes.

The table libraries are optional: this module imports none of them. An adapter for a library
(quernel.pandas, quernel.polars, quernel.arrow) is imported only when a table of that library
is given, which means the library is already loaded. Any other eager DataFrame that narwhals
knows (modin, cuDF, a narwhals frame, ...) goes through narwhals when it is installed; any
other object with the Arrow PyCapsule stream interface is read with pyarrow and gives a pyarrow
Table.
"""

from __future__ import annotations

import array
import importlib
import importlib.util
import sys
from typing import Any, Dict, List, Mapping, Optional, Sequence

from .panel import Panel


class Adapter:
    """One table as compute sees it: its column names, a column, its row count, and the table
    with result columns appended. Adapters do no arithmetic."""

    def __init__(self, data: Any) -> None:
        self.data = data

    def columns(self) -> List[Any]:
        raise NotImplementedError

    def column(self, name: Any) -> Any:
        raise NotImplementedError

    def rows(self) -> int:
        raise NotImplementedError

    def attach(self, results: Dict[str, Any]) -> Any:
        raise NotImplementedError


class MappingAdapter(Adapter):
    """A mapping of column name to column (lists, arrays, Series...): gives back a dict with
    the same columns and the results (NumPy arrays when NumPy is installed)."""

    def columns(self) -> List[Any]:
        return list(self.data.keys())

    def column(self, name: Any) -> Any:
        return self.data[name]

    def rows(self) -> int:
        lengths = {}
        for name, values in self.data.items():
            try:
                lengths[name] = len(values)
            except TypeError:
                raise TypeError(f"column {name!r} is not a sequence: "
                                f"{type(values).__name__}") from None
        if not lengths:
            raise ValueError("the mapping holds no columns")
        first = next(iter(lengths))
        for name, size in lengths.items():
            if size != lengths[first]:
                raise ValueError(f"columns differ in length: {first!r} has {lengths[first]} rows, "
                                 f"{name!r} has {size}")
        return lengths[first]

    def attach(self, results: Dict[str, Any]) -> Any:
        out = dict(self.data)
        out.update(results)
        return out


def _module(data: Any) -> str:
    return type(data).__module__.split(".", 1)[0]


def adapter_for(data: Any) -> Adapter:
    """The adapter for a table; TypeError for anything compute cannot read."""
    kind = _module(data)
    if kind in _ADAPTERS:
        adapter: Adapter = _adapters(_ADAPTERS[kind]).Adapter(data)
        return adapter
    if isinstance(data, Mapping):
        return MappingAdapter(data)
    if kind == "narwhals" or _has_narwhals():
        found: Optional[Adapter] = _adapters("_narwhals").adapter(data)
        if found is not None:
            return found
    if hasattr(data, "__arrow_c_stream__") and _has("pyarrow"):
        stream: Adapter = _adapters("arrow").StreamAdapter(data)
        return stream
    raise TypeError(
        "compute takes a pandas or polars DataFrame, a pyarrow Table or a mapping of columns, "
        f"not {type(data).__module__}.{type(data).__qualname__}")


# The module of quernel that adapts each library's tables, by the library's name.
_ADAPTERS = {"pandas": "pandas", "polars": "polars", "pyarrow": "arrow"}


def _adapters(name: str) -> Any:
    return importlib.import_module(f"{__package__}.{name}")


def _has(name: str) -> bool:
    return name in sys.modules or importlib.util.find_spec(name) is not None


def _has_narwhals() -> bool:
    return _has("narwhals")


def find_column(columns: Sequence[Any], wanted: str, what: str, hint: str = "") -> Any:
    """The column named `wanted`: the one of exactly that name, else the only one whose name
    matches it ignoring case (`Close` for `close`). ValueError if none or several do."""
    if wanted in columns:
        return wanted
    folded = wanted.casefold()
    found = [c for c in columns if isinstance(c, str) and c.casefold() == folded]
    if len(found) == 1:
        return found[0]
    if found:
        raise ValueError(f"{what}: several columns match {wanted!r} ignoring case "
                         f"({', '.join(map(repr, found))}); name one exactly{hint}")
    shown = ", ".join(repr(c) for c in columns[:12]) + (", ..." if len(columns) > 12 else "")
    raise ValueError(f"{what}: no column named {wanted!r} (the columns are {shown}){hint}")


def feed_table(panel: Panel, table: Any, by: Optional[str] = "symbol",
               inputs: Optional[Mapping[str, str]] = None, *,
               warmup: Optional[str] = None) -> Dict[str, Any]:
    """Feeds a table's rows (a table or its Adapter) to `panel`, which keeps its state for
    the next call, and returns the result columns as `Panel.feed` does. Columns are found as
    `compute` finds them."""
    adapter = table if isinstance(table, Adapter) else adapter_for(table)
    columns = adapter.columns()
    mapping = dict(inputs or {})
    for key, value in mapping.items():
        if not isinstance(key, str) or not isinstance(value, str):
            raise TypeError(f"inputs maps input names to column names (strings), "
                            f"not {key!r}: {value!r}")
    unknown = [key for key in mapping if key not in panel.inputs]
    if unknown:
        raise ValueError(f"inputs names {', '.join(map(repr, unknown))}, which no indicator "
                         f"reads (they read {', '.join(panel.inputs)})")
    clashes = [c for c in panel.columns if c in columns]
    if clashes:
        raise ValueError(f"the result column{'s' if len(clashes) > 1 else ''} "
                         f"{', '.join(map(repr, clashes))} would replace the table's own; "
                         f"name the indicator{'s' if len(clashes) > 1 else ''} differently")
    hint = "; map it with inputs={'%s': 'column'}"
    found = {name: find_column(columns, mapping.get(name, name), f"input {name!r}",
                               "" if name in mapping else hint % name)
             for name in panel.inputs}
    rows = adapter.rows()
    if by is None:
        symbols: Any = _one_symbol(rows)
    else:
        if not isinstance(by, str):
            raise TypeError(f"by names the symbol column (a string) or is None, not {by!r}")
        symbols = adapter.column(find_column(
            columns, by, "by", "; pass by=None for a table of one series"))
    values = {name: adapter.column(column) for name, column in found.items()}
    return panel.feed(symbol=symbols, warmup=warmup, **values)


def _one_symbol(rows: int) -> Any:
    """The symbol column of a table of one series."""
    try:
        import numpy  # the statement, not sys.modules: it may be half imported by a thread
    except ImportError:
        return array.array("q", bytes(8 * rows))
    return numpy.zeros(rows, dtype=numpy.int64)


def compute(data: Any, indicators: Mapping[str, Any], by: Optional[str] = "symbol",
            warmup: str = "keep", inputs: Optional[Mapping[str, str]] = None) -> Any:
    """Indicators over every row of a table, grouped by symbol.

    `data`: a pandas or polars DataFrame, a pyarrow Table, or a mapping of column name to
    column. `indicators`: as `quernel.Panel` takes them, a mapping of result name to an
    indicator or strategy (or `(indicator, input columns)`); each symbol gets its own copy.
    `by`: the column of symbols (matched ignoring case), or None for a table of one series.
    `warmup`: "keep" gives every value as the classes give it, "nan" gives NaN (HOLD for a
    strategy) until a symbol has seen the class's warm-up count of rows. `inputs`: input name
    to column name, for columns not named as the indicators read them
    (`inputs={"close": "adj_close"}`); other inputs are matched ignoring case (`Close`).

    Returns the same kind of table: the input's columns and index, its rows in their order,
    and one float64 column per result appended (uint8 signal codes for a strategy: BUY 0,
    SELL 1, HOLD 2); a mapping gives a dict. Results are bit for bit those of `next` on a
    separate object per symbol, row by row.
    """
    adapter = adapter_for(data)
    panel = Panel(indicators, warmup=warmup)
    return adapter.attach(feed_table(panel, adapter, by, inputs))
