"""The registry of every class that carries a state: `_quernel`'s indicators and strategies and
the standard catalogue's classes (`quernel.ta`), as the companion module describes them.

Feed, peek, snapshots, panels, the command line and the table adapters all read this one
table to know a class's inputs, outputs and warm-up.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Tuple

from . import _native


@dataclass(frozen=True)
class ClassInfo:
    """What the package knows of one class with a state."""

    cls: type
    module: str  # "_quernel" or "quernel._ta"
    name: str  # the class's name ("SimpleMovingAverage", "BBANDS")
    tag: int  # its number in snapshots
    inputs: Tuple[str, ...]  # the input series feed takes, in next's order
    outputs: Tuple[str, ...]  # the result's fields, in order (one name for a single value)
    signals: bool  # results are Signal codes (the strategies)
    bars: bool  # next takes a Bar (TrueRange, AverageTrueRange)

    @property
    def standard(self) -> bool:
        """Whether the class belongs to the standard catalogue (quernel.ta)."""
        return self.module == "quernel._ta"

    @property
    def width(self) -> int:
        return len(self.outputs)


CLASSES: Tuple[ClassInfo, ...] = tuple(ClassInfo(*row) for row in _native.classes())
BY_TYPE: Dict[type, ClassInfo] = {info.cls: info for info in CLASSES}


def info(obj: Any) -> ClassInfo:
    """The registry's entry for an object (or a class) with a state; TypeError otherwise."""
    cls = obj if isinstance(obj, type) else type(obj)
    try:
        return BY_TYPE[cls]
    except KeyError:
        raise TypeError(
            f"expected an indicator or a strategy of quernel, not '{cls.__qualname__}'"
        ) from None


def warmup(obj: Any) -> int:
    """The number of inputs after which `obj`'s value no longer depends on its start: the
    period for the windowed averages, period + 1 for RelativeStrengthIndex and RateOfChange,
    long + signal - 1 for MACD, the long period for the crossovers, 1 for TrueRange; for the
    standard catalogue, TA-Lib's lookback + 1 (its first value)."""
    return int(_native.warmup(obj))
