"""The standard catalogue as batch functions (see quernel.ta.func)."""

from typing import Any, SupportsFloat, SupportsIndex

__all__ = [
    "SMA",
    "EMA",
    "WMA",
    "DEMA",
    "TEMA",
    "TRIMA",
    "KAMA",
    "MA",
    "T3",
    "SUM",
    "TRANGE",
    "MEDPRICE",
]

def SMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def EMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def WMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def DEMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def TEMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def TRIMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def KAMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def MA(real: Any, timeperiod: SupportsIndex = 30, matype: SupportsIndex = 0) -> Any: ...

def T3(real: Any, timeperiod: SupportsIndex = 5, vfactor: SupportsFloat = 0.7) -> Any: ...

def SUM(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def TRANGE(high: Any, low: Any, close: Any) -> Any: ...

def MEDPRICE(high: Any, low: Any) -> Any: ...
