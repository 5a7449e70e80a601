"""The standard catalogue's test table: one row per class and parameter set, and the data to
feed them (real market data shipped with the `backtesting` package, random walks of several
magnitudes, and hostile streams). Adding a class to the catalogue means adding its rows here.
"""

import csv
import importlib.util
import math
import os
import random

from conftest import SPECIAL

# (TA-Lib name, parameters), family by family (each family keeps to its own list). Each row
# is compared with TA-Lib on every data set, and checked batch == stream == restored snapshot,
# bit for bit, on hostile streams.
AVERAGES = [
    ("SMA", {}),
    ("SMA", {"timeperiod": 1}),
    ("SMA", {"timeperiod": 2}),
    ("SMA", {"timeperiod": 9}),
    ("EMA", {}),
    ("EMA", {"timeperiod": 1}),
    ("EMA", {"timeperiod": 2}),
    ("EMA", {"timeperiod": 12}),
    ("WMA", {}),
    ("WMA", {"timeperiod": 1}),
    ("WMA", {"timeperiod": 2}),
    ("WMA", {"timeperiod": 9}),
    ("DEMA", {}),
    ("DEMA", {"timeperiod": 1}),
    ("DEMA", {"timeperiod": 2}),
    ("DEMA", {"timeperiod": 7}),
    ("TEMA", {}),
    ("TEMA", {"timeperiod": 1}),
    ("TEMA", {"timeperiod": 2}),
    ("TEMA", {"timeperiod": 7}),
    ("TRIMA", {}),
    ("TRIMA", {"timeperiod": 1}),
    ("TRIMA", {"timeperiod": 2}),
    ("TRIMA", {"timeperiod": 3}),
    ("TRIMA", {"timeperiod": 8}),
    ("TRIMA", {"timeperiod": 11}),
    ("KAMA", {}),
    ("KAMA", {"timeperiod": 1}),
    ("KAMA", {"timeperiod": 2}),
    ("KAMA", {"timeperiod": 10}),
    ("T3", {}),
    ("T3", {"timeperiod": 1}),
    ("T3", {"timeperiod": 2}),
    ("T3", {"timeperiod": 9, "vfactor": 0.0}),
    ("T3", {"timeperiod": 4, "vfactor": 0.35}),
    ("T3", {"timeperiod": 5, "vfactor": 1.0}),
    ("SUM", {}),
    ("SUM", {"timeperiod": 2}),
    ("SUM", {"timeperiod": 9}),
    ("MA", {"timeperiod": 1, "matype": 1}),
    ("MA", {"timeperiod": 1, "matype": 6}),
    ("MA", {"timeperiod": 10, "matype": 0}),
    ("MA", {"timeperiod": 10, "matype": 1}),
    ("MA", {"timeperiod": 10, "matype": 2}),
    ("MA", {"timeperiod": 10, "matype": 3}),
    ("MA", {"timeperiod": 10, "matype": 4}),
    ("MA", {"timeperiod": 10, "matype": 5}),
    ("MA", {"timeperiod": 9, "matype": 5}),
    ("MA", {"timeperiod": 10, "matype": 6}),
    ("MA", {"timeperiod": 10, "matype": 8}),
    ("MA", {"timeperiod": 2, "matype": 8}),
]

EXTREMES = [
    ("MAX", {}),
    ("MAX", {"timeperiod": 2}),
    ("MAX", {"timeperiod": 7}),
    ("MIN", {}),
    ("MIN", {"timeperiod": 2}),
    ("MIN", {"timeperiod": 7}),
    ("MAXINDEX", {}),
    ("MAXINDEX", {"timeperiod": 2}),
    ("MAXINDEX", {"timeperiod": 7}),
    ("MININDEX", {}),
    ("MININDEX", {"timeperiod": 2}),
    ("MININDEX", {"timeperiod": 7}),
    ("MINMAX", {}),
    ("MINMAX", {"timeperiod": 2}),
    ("MINMAX", {"timeperiod": 9}),
    ("MIDPOINT", {}),
    ("MIDPOINT", {"timeperiod": 2}),
    ("MIDPOINT", {"timeperiod": 5}),
    ("MIDPRICE", {}),
    ("MIDPRICE", {"timeperiod": 2}),
    ("MIDPRICE", {"timeperiod": 5}),
    ("AROON", {}),
    ("AROON", {"timeperiod": 2}),
    ("AROON", {"timeperiod": 25}),
    ("AROONOSC", {}),
    ("AROONOSC", {"timeperiod": 2}),
    ("AROONOSC", {"timeperiod": 25}),
]

