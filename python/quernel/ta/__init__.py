"""The standard catalogue: TA-Lib's indicators as streaming, bit-exact, checkpointable classes.

Each class carries TA-Lib's function name, parameter names and defaults, and follows TA-Lib's
definition, so that moving from TA-Lib is a rename::

    talib.BBANDS(close, timeperiod=20, nbdevup=2, nbdevdn=2)      # TA-Lib, a batch
    quernel.ta.func.BBANDS(close, timeperiod=20, nbdevup=2, nbdevdn=2)   # the same batch
    bands = quernel.ta.BBANDS(timeperiod=20, nbdevup=2, nbdevdn=2)      # live, one input
    bands.next(price)                                              # -> (upper, middle, lower)

Every class has `next(<inputs>)` (TA-Lib's inputs in its order: one price; high and low; high,
low and close; ...), `reset()` and `lookback()`, the number of leading inputs for which the
result is NaN, as TA-Lib's functions give it. `quernel.feed`, `quernel.peek`,
`quernel.snapshot`/`restore`, `copy` and `pickle` work for every class. Leading inputs with a
NaN are skipped (the class starts at the first row without one, as TA-Lib's Python functions
do); after that a NaN is an ordinary input. See docs/ta/ for each class's definition, exact
order of operations and how long a NaN lingers.
"""

import enum

from .._ta import *  # noqa: F401,F403  (the classes)
from .._ta import __all__ as _classes
from . import func


class MA_Type(enum.IntEnum):
    """TA-Lib's moving-average types, for every `matype` parameter."""

    SMA = 0
    EMA = 1
    WMA = 2
    DEMA = 3
    TEMA = 4
    TRIMA = 5
    KAMA = 6
    MAMA = 7  # not in this catalogue: refused
    T3 = 8


__all__ = [*_classes, "MA_Type", "func"]
