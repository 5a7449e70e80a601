"""Indicators named on the command line: `sma:20`, `macd:26,12,9`, `smax:10,30`, `bbands:20,2,2`
and so on.

Two sets of names:

- `_quernel`'s classes by their short names (`sma`, `ema`, `std`, `min`, `max`, `roc`, `rsi`,
  `tr`, `atr`, `macd`, `sharpe`, `smax`, `emax`) or their class names in any case
  (`SimpleMovingAverage:20`), with the constructor's parameters in its order;
- every class of the standard catalogue (quernel.ta) by its TA-Lib name in any case
  (`bbands:20,2,2,0`, `ADX:14`), with TA-Lib's parameters in TA-Lib's order; trailing ones may
  be left out for TA-Lib's defaults. Where a TA-Lib name is also one of `_quernel`'s short
  names (sma, ema, rsi, roc, atr, macd), the short name keeps its meaning and the catalogue's
  class takes the prefix `ta.`: `ta.rsi:14`, `ta.macd:12,26,9`. The prefix works for every
  catalogue class.

Each indicator knows the columns it reads (close, high, low, open, volume, or the per-row
returns of the close) and the columns it gives.
"""

from __future__ import annotations

import inspect
import sys
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from _quernel import (
    AverageTrueRange,
    ExponentialMovingAverage,
    ExponentialMovingAverageCrossover,
    Maximum,
    Minimum,
    MovingAverageConvergenceDivergence,
    RateOfChange,
    RelativeStrengthIndex,
    SharpeRatio,
    SimpleMovingAverage,
    SimpleMovingAverageCrossover,
    StandardDeviation,
    TrueRange,
)

from ._registry import CLASSES, ClassInfo

CLOSE, BARS, RETURNS = "close", "bars", "returns"


@dataclass(frozen=True)
class Kind:
    cls: Callable[..., Any]
    parameters: Tuple[str, ...]  # constructor parameters; "rf" is a number, the rest periods
    input: str  # CLOSE, BARS or RETURNS
    suffixes: Tuple[str, ...] = ("",)  # one column per value of the result
    signals: bool = False  # results are Signal codes
    windows: Tuple[str, ...] = ()  # the parameters that size a window of that many doubles


# The longest window a class can make: its size in bytes must fit a signed machine word.
MAX_WINDOW = sys.maxsize // 8

KINDS = {
    "sma": Kind(SimpleMovingAverage, ("period",), CLOSE, windows=("period",)),
    "ema": Kind(ExponentialMovingAverage, ("period",), CLOSE),
    "std": Kind(StandardDeviation, ("period",), CLOSE, windows=("period",)),
    "min": Kind(Minimum, ("period",), CLOSE, windows=("period",)),
    "max": Kind(Maximum, ("period",), CLOSE, windows=("period",)),
    "roc": Kind(RateOfChange, ("period",), CLOSE, windows=("period",)),
    "rsi": Kind(RelativeStrengthIndex, ("period",), CLOSE, windows=("period",)),
    "tr": Kind(TrueRange, (), BARS),
    "atr": Kind(AverageTrueRange, ("period",), BARS),
    "macd": Kind(MovingAverageConvergenceDivergence,
                 ("long_period", "short_period", "signal_period"), CLOSE,
                 ("", "_signal", "_histogram")),
    "sharpe": Kind(SharpeRatio, ("period", "rf"), RETURNS, windows=("period",)),
    "smax": Kind(SimpleMovingAverageCrossover, ("short_period", "long_period"), CLOSE,
                 signals=True, windows=("short_period", "long_period")),
    "emax": Kind(ExponentialMovingAverageCrossover, ("short_period", "long_period"), CLOSE,
                 signals=True),
}

# Class names work too, in any case: `SimpleMovingAverage:20`.
ALIASES = {kind.cls.__name__.lower(): name for name, kind in KINDS.items()}
SIGNAL_NAMES = ("BUY", "SELL", "HOLD")


class IndicatorError(ValueError):
    """An indicator named on the command line that cannot be made."""


# The catalogue by lower-case TA-Lib name; `ta.` before a name always means the catalogue's.
CATALOGUE: Dict[str, ClassInfo] = {info.name.lower(): info for info in CLASSES if info.standard}
PREFIX = "ta."
# The column each catalogue input reads: one price reads the close.
CATALOGUE_INPUTS = {"real": "close"}


@dataclass
class Indicator:
    name: str  # as the columns are named: sma_20, macd_26_12_9, bbands_20_2_2
    obj: Any
    inputs: Tuple[str, ...]  # the columns it reads: close, high, low, open, volume, returns
    suffixes: Tuple[str, ...] = ("",)  # one column per value of the result
    signals: bool = False  # results are Signal codes
    kind: Optional[Kind] = None  # for _quernel's classes

    @property
    def columns(self) -> List[str]:
        return [self.name + suffix for suffix in self.suffixes]

    @property
    def returns(self) -> bool:
        return self.inputs == (RETURNS,)