VOLATILITY = [
    ("TRANGE", {}),
    ("ATR", {}),
    ("ATR", {"timeperiod": 1}),
    ("ATR", {"timeperiod": 2}),
    ("ATR", {"timeperiod": 5}),
    ("NATR", {}),
    ("NATR", {"timeperiod": 1}),
    ("NATR", {"timeperiod": 3}),
    ("OBV", {}),
    ("AD", {}),
    ("ADOSC", {}),
    ("ADOSC", {"fastperiod": 2, "slowperiod": 2}),
    ("ADOSC", {"fastperiod": 10, "slowperiod": 3}),
    ("ADOSC", {"fastperiod": 5, "slowperiod": 21}),
    ("SAR", {}),
    ("SAR", {"acceleration": 0.05, "maximum": 0.1}),
    ("SAR", {"acceleration": 0.3, "maximum": 0.2}),  # the step is the maximum
    ("SAR", {"acceleration": 0.0, "maximum": 0.0}),
    ("SAR", {"acceleration": 0.01, "maximum": 0.5}),
]

PRICE = [
    ("MEDPRICE", {}),
    ("AVGPRICE", {}),
    ("TYPPRICE", {}),
    ("WCLPRICE", {}),
]

MOMENTUM = [
    ("RSI", {}),
    ("RSI", {"timeperiod": 2}),
    ("RSI", {"timeperiod": 5}),
    ("RSI", {"timeperiod": 31}),
    ("CMO", {}),
    ("CMO", {"timeperiod": 2}),
    ("CMO", {"timeperiod": 9}),
    ("MOM", {}),
    ("MOM", {"timeperiod": 1}),
    ("MOM", {"timeperiod": 7}),
    ("MOM", {"timeperiod": 200}),  # a batch that reads its own rows as the earlier prices
    ("ROC", {}),
    ("ROC", {"timeperiod": 1}),
    ("ROC", {"timeperiod": 7}),
    ("ROCP", {}),
    ("ROCP", {"timeperiod": 1}),
    ("ROCP", {"timeperiod": 7}),
    ("ROCR", {}),
    ("ROCR", {"timeperiod": 1}),
    ("ROCR", {"timeperiod": 7}),
    ("ROCR100", {}),
    ("ROCR100", {"timeperiod": 1}),
    ("ROCR100", {"timeperiod": 7}),
    ("MACD", {}),
    ("MACD", {"fastperiod": 2, "slowperiod": 2, "signalperiod": 1}),
    ("MACD", {"fastperiod": 5, "slowperiod": 13, "signalperiod": 3}),
    ("MACD", {"fastperiod": 26, "slowperiod": 12, "signalperiod": 9}),  # swapped, as TA-Lib
    ("MACD", {"fastperiod": 7, "slowperiod": 7, "signalperiod": 2}),
    ("MACDEXT", {}),
    ("MACDEXT", {"fastmatype": 1, "slowmatype": 1, "signalmatype": 1}),
    ("MACDEXT", {"fastperiod": 5, "fastmatype": 1, "slowperiod": 13, "slowmatype": 0,
                 "signalperiod": 3, "signalmatype": 1}),
    ("MACDEXT", {"fastperiod": 30, "fastmatype": 0, "slowperiod": 4, "slowmatype": 1,
                 "signalperiod": 7, "signalmatype": 0}),  # swapped with their types
    ("MACDEXT", {"fastperiod": 2, "fastmatype": 1, "slowperiod": 3, "slowmatype": 1,
                 "signalperiod": 1, "signalmatype": 1}),
    ("MACDFIX", {}),
    ("MACDFIX", {"signalperiod": 1}),
    ("MACDFIX", {"signalperiod": 4}),
    ("APO", {}),
    ("APO", {"fastperiod": 2, "slowperiod": 2, "matype": 1}),
    ("APO", {"fastperiod": 5, "slowperiod": 13, "matype": 0}),
    ("APO", {"fastperiod": 21, "slowperiod": 6, "matype": 1}),  # swapped
    ("PPO", {}),
    ("PPO", {"fastperiod": 2, "slowperiod": 3, "matype": 1}),
    ("PPO", {"fastperiod": 5, "slowperiod": 13, "matype": 0}),
    ("PPO", {"fastperiod": 21, "slowperiod": 6, "matype": 0}),  # swapped
    ("TRIX", {}),
    ("TRIX", {"timeperiod": 1}),
    ("TRIX", {"timeperiod": 2}),
    ("TRIX", {"timeperiod": 9}),
    ("BOP", {}),
    ("STOCH", {}),
    ("STOCH", {"fastk_period": 1, "slowk_period": 1, "slowd_period": 1}),
    ("STOCH", {"fastk_period": 14, "slowk_period": 3, "slowk_matype": 1, "slowd_period": 3,
               "slowd_matype": 1}),
    ("STOCH", {"fastk_period": 9, "slowk_period": 5, "slowk_matype": 2, "slowd_period": 4,
               "slowd_matype": 3}),
    ("STOCH", {"fastk_period": 7, "slowk_period": 4, "slowk_matype": 4, "slowd_period": 6,
               "slowd_matype": 5}),
    ("STOCH", {"fastk_period": 5, "slowk_period": 10, "slowk_matype": 6, "slowd_period": 3,
               "slowd_matype": 8}),
    ("STOCH", {"fastk_period": 2, "slowk_period": 3, "slowk_matype": 8, "slowd_period": 2,
               "slowd_matype": 6}),
    ("STOCH", {"fastk_period": 21, "slowk_period": 2, "slowk_matype": 5, "slowd_period": 7,
               "slowd_matype": 0}),
    ("STOCH", {"fastk_period": 8, "slowk_period": 3, "slowk_matype": 3, "slowd_period": 5,
               "slowd_matype": 2}),
    ("STOCH", {"fastk_period": 6, "slowk_period": 2, "slowk_matype": 0, "slowd_period": 3,
               "slowd_matype": 4}),
    ("STOCH", {"fastk_period": 130, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 1,
               "slowd_matype": 0}),
    ("STOCHF", {}),
    ("STOCHF", {"fastk_period": 1, "fastd_period": 1}),
    ("STOCHF", {"fastk_period": 14, "fastd_period": 3, "fastd_matype": 1}),
    ("STOCHF", {"fastk_period": 9, "fastd_period": 4, "fastd_matype": 2}),
    ("STOCHF", {"fastk_period": 5, "fastd_period": 6, "fastd_matype": 3}),
    ("STOCHF", {"fastk_period": 7, "fastd_period": 5, "fastd_matype": 4}),
    ("STOCHF", {"fastk_period": 3, "fastd_period": 5, "fastd_matype": 5}),
    ("STOCHF", {"fastk_period": 10, "fastd_period": 10, "fastd_matype": 6}),
    ("STOCHF", {"fastk_period": 2, "fastd_period": 2, "fastd_matype": 8}),
    ("STOCHF", {"fastk_period": 300, "fastd_period": 130, "fastd_matype": 1}),
    ("STOCHRSI", {}),
    ("STOCHRSI", {"timeperiod": 2, "fastk_period": 1, "fastd_period": 1}),
    ("STOCHRSI", {"timeperiod": 14, "fastk_period": 14, "fastd_period": 3, "fastd_matype": 1}),
    ("STOCHRSI", {"timeperiod": 9, "fastk_period": 3, "fastd_period": 4, "fastd_matype": 2}),
    ("STOCHRSI", {"timeperiod": 7, "fastk_period": 2, "fastd_period": 3, "fastd_matype": 3}),
    ("STOCHRSI", {"timeperiod": 5, "fastk_period": 2, "fastd_period": 5, "fastd_matype": 4}),
    ("STOCHRSI", {"timeperiod": 6, "fastk_period": 3, "fastd_period": 5, "fastd_matype": 5}),
    ("STOCHRSI", {"timeperiod": 10, "fastk_period": 4, "fastd_period": 10, "fastd_matype": 6}),
    ("STOCHRSI", {"timeperiod": 8, "fastk_period": 3, "fastd_period": 2, "fastd_matype": 8}),
    ("STOCHRSI", {"timeperiod": 20, "fastk_period": 300, "fastd_period": 130, "fastd_matype": 1}),
    ("WILLR", {}),
    ("WILLR", {"timeperiod": 2}),
    ("WILLR", {"timeperiod": 9}),
    ("CCI", {}),
    ("CCI", {"timeperiod": 2}),
    ("CCI", {"timeperiod": 5}),
    ("CCI", {"timeperiod": 20}),
    ("ULTOSC", {}),
    ("ULTOSC", {"timeperiod1": 1, "timeperiod2": 1, "timeperiod3": 1}),
    ("ULTOSC", {"timeperiod1": 28, "timeperiod2": 14, "timeperiod3": 7}),  # sorted, as TA-Lib
    ("ULTOSC", {"timeperiod1": 3, "timeperiod2": 11, "timeperiod3": 5}),
    ("ULTOSC", {"timeperiod1": 2, "timeperiod2": 130, "timeperiod3": 300}),
    ("MFI", {}),
    ("MFI", {"timeperiod": 2}),
    ("MFI", {"timeperiod": 5}),
    ("MFI", {"timeperiod": 31}),
]

