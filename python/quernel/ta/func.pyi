"""The standard catalogue as batch functions (see quernel.ta.func)."""

from typing import Any, SupportsFloat, SupportsIndex

__all__ = [
    "SMA",
    "EMA",
    "MA",
    "TRANGE",
    "MEDPRICE",
    "STDDEV",
    "VAR",
    "BBANDS",
    "LINEARREG",
    "LINEARREG_SLOPE",
    "LINEARREG_INTERCEPT",
    "LINEARREG_ANGLE",
    "TSF",
    "CORREL",
    "BETA",
]

def SMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def EMA(real: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def MA(real: Any, timeperiod: SupportsIndex = 30, matype: SupportsIndex = 0) -> Any: ...

def TRANGE(high: Any, low: Any, close: Any) -> Any: ...

def MEDPRICE(high: Any, low: Any) -> Any: ...

def STDDEV(real: Any, timeperiod: SupportsIndex = 5, nbdev: SupportsFloat = 1.0) -> Any: ...

def VAR(real: Any, timeperiod: SupportsIndex = 5, nbdev: SupportsFloat = 1.0) -> Any: ...

def BBANDS(real: Any, timeperiod: SupportsIndex = 20, nbdevup: SupportsFloat = 2.0, nbdevdn: SupportsFloat = 2.0, matype: SupportsIndex = 0) -> tuple[Any, Any, Any]: ...

def LINEARREG(real: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def LINEARREG_SLOPE(real: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def LINEARREG_INTERCEPT(real: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def LINEARREG_ANGLE(real: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def TSF(real: Any, timeperiod: SupportsIndex = 14) -> Any: ...

def CORREL(real0: Any, real1: Any, timeperiod: SupportsIndex = 30) -> Any: ...

def BETA(real0: Any, real1: Any, timeperiod: SupportsIndex = 5) -> Any: ...