def parse(text: str) -> Indicator:
    """`sma:20`, `macd:26,12,9`, `sharpe:20,0.0001`, `tr`, `bbands:20,2,2`, `ta.rsi:14` -> a new
    indicator."""
    key, _, rest = text.strip().partition(":")
    key = key.strip().lower()
    values = [v.strip() for v in rest.split(",")] if rest.strip() else []
    if key.startswith(PREFIX) and key[len(PREFIX):] in CATALOGUE:
        return parse_catalogue(text, key, CATALOGUE[key[len(PREFIX):]], values)
    key = ALIASES.get(key, key)
    if key not in KINDS:
        if key in CATALOGUE:
            return parse_catalogue(text, key, CATALOGUE[key], values)
        raise IndicatorError(f"unknown indicator '{text}' (known: {', '.join(KINDS)}, and the "
                             f"TA-Lib names of the catalogue: see quernel compute --help)")
    kind = KINDS[key]
    if len(values) != len(kind.parameters):
        expected = ", ".join(kind.parameters) or "no parameters"
        raise IndicatorError(f"'{text}': {key} takes {len(kind.parameters)} parameter"
                        f"{'' if len(kind.parameters) == 1 else 's'} ({expected}), "
                        f"not {len(values)}")
    arguments: List[Any] = []
    for parameter, value in zip(kind.parameters, values):
        try:
            arguments.append(float(value) if parameter == "rf" else int(value))
        except ValueError:
            what = "a number" if parameter == "rf" else "a whole number"
            raise IndicatorError(f"'{text}': {parameter} must be {what}, not '{value}'") from None
    for parameter, value in zip(kind.parameters, arguments):
        # The class itself refuses such a window as an internal failure, which also writes a
        # diagnostic to stderr: refuse it here first, in one line.
        if parameter in kind.windows and value > MAX_WINDOW:
            raise IndicatorError(f"'{text}': {parameter} {value} is too large: a window holds at "
                                 f"most {MAX_WINDOW} values on this machine")
    try:
        obj = kind.cls(*arguments)
    except (ValueError, OverflowError, TypeError) as error:
        raise IndicatorError(f"'{text}': {error}") from None
    except MemoryError:
        longest = max([value for parameter, value in zip(kind.parameters, arguments)
                       if parameter in kind.windows], default=0)
        need = f" for a window of {longest} values ({longest * 8 / 2**30:,.1f} GiB)"
        raise IndicatorError(f"'{text}': not enough memory{need if longest else ''}") from None
    inputs = {CLOSE: ("close",), BARS: ("high", "low", "close"), RETURNS: (RETURNS,)}[kind.input]
    return Indicator(column_name(key, values), obj, inputs, kind.suffixes, kind.signals, kind)


def parameters(info: ClassInfo) -> List[inspect.Parameter]:
    return list(inspect.signature(info.cls).parameters.values())


def parse_catalogue(text: str, key: str, info: ClassInfo, values: List[str]) -> Indicator:
    """A catalogue class with TA-Lib's parameters in TA-Lib's order; the ones left out take
    TA-Lib's defaults."""
    params = parameters(info)
    if len(values) > len(params):
        expected = ", ".join(p.name for p in params) or "no parameters"
        raise IndicatorError(f"'{text}': {info.name} takes at most {len(params)} parameter"
                             f"{'' if len(params) == 1 else 's'} ({expected}), not {len(values)}")
    arguments: List[Any] = []
    for param, value in zip(params, values):
        whole = not isinstance(param.default, float)
        try:
            arguments.append(int(value) if whole else float(value))
        except ValueError:
            what = "a whole number" if whole else "a number"
            raise IndicatorError(f"'{text}': {param.name} must be {what}, not '{value}'") from None
    if "real0" in info.inputs:
        raise IndicatorError(f"'{text}': {info.name} reads two series, which the command line "
                             f"cannot name (quernel.compute can)")
    try:
        obj = info.cls(*arguments)
    except (ValueError, OverflowError, TypeError) as error:
        raise IndicatorError(f"'{text}': {error}") from None
    except MemoryError:
        raise IndicatorError(f"'{text}': not enough memory") from None
    inputs = tuple(CATALOGUE_INPUTS.get(field, field) for field in info.inputs)
    suffixes = ("",) if info.width == 1 else tuple(f"_{field}" for field in info.outputs)
    return Indicator(column_name(key.replace(".", "_"), values), obj, inputs, suffixes,
                     info.signals)


def column_name(key: str, values: Sequence[str]) -> str:
    return "_".join([key] + [v.replace(".", "p").replace("-", "m") for v in values])


def format_value(value: float) -> str:
    """A result as the shortest text that reads back as the same double."""
    return repr(value)


def format_signal(code: int) -> str:
    return SIGNAL_NAMES[code]


def describe() -> str:
    lines = []
    for name, kind in KINDS.items():
        params = ",".join(kind.parameters)
        lines.append(f"  {name + (':' + params if params else ''):<44} {kind.cls.__name__}")
    lines.append("")
    lines.append("the standard catalogue (quernel.ta), by TA-Lib's names in any case, with "
                 "TA-Lib's\nparameters in its order (trailing ones may be left out for its "
                 "defaults); ta.NAME\nfor a name also used above:")
    for key, info in CATALOGUE.items():
        name = PREFIX + key if key in KINDS or key in ALIASES else key
        params = ",".join(p.name for p in parameters(info))
        lines.append(f"  {name + (':' + params if params else ''):<44} {info.name}")
    return "\n".join(lines)


def needs_bars(indicators: Sequence[Indicator]) -> bool:
    return any(i.kind is not None and i.kind.input == BARS for i in indicators)
