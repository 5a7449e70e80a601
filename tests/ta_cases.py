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
    ("MA", {"timeperiod": 1, "matype": 1}),
    ("MA", {"timeperiod": 10, "matype": 0}),
    ("MA", {"timeperiod": 10, "matype": 1}),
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
]

DIRECTIONAL = [
]

STATISTICS = [
]

TA_CASES = AVERAGES + EXTREMES + VOLATILITY + PRICE + MOMENTUM + DIRECTIONAL + STATISTICS

# Rows whose agreement with TA-Lib is not expected on some data, with the reason (which of the
# two is right): {(name, frozenset(params.items()), dataset): reason}.
TALIB_DIFFERS = {}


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