DIRECTIONAL = [
    ("PLUS_DM", {}),
    ("PLUS_DM", {"timeperiod": 1}),
    ("PLUS_DM", {"timeperiod": 2}),
    ("PLUS_DM", {"timeperiod": 7}),
    ("MINUS_DM", {}),
    ("MINUS_DM", {"timeperiod": 1}),
    ("MINUS_DM", {"timeperiod": 2}),
    ("MINUS_DM", {"timeperiod": 7}),
    ("PLUS_DI", {}),
    ("PLUS_DI", {"timeperiod": 1}),
    ("PLUS_DI", {"timeperiod": 2}),
    ("PLUS_DI", {"timeperiod": 9}),
    ("MINUS_DI", {}),
    ("MINUS_DI", {"timeperiod": 1}),
    ("MINUS_DI", {"timeperiod": 2}),
    ("MINUS_DI", {"timeperiod": 9}),
    ("DX", {}),
    ("DX", {"timeperiod": 2}),
    ("DX", {"timeperiod": 5}),
    ("ADX", {}),
    ("ADX", {"timeperiod": 2}),
    ("ADX", {"timeperiod": 5}),
    ("ADXR", {}),
    ("ADXR", {"timeperiod": 2}),
    ("ADXR", {"timeperiod": 5}),
    ("ADXR", {"timeperiod": 150}),  # a ring of ratings longer than a batch's block
]

