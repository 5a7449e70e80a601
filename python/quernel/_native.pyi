"""Batch feeding, peeking and snapshots for the objects of _quernel."""

from collections.abc import Iterable
from typing import Any, Literal, SupportsFloat, SupportsIndex, TypeVar, final, overload

from _quernel import (
    AverageTrueRange,
    Bar,
    ExponentialMovingAverage,
    ExponentialMovingAverageCrossover,
    Maximum,
    Minimum,
    MovingAverageConvergenceDivergence,
    RateOfChange,
    RelativeStrengthIndex,
    SharpeRatio,
    Signal,
    SimpleMovingAverage,
    SimpleMovingAverageCrossover,
    StandardDeviation,
    TrueRange,
)
from typing_extensions import Buffer, TypeAlias

_T = TypeVar("_T")
_Real: TypeAlias = SupportsFloat | SupportsIndex
_Values: TypeAlias = Buffer | Iterable[_Real]
_OneValue: TypeAlias = (
    ExponentialMovingAverage
    | Maximum
    | Minimum
    | RateOfChange
    | RelativeStrengthIndex
    | SharpeRatio
    | SimpleMovingAverage
    | StandardDeviation
)
_Crossover: TypeAlias = ExponentialMovingAverageCrossover | SimpleMovingAverageCrossover
_BarIndicator: TypeAlias = AverageTrueRange | TrueRange
_Stateful: TypeAlias = _OneValue | _BarIndicator | MovingAverageConvergenceDivergence | _Crossover

# feed returns a memoryview: float64 of shape (n,); float64 of shape (n, 3) for MACD (index it as
# out[i, j]); unsigned bytes holding the signal codes (0 BUY, 1 SELL, 2 HOLD) for the strategies.
@overload
def feed(obj: _OneValue | MovingAverageConvergenceDivergence, values: _Values, /) -> memoryview[float]:
    """Feed whole sequences to an indicator or strategy and return every result.

    The same as calling obj.next(...) for each row in order, bit for bit, and obj is left
    where those calls leave it. `inputs` is one sequence per input of next (a float64 buffer
    is read without a copy); TrueRange and AverageTrueRange also take one sequence of Bar.
    Returns a memoryview: float64 of shape (n,) or (n, k) for k results per input, or uint8
    signal codes for the strategies. A long batch runs without the interpreter's lock and
    can be interrupted (Ctrl-C): the object is then left as it was before the call.
    """
@overload
def feed(obj: _Crossover, values: _Values, /) -> memoryview[int]: ...
@overload
def feed(obj: _BarIndicator, bars: Iterable[Bar], /) -> memoryview[float]: ...
@overload
def feed(obj: _BarIndicator, high: _Values, low: _Values, close: _Values, /) -> memoryview[float]: ...
@overload
def feed(obj: object, /, *inputs: _Values) -> memoryview[Any]: ...
# feed_wide returns a memoryview of shape (rows, columns): float64, (rows, columns, 3) for MACD,
# unsigned bytes holding the signal codes for the strategies.
# With states=True: (results, one new object per column holding the state its column ended in).
@overload
def feed_wide(template: object, /, *arrays: Buffer, states: Literal[False] = ...) -> memoryview[Any]: ...
@overload
def feed_wide(template: _T, /, *arrays: Buffer, states: Literal[True]) -> tuple[memoryview[Any], list[_T]]: ...
@overload
def feed_wide(template: _T, /, *arrays: Buffer, states: bool) -> memoryview[Any] | tuple[memoryview[Any], list[_T]]: ...
@overload
def peek(obj: _OneValue, input: _Real, /) -> float:
    """Return what obj.next(*inputs) would return, leaving obj unchanged."""
@overload
def peek(obj: _BarIndicator, input: Bar, /) -> float: ...
@overload
def peek(obj: MovingAverageConvergenceDivergence, input: _Real, /) -> tuple[float, float, float]: ...
@overload
def peek(obj: _Crossover, input: _Real, /) -> Signal: ...
@overload
def peek(obj: Any, /, *inputs: _Real) -> Any: ...
def snapshot(obj: Any, /) -> bytes:
    """The complete state of an indicator or strategy as bytes (see restore)."""
def restore(data: Buffer, /) -> Any:
    """A new object from snapshot bytes; it continues exactly where the original was.

    Raises ValueError for bytes that are not a valid snapshot.
    """
def warmup(obj: Any, /) -> int:
    """The number of inputs after which obj's value no longer depends on its start."""
def classes() -> tuple[
    tuple[type, str, str, int, tuple[str, ...], tuple[str, ...], bool, bool], ...
]: ...
def factorize(symbols: Any, mapping: dict[Any, int], keys: list[Any], /) -> memoryview[int]: ...
def doubles(values: Any, name: str, /) -> memoryview[float]: ...

@final
class PanelTable:
    """The state table of a quernel.Panel."""

    def __new__(cls, prototypes: tuple[Any, ...]) -> PanelTable: ...
    def symbols(self) -> int: ...
    def feed(self, codes: Any, count: int, inputs: tuple[Any, ...],
             wiring: tuple[tuple[int, ...], ...], mask: bool, /) -> tuple[memoryview[Any], ...]: ...
    def step(self, code: int, count: int, values: tuple[Any, ...],
             wiring: tuple[tuple[int, ...], ...], mask: bool, /) -> tuple[Any, ...]: ...
    def reset(self, code: int | None = None, /) -> None: ...
    def get(self, code: int, indicator: int, /) -> Any: ...
    def dump(self, code: int, /) -> tuple[tuple[bytes, ...], tuple[int, ...]]: ...
    def load(self, code: int, count: int, snapshots: tuple[bytes, ...], seen: tuple[int, ...],
             /) -> None: ...
