"""pandas for quernel: the table adapter of `quernel.compute` and the `DataFrame.quernel`
accessor. Importing this module imports pandas and registers the accessor; `quernel.compute`
imports it the first time it is given a pandas DataFrame.

    import quernel.pandas  # noqa: F401  (registers df.quernel)
    out = prices.quernel.compute({"sma": quernel.SimpleMovingAverage(20)}, by="symbol")
"""

from __future__ import annotations

from typing import Any, Dict, List, Mapping, Optional

import pandas

from . import tables


class Adapter(tables.Adapter):
    """A pandas DataFrame: the result keeps its index and columns, and appends the results."""

    def __init__(self, data: Any) -> None:
        if not isinstance(data, pandas.DataFrame):
            raise TypeError(f"compute takes a pandas DataFrame, not a {type(data).__name__} "
                            f"(quernel.feed takes a Series)")
        if data.columns.has_duplicates:
            repeated = sorted({str(c) for c in data.columns[data.columns.duplicated()]})
            raise ValueError(f"the DataFrame has more than one column named "
                             f"{', '.join(map(repr, repeated))}")
        super().__init__(data)

    def columns(self) -> List[Any]:
        # The index's named levels count as columns too (a frame indexed by date and symbol),
        # after the columns themselves.
        names = list(self.data.columns)
        levels = [n for n in self.data.index.names if n is not None and n not in names]
        return names + levels

    def column(self, name: Any) -> Any:
        if name in self.data.columns:
            return self.data[name]
        return pandas.Series(self.data.index.get_level_values(name), copy=False)

    def rows(self) -> int:
        return len(self.data)

    def attach(self, results: Dict[str, Any]) -> Any:
        # With copy-on-write (pandas 3, or turned on in pandas 2) a shallow copy shares the
        # input's columns until either frame changes them; without it, only a deep copy keeps
        # the result from writing through to the input. Each result goes in as a Series on the
        # frame's own index object, which pandas takes without aligning (so a repeated index is
        # fine) and, with copy-on-write, without copying the values (a bare array would be).
        out = self.data.copy(deep=not _copy_on_write())
        index = out.index
        for name, values in results.items():
            out[name] = pandas.Series(values, index=index, copy=False)
        return out


def _copy_on_write() -> bool:
    if int(pandas.__version__.split(".", 1)[0]) >= 3:
        return True
    try:
        return pandas.get_option("mode.copy_on_write") is True
    except Exception:  # an older pandas without the option
        return False


@pandas.api.extensions.register_dataframe_accessor("quernel")
class QuernelAccessor:
    """`df.quernel.compute(indicators, by="symbol", warmup="keep", inputs=None)`: the same as
    `quernel.compute(df, ...)`."""

    def __init__(self, frame: pandas.DataFrame) -> None:
        self._frame = frame

    def compute(self, indicators: Mapping[str, Any], by: Optional[str] = "symbol",
                warmup: str = "keep", inputs: Optional[Mapping[str, str]] = None) -> Any:
        return tables.compute(self._frame, indicators, by=by, warmup=warmup, inputs=inputs)
