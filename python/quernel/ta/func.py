"""The standard catalogue as batch functions, TA-Lib's way: arrays in, arrays of the same
length out, NaN during the lookback.

    quernel.ta.func.SMA(close, timeperiod=20)          # like talib.SMA(close, timeperiod=20)
    upper, middle, lower = quernel.ta.func.BBANDS(close, 20, 2, 2)

Each function makes a fresh object of the class of the same name and feeds it the whole input
(`quernel.feed`): its results are bit for bit those of `next` called row by row. The result has
the kind of the input: a NumPy array for NumPy input (and for any input when NumPy is
installed), a pandas or polars Series with the input's index and name for a Series, a tuple of
them in TA-Lib's output order for several outputs. Without NumPy, plain inputs give
`array.array('d')`.
"""

from __future__ import annotations

import array
import inspect
import sys
from typing import Any, Callable, Dict, List

from .. import _native
from .._registry import CLASSES, ClassInfo


def _module_of(value: Any) -> str:
    return type(value).__module__.split(".", 1)[0]


def _column(value: Any) -> Any:
    """An input as something feed reads without a copy where it can."""
    kind = _module_of(value)
    if kind == "numpy":
        numpy = sys.modules["numpy"]
        if not isinstance(value, numpy.ndarray) or isinstance(value, numpy.ma.MaskedArray):
            return value  # feed says what it thinks of it
        return numpy.ascontiguousarray(value, dtype=numpy.float64)
    if kind == "pandas" and hasattr(value, "to_numpy"):
        return value.to_numpy(dtype="float64", na_value=float("nan"))
    if kind == "polars" and hasattr(value, "to_numpy"):
        return value.cast(sys.modules["polars"].Float64).to_numpy()
    return value


def _numpy() -> Any:
    numpy = sys.modules.get("numpy")
    if numpy is not None:
        return numpy
    try:
        import numpy  # noqa: F811
    except ImportError:
        return None
    return numpy


def _shape_like(template: Any, values: Any) -> Any:
    """A column of results in the kind of the input `template`."""
    kind = _module_of(template)
    if kind == "pandas" and hasattr(template, "index"):
        return sys.modules["pandas"].Series(values, index=template.index, name=None)
    if kind == "polars" and hasattr(template, "to_numpy"):
        return sys.modules["polars"].Series(values=values)
    return values


def _results(out: memoryview, info: ClassInfo, template: Any) -> Any:
    numpy = _numpy()
    if numpy is not None:
        table = numpy.asarray(out)
        columns: List[Any] = (
            [table] if info.width == 1 else [table[:, k].copy() for k in range(info.width)]
        )
    elif info.width == 1:
        columns = [array.array("d", out)]
    else:
        rows = out.tolist()
        columns = [array.array("d", (row[k] for row in rows)) for k in range(info.width)]
    shaped = [_shape_like(template, column) for column in columns]
    return shaped[0] if info.width == 1 else tuple(shaped)


def _make(info: ClassInfo) -> Callable[..., Any]:
    cls = info.cls
    parameters = list(inspect.signature(cls).parameters.values())
    signature = inspect.Signature(
        [inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD) for name in info.inputs]
        + [p.replace(kind=inspect.Parameter.POSITIONAL_OR_KEYWORD) for p in parameters]
    )
    names = [p.name for p in parameters]

    def function(*args: Any, **kwargs: Any) -> Any:
        bound = signature.bind(*args, **kwargs)
        given: Dict[str, Any] = bound.arguments
        obj = cls(**{name: given[name] for name in names if name in given})
        inputs = [given[name] for name in info.inputs]
        out = _native.feed(obj, *(_column(value) for value in inputs))
        return _results(out, info, inputs[0])

    function.__name__ = function.__qualname__ = info.name
    function.__module__ = __name__
    function.__signature__ = signature  # type: ignore[attr-defined]
    outputs = ", ".join(info.outputs)
    function.__doc__ = (
        f"{info.name}({', '.join(str(p) for p in signature.parameters.values())})\n\n"
        f"{(cls.__doc__ or '').strip()}\n\nA batch: one array per input "
        f"({', '.join(info.inputs)}), returning {'the ' + outputs if info.width == 1 else '(' + outputs + ')'} "
        f"for every row, NaN during the lookback. The same as feeding a new "
        f"quernel.ta.{info.name} object."
    )
    return function


_FUNCTIONS: Dict[str, Callable[..., Any]] = {
    info.name: _make(info) for info in CLASSES if info.standard
}
globals().update(_FUNCTIONS)
__all__: List[str] = list(_FUNCTIONS)