STATISTICS = [
    ("STDDEV", {}),
    ("STDDEV", {"timeperiod": 2}),
    ("STDDEV", {"timeperiod": 21, "nbdev": 2.5}),
    ("STDDEV", {"timeperiod": 9, "nbdev": -1.0}),
    ("VAR", {}),
    ("VAR", {"timeperiod": 1}),
    ("VAR", {"timeperiod": 2}),
    ("VAR", {"timeperiod": 17, "nbdev": 3.0}),
    ("BBANDS", {}),
    ("BBANDS", {"timeperiod": 2}),
    ("BBANDS", {"timeperiod": 13, "nbdevup": 1.5, "nbdevdn": 2.5}),
    ("BBANDS", {"timeperiod": 10, "matype": 1}),
    ("BBANDS", {"timeperiod": 2, "nbdevup": -1.0, "nbdevdn": 0.5, "matype": 1}),
    ("LINEARREG", {}),
    ("LINEARREG", {"timeperiod": 2}),
    ("LINEARREG", {"timeperiod": 25}),
    ("LINEARREG_SLOPE", {}),
    ("LINEARREG_SLOPE", {"timeperiod": 2}),
    ("LINEARREG_SLOPE", {"timeperiod": 7}),
    ("LINEARREG_INTERCEPT", {}),
    ("LINEARREG_INTERCEPT", {"timeperiod": 2}),
    ("LINEARREG_INTERCEPT", {"timeperiod": 9}),
    ("LINEARREG_ANGLE", {}),
    ("LINEARREG_ANGLE", {"timeperiod": 2}),
    ("LINEARREG_ANGLE", {"timeperiod": 33}),
    ("TSF", {}),
    ("TSF", {"timeperiod": 2}),
    ("TSF", {"timeperiod": 11}),
    ("CORREL", {}),
    ("CORREL", {"timeperiod": 1}),
    ("CORREL", {"timeperiod": 2}),
    ("CORREL", {"timeperiod": 7}),
    ("CORREL", {"timeperiod": 3}),
    ("BETA", {}),
    ("BETA", {"timeperiod": 1}),
    ("BETA", {"timeperiod": 2}),
    ("BETA", {"timeperiod": 19}),
    ("BETA", {"timeperiod": 3}),
]

