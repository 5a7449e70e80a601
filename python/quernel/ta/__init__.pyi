"""The standard catalogue (see quernel/ta/__init__.py)."""

import enum

from quernel._ta import (
    SMA as SMA,
    EMA as EMA,
    WMA as WMA,
    DEMA as DEMA,
    TEMA as TEMA,
    TRIMA as TRIMA,
    KAMA as KAMA,
    MA as MA,
    T3 as T3,
    SUM as SUM,
    TRANGE as TRANGE,
    ATR as ATR,
    NATR as NATR,
    OBV as OBV,
    AD as AD,
    ADOSC as ADOSC,
    MEDPRICE as MEDPRICE,
    RSI as RSI,
    CMO as CMO,
    MOM as MOM,
    ROC as ROC,
    ROCP as ROCP,
    ROCR as ROCR,
    ROCR100 as ROCR100,
    MACD as MACD,
    MACDEXT as MACDEXT,
    MACDFIX as MACDFIX,
    APO as APO,
    PPO as PPO,
    TRIX as TRIX,
    BOP as BOP,
    PLUS_DM as PLUS_DM,
    MINUS_DM as MINUS_DM,
    PLUS_DI as PLUS_DI,
    MINUS_DI as MINUS_DI,
    DX as DX,
    ADX as ADX,
    ADXR as ADXR,
)

from . import func as func

class MA_Type(enum.IntEnum):
    SMA = 0
    EMA = 1
    WMA = 2
    DEMA = 3
    TEMA = 4
    TRIMA = 5
    KAMA = 6
    MAMA = 7
    T3 = 8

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
    "ATR",
    "NATR",
    "OBV",
    "AD",
    "ADOSC",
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
    "APO",
    "PPO",
    "TRIX",
    "BOP",
    "PLUS_DM",
    "MINUS_DM",
    "PLUS_DI",
    "MINUS_DI",
    "DX",
    "ADX",
    "ADXR",
    "MA_Type",
    "func",
]
