"""The standard catalogue as batch functions (see quernel.ta.func)."""

from typing import Any, SupportsFloat, SupportsIndex

__all__ = [
    "SMA",
    "EMA",
    "MA",
    "MAX",
    "MIN",
    "MAXINDEX",
    "MININDEX",
    "MINMAX",
    "MIDPOINT",
    "MIDPRICE",
    "AROON",
    "AROONOSC",
    "TRANGE",
    "SAR",
    "MEDPRICE",
    "AVGPRICE",
    "TYPPRICE",
    "WCLPRICE",
]

def SMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def EMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def MA(real: Any, timeperiod: SupportsIndex = 30, matype: SupportsIndex = 0) -> Any: ...

def MAX(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def MIN(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def MAXINDEX(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def MININDEX(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def MINMAX(real: Any, timeperiod: SupportsIndex = 30) -> tuple[Any, Any]: ...

def MIDPOINT(real: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def MIDPRICE(high: Any, low: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def AROON(high: Any, low: Any, timeperiod: SupportsIndex = 14) -> tuple[Any, Any]: ...

def AROONOSC(high: Any, low: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def TRANGE(high: Any, low: Any, close: Any) -> Any: ...

def SAR(high: Any, low: Any, acceleration: SupportsFloat = 0.02, maximum: SupportsFloat = 0.2) -> Any: ...

def MEDPRICE(high: Any, low: Any) -> Any: ...

def AVGPRICE(open: Any, high: Any, low: Any, close: Any) -> Any: ...

def TYPPRICE(high: Any, low: Any, close: Any) -> Any: ...

def WCLPRICE(high: Any, low: Any, close: Any) -> Any: ...