TA_CASES = AVERAGES + EXTREMES + VOLATILITY + PRICE + MOMENTUM + DIRECTIONAL + STATISTICS

# Rows whose agreement with TA-Lib is not expected on some data, with the reason (which of the
# two is right): {(name, frozenset(params.items()), dataset): reason}.
_TWO_POINTS = (
    "the correlation of two points is exactly +-1: quernel's exact sums give 1.0, TA-Lib's "
    "running sums lose digits (0.9999999981); tests/test_statistics.py checks against fractions"
)
_TWO_RETURNS = (
    "the beta of two returns is a ratio of their differences, ill-conditioned where real0's "
    "two returns are close: TA-Lib's sums lose up to 1.6e-7 relative there, quernel's exact "
    "sums and returns keep every digit; tests/test_statistics.py checks against fractions"
)
_TWO_POINT_ANGLE = (
    "the slope of two prices near 3e4 is their difference: quernel's is exact, TA-Lib's sums "
    "of products cancel to 2e-9 relative, which the arctangent carries into angles small "
    "against the median; tests/test_statistics.py checks against exact arithmetic"
)
TALIB_DIFFERS = {
    ("CORREL", frozenset({"timeperiod": 2}.items()), "GOOG"): _TWO_POINTS,
    ("CORREL", frozenset({"timeperiod": 2}.items()), "walk-1e5"): _TWO_POINTS,
    ("BETA", frozenset({"timeperiod": 2}.items()), "EURUSD"): _TWO_RETURNS,
    ("BETA", frozenset({"timeperiod": 2}.items()), "GOOG"): _TWO_RETURNS,
    ("BETA", frozenset({"timeperiod": 2}.items()), "walk-100"): _TWO_RETURNS,
    ("BETA", frozenset({"timeperiod": 2}.items()), "walk-1e-3"): _TWO_RETURNS,
    ("LINEARREG_ANGLE", frozenset({"timeperiod": 2}.items()), "walk-1e5"): _TWO_POINT_ANGLE,
}


def case_id(case):
    name, params = case
    return name + "".join(f"-{k}={v}" for k, v in params.items())


# ---------------------------------------------------------------------------------------------
# Data: every set is a dict of columns open, high, low, close, volume (lists of floats)


def _backtesting_dir():
    spec = importlib.util.find_spec("backtesting")
    if spec is None or spec.origin is None:
        return None
    return os.path.join(os.path.dirname(spec.origin), "test")


def market_data(name):
    """GOOG, EURUSD or BTCUSD from the `backtesting` package (read as CSV, without importing
    it), or None when it is not installed."""
    folder = _backtesting_dir()
    if folder is None:
        return None
    columns = {"open": [], "high": [], "low": [], "close": [], "volume": []}
    with open(os.path.join(folder, f"{name}.csv"), newline="") as handle:
        for row in csv.DictReader(handle):
            for key in columns:
                columns[key].append(float(row[key.capitalize()]))
    return columns


