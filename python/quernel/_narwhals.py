"""Any other eager DataFrame that narwhals knows (modin, cuDF, a narwhals DataFrame...): the
table adapter of `quernel.compute` through narwhals, used only when narwhals is installed and
the table is none of those quernel reads itself."""

from __future__ import annotations

from typing import Any, Dict, List, Optional

import narwhals

from . import tables


class Adapter(tables.Adapter):
    def __init__(self, data: Any, frame: Any) -> None:
        super().__init__(frame)
        self.native = not isinstance(data, (narwhals.DataFrame,))

    def columns(self) -> List[Any]:
        return list(self.data.columns)

    def column(self, name: Any) -> Any:
        return self.data.get_column(name).to_numpy()

    def rows(self) -> int:
        return int(len(self.data))

    def attach(self, results: Dict[str, Any]) -> Any:
        backend = self.data.implementation
        new = []
        for name, values in results.items():
            kind = narwhals.UInt8 if memoryview(values).format == "B" else narwhals.Float64
            new.append(narwhals.new_series(name, values, kind, backend=backend))
        out = self.data.with_columns(*new) if new else self.data
        return out.to_native() if self.native else out


def adapter(data: Any) -> Optional[Adapter]:
    try:
        frame = narwhals.from_native(data, eager_only=True)
    except TypeError:
        return None
    if not isinstance(frame, narwhals.DataFrame):
        return None
    return Adapter(data, frame)
