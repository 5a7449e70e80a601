"""pyarrow for quernel: the table adapter of `quernel.compute` for pyarrow Tables and record
batches, and for any other table that offers the Arrow PyCapsule stream interface
(`__arrow_c_stream__`), read through pyarrow. Imported only when such a table is given.
"""

from __future__ import annotations

from typing import Any, Dict, List

import pyarrow

from . import tables


def _array(values: Any) -> Any:
    """A result column (float64 values, or uint8 signal codes) as an Arrow array over the same
    memory: NaN stays a NaN, not a null."""
    view = memoryview(values)
    kind = pyarrow.uint8() if view.format == "B" else pyarrow.float64()
    return pyarrow.Array.from_buffers(kind, len(view), [None, pyarrow.py_buffer(values)])


class Adapter(tables.Adapter):
    """A pyarrow Table or RecordBatch: the result is the same kind, its schema's fields and
    metadata kept, the results appended."""

    def __init__(self, data: Any) -> None:
        if not isinstance(data, (pyarrow.Table, pyarrow.RecordBatch)):
            raise TypeError(f"compute takes a pyarrow Table or RecordBatch, "
                            f"not a {type(data).__name__}")
        super().__init__(data)

    def columns(self) -> List[Any]:
        return list(self.data.schema.names)

    def column(self, name: Any) -> Any:
        return self.data.column(name)

    def rows(self) -> int:
        return int(self.data.num_rows)

    def attach(self, results: Dict[str, Any]) -> Any:
        out = self.data
        for name, values in results.items():
            out = out.append_column(name, _array(values))
        return out


class StreamAdapter(Adapter):
    """Any table with `__arrow_c_stream__` (DuckDB, a newer pandas, ...): read into a pyarrow
    Table, which is what the result is."""

    def __init__(self, data: Any) -> None:
        super().__init__(pyarrow.table(data))