def random_walk(seed, n, level, spread):
    """Bars of a random walk around `level` with moves of about `spread`."""
    rng = random.Random(seed)
    columns = {"open": [], "high": [], "low": [], "close": [], "volume": []}
    close = level
    for _ in range(n):
        open_ = close
        close = max(open_ + rng.gauss(0.0, spread), level * 1e-3)
        high = max(open_, close) + abs(rng.gauss(0.0, spread / 2))
        low = max(min(open_, close) - abs(rng.gauss(0.0, spread / 2)), level * 1e-4)
        columns["open"].append(open_)
        columns["high"].append(high)
        columns["low"].append(low)
        columns["close"].append(close)
        columns["volume"].append(float(rng.randint(1, 10**6)))
    return columns


DATASETS = {
    "GOOG": lambda: market_data("GOOG"),
    "EURUSD": lambda: market_data("EURUSD"),
    "BTCUSD": lambda: market_data("BTCUSD"),
    "walk-1e-3": lambda: random_walk("milli", 3000, 1e-3, 1e-5),
    "walk-1": lambda: random_walk("one", 3000, 1.1, 1e-3),
    "walk-100": lambda: random_walk("hundred", 3000, 100.0, 1.0),
    "walk-1e5": lambda: random_walk("big", 3000, 3e4, 25.0),
}

# Period 1 of the directional indicators and of NATR: TA-Lib's period-1 results leave out the
# percentage (PLUS_DI/MINUS_DI give DM1 / TR1, NATR gives the true range itself) that every
# other period of the same function gives; these classes keep the definitions, 100 * DM1 / TR1
# and 100 * TR / close (test_ta_directional.py shows both against TA-Lib's own period 2).
_PERCENT = ("TA-Lib's timeperiod=1 result leaves out the percentage; ours is 100 times "
            "DM1 / TR1, as for every other period")
for _dataset in DATASETS:
    for _name in ("PLUS_DI", "MINUS_DI"):
        TALIB_DIFFERS[(_name, frozenset({"timeperiod": 1}.items()), _dataset)] = _PERCENT
    TALIB_DIFFERS[("NATR", frozenset({"timeperiod": 1}.items()), _dataset)] = (
        "TA-Lib's timeperiod=1 result is the true range, not normalized; ours is "
        "100 * TR / close, as for every other period")
# TA-Lib's MAXINDEX and MININDEX return integers, 0 during the lookback, where quernel's give
# floats, NaN there (as every class's lookback); after it they are the same numbers, which
# tests/test_ta_extremes.py compares.
for _name, _params in EXTREMES:
    if _name in ("MAXINDEX", "MININDEX"):
        for _dataset in DATASETS:
            TALIB_DIFFERS[(_name, frozenset(_params.items()), _dataset)] = (
                "TA-Lib fills its lookback with 0, quernel with NaN: compared after it in "
                "test_ta_extremes.py")

# The column that feeds each of TA-Lib's input names.
SOURCE = {
    "real": "close",
    "real0": "close",
    "real1": "open",
    "open": "open",
    "high": "high",
    "low": "low",
    "close": "close",
    "volume": "volume",
}


def columns_for(info, data):
    return [data[SOURCE[name]] for name in info.inputs]


def hostile_data(seed, n):
    """Bars whose fields break arithmetic now and then: NaN (also leading), infinities, signed
    zeros, huge and tiny values, constant runs, and high below low."""
    rng = random.Random(seed)
    columns = {"open": [], "high": [], "low": [], "close": [], "volume": []}
    level = rng.choice([1e-3, 1.1, 100.0, 3e4])
    lead = rng.randint(0, 3)
    run = 0
    for i in range(n):
        if i < lead:
            row = [math.nan] * 5
        elif run > 0:
            run -= 1
            row = [columns[k][-1] for k in columns]
        else:
            r = rng.random()
            if r < 0.03:
                run = rng.randint(3, 40)  # a constant run
            level = abs(level + rng.gauss(0.0, level * 0.01)) or 1.0
            spread = level * 0.005
            row = [level, level + spread, level - spread, level + rng.gauss(0, spread),
                   float(rng.randint(0, 1000))]
            if r > 0.95:
                row[rng.randrange(5)] = rng.choice(SPECIAL)
            if r > 0.985:
                row[1], row[2] = row[2], row[1]
        for key, value in zip(columns, row):
            columns[key].append(value)
    return columns
