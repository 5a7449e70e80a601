"""The standard catalogue as batch functions (see quernel.ta.func)."""

from typing import Any, SupportsFloat, SupportsIndex

__all__ = [
    "SMA",
    "EMA",
    "MA",
    "TRANGE",
    "ATR",
    "NATR",
    "OBV",
    "AD",
    "ADOSC",
    "MEDPRICE",
    "PLUS_DM",
    "MINUS_DM",
    "PLUS_DI",
    "MINUS_DI",
    "DX",
    "ADX",
    "ADXR",
]

def SMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def EMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def MA(real: Any, timeperiod: SupportsIndex = 30, matype: SupportsIndex = 0) -> Any: ...

def TRANGE(high: Any, low: Any, close: Any) -> Any: ...

def ATR(high: Any, low: Any, close: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def NATR(high: Any, low: Any, close: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def OBV(real: Any, volume: Any) -> Any: ...

def AD(high: Any, low: Any, close: Any, volume: Any) -> Any: ...

def ADOSC(high: Any, low: Any, close: Any, volume: Any, fastperiod: SupportsIndex = 3, slowperiod: SupportsIndex = 10) -> Any: ...

def MEDPRICE(high: Any, low: Any) -> Any: ...

def PLUS_DM(high: Any, low: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def MINUS_DM(high: Any, low: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def PLUS_DI(high: Any, low: Any, close: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def MINUS_DI(high: Any, low: Any, close: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def DX(high: Any, low: Any, close: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def ADX(high: Any, low: Any, close: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def ADXR(high: Any, low: Any, close: Any, timeperiod: SupportsIndex = 14) -> Any: ...
