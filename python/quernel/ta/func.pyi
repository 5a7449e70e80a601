"""The standard catalogue as batch functions (see quernel.ta.func)."""

from typing import Any, SupportsFloat, SupportsIndex

__all__ = [
    "SMA",
    "EMA",
    "MA",
    "TRANGE",
    "MEDPRICE",
    "RSI",
    "CMO",
    "MOM",
    "ROC",
    "ROCP",
    "ROCR",
    "ROCR100",
    "MACD",
    "MACDEXT",
    "MACDFIX",
]

def SMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def EMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def MA(real: Any, timeperiod: SupportsIndex = 30, matype: SupportsIndex = 0) -> Any: ...

def TRANGE(high: Any, low: Any, close: Any) -> Any: ...

def MEDPRICE(high: Any, low: Any) -> Any: ...

def RSI(real: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def CMO(real: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def MOM(real: Any, timeperiod: SupportsIndex = 10) -> Any: ...

def ROC(real: Any, timeperiod: SupportsIndex = 10) -> Any: ...

def ROCP(real: Any, timeperiod: SupportsIndex = 10) -> Any: ...

def ROCR(real: Any, timeperiod: SupportsIndex = 10) -> Any: ...

def ROCR100(real: Any, timeperiod: SupportsIndex = 10) -> Any: ...

def MACD(real: Any, fastperiod: SupportsIndex = 12, slowperiod: SupportsIndex = 26, signalperiod: SupportsIndex = 9) -> tuple[Any, Any, Any]: ...

def MACDEXT(real: Any, fastperiod: SupportsIndex = 12, fastmatype: SupportsIndex = 0, slowperiod: SupportsIndex = 26, slowmatype: SupportsIndex = 0, signalperiod: SupportsIndex = 9, signalmatype: SupportsIndex = 0) -> tuple[Any, Any, Any]: ...

def MACDFIX(real: Any, signalperiod: SupportsIndex = 9) -> tuple[Any, Any, Any]: ...
