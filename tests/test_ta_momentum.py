"""The momentum classes of the standard catalogue: what tests/test_ta.py's table does not show.

- where the averages of MACD, MACDEXT and APO start;
- what a zero divisor gives, and where that differs from TA-Lib on purpose;
- how long a NaN lingers;
- RSI's and CMO's operation order against a model of their pages, bit for bit.
"""

import math

import pytest

import quernel.ta as ta
from conftest import same
from ta_cases import columns_for, hostile_data, random_walk

inf, nan = math.inf, math.nan


def run(obj, *columns):
    return [obj.next(*row) for row in zip(*columns)]


# ---------------------------------------------------------------------------------------------
# Where the averages start


@pytest.mark.parametrize("obj, line", [
    # The fast average is seeded with the mean of the last 2 of the slow one's 4 prices:
    # (3 + 10) / 2 - (1 + 2 + 3 + 10) / 4.
    (ta.MACD(2, 4, 1), 2.5),
    (ta.MACD(4, 2, 1), 2.5),  # the periods swapped back, as TA-Lib does
    (ta.MACDEXT(2, ta.MA_Type.EMA, 4, ta.MA_Type.EMA, 1), 2.5),
    (ta.MACDEXT(4, ta.MA_Type.EMA, 2, ta.MA_Type.SMA, 1), 6.5 - 4.0),  # swapped with its type
    # APO's averages both start with the first price: EMA(2) of 1, 2, 3, 10 is 1.5, 2.5, 7.5.
    (ta.APO(2, 4, ta.MA_Type.EMA), 7.5 - 4.0),
    (ta.APO(4, 2, ta.MA_Type.EMA), 7.5 - 4.0),
])
def test_where_the_fast_average_starts(obj, line):
    results = run(obj, [1.0, 2.0, 3.0, 10.0])
    first = results[3] if isinstance(results[3], float) else results[3][0]
    assert obj.lookback() == 3 and first == line
    assert all(math.isnan(r if isinstance(r, float) else r[0]) for r in results[:3])


@pytest.mark.parametrize("matype", [0, 1, 2, 3, 4, 5, 6, 8])
def test_every_matype_starts_where_talibs_does(matype):
    """MACDEXT's alignment and APO's and PPO's common start hold for every average type, in
    every role (skipped for the types the catalogue does not have yet)."""
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    from talib import abstract

    cases = [
        ("MACDEXT", dict(fastperiod=5, fastmatype=matype, slowperiod=13, slowmatype=1,
                         signalperiod=4, signalmatype=matype)),
        ("MACDEXT", dict(fastperiod=13, fastmatype=0, slowperiod=5, slowmatype=matype,
                         signalperiod=3, signalmatype=1)),
        ("APO", dict(fastperiod=13, slowperiod=5, matype=matype)),
        ("PPO", dict(fastperiod=5, slowperiod=13, matype=matype)),
    ]
    x = numpy.asarray(random_walk("matypes", 600, 100.0, 1.0)["close"])
    for name, params in cases:
        try:
            obj = getattr(ta, name)(**params)
        except ValueError as error:
            if "yet" in str(error):
                pytest.skip(f"matype {matype} is not in the catalogue yet")
            raise
        assert obj.lookback() == abstract.Function(name, **params).lookback
        theirs = getattr(talib, name)(x, **params)
        ours = getattr(ta.func, name)(x, **params)
        for t, o in zip(*((theirs, ours) if name == "MACDEXT" else ([theirs], [ours]))):
            assert (numpy.isnan(t) == numpy.isnan(o)).all()
            ok = ~numpy.isnan(t)
            scale = numpy.maximum(numpy.abs(t[ok]), numpy.median(numpy.abs(t[ok])))
            assert (numpy.abs(o[ok] - t[ok]) <= 1e-9 * scale).all(), (name, params)


def test_macdfix_is_macd_with_appels_factors():
    closes = random_walk("fix", 200, 100.0, 1.0)["close"]
    ours = run(ta.MACDFIX(4), closes)
    # The same averages by hand: seeds as MACD's, factors 0.15 and 0.075.
    slow = sum(closes[:26]) / 26
    fast = sum(closes[14:26]) / 12
    lines = [fast - slow]
    for x in closes[26:]:
        fast = ((x - fast) * 0.15) + fast
        slow = ((x - slow) * 0.075) + slow
        lines.append(fast - slow)
    assert [r[0] for r in ours[28:]] == lines[3:]
    assert ta.MACDFIX(4).lookback() == 28


# ---------------------------------------------------------------------------------------------
# Zero divisors: TA-Lib's value where it defines one, IEEE's where it only hides a division


# (class, parameters, inputs, our last result, TA-Lib's last result)
ZERO_DIVISORS = [
    # No movement: TA-Lib defines RSI and CMO as 0 (followed).
    ("RSI", {"timeperiod": 3}, [[5.0] * 6], 0.0, 0.0),
    ("CMO", {"timeperiod": 3}, [[5.0] * 6], 0.0, 0.0),
    # A bar without a range, or with high below low: TA-Lib's rule gives 0 (followed).
    ("BOP", {}, [[1.0], [2.0], [2.0], [3.0]], 0.0, 0.0),
    ("BOP", {}, [[1.0], [1.0], [1.5], [0.7]], 0.0, 0.0),
    # A zero reference or slow average: TA-Lib gives 0, a finite value that says "no change";
    # the quotient is infinite (or NaN for 0 / 0), which is what these give.
    ("ROC", {"timeperiod": 1}, [[0.0, 5.0]], inf, 0.0),
    ("ROC", {"timeperiod": 1}, [[0.0, 0.0]], nan, 0.0),
    ("ROCP", {"timeperiod": 1}, [[-0.0, -5.0]], inf, 0.0),
    ("ROCR", {"timeperiod": 1}, [[0.0, -5.0]], -inf, 0.0),
    ("ROCR100", {"timeperiod": 1}, [[0.0, 5.0]], inf, 0.0),
    ("PPO", {"fastperiod": 2, "slowperiod": 3, "matype": 0}, [[1.0, 1.0, -2.0]], -inf, 0.0),
    ("TRIX", {"timeperiod": 1}, [[0.0, 1.0]], inf, 0.0),
]


@pytest.mark.parametrize("name, params, inputs, ours, theirs", ZERO_DIVISORS)
def test_zero_divisors(name, params, inputs, ours, theirs):
    got = run(getattr(ta, name)(**params), *inputs)[-1]
    assert same(got, ours)
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    their = getattr(talib, name)(*(numpy.asarray(c) for c in inputs), **params)[-1]
    assert same(float(their), theirs), "TA-Lib's value changed: review the page"


def test_a_nan_range_is_not_a_zero_range():
    bop = ta.BOP()
    assert math.isnan(bop.next(1.0, nan, 0.0, 1.0))
    assert math.isnan(bop.next(1.0, inf, inf, 2.0))
    assert bop.next(1.0, inf, 0.0, 2.0) == 0.0  # 1 / inf


# ---------------------------------------------------------------------------------------------
# How long a NaN lingers


def nan_positions(name, params, at=150, n=400):
    """Which results a single NaN price at `at` turns to NaN, counted from `at`."""
    data = random_walk("linger", n, 100.0, 1.0)
    clean = columns_for(_info(name), data)
    dirty = [list(c) for c in clean]
    dirty[-1][at] = nan
    got = run(getattr(ta, name)(**params), *dirty)
    width = [r if isinstance(r, tuple) else (r,) for r in got]
    return [i - at for i, r in enumerate(width) if i >= at and any(math.isnan(v) for v in r)]


def _info(name):
    from quernel._registry import CLASSES

    return next(info for info in CLASSES if info.standard and info.name == name)


@pytest.mark.parametrize("name, params, lingers", [
    ("MOM", {"timeperiod": 7}, [0, 7]),
    ("ROC", {"timeperiod": 7}, [0, 7]),
    ("ROCR100", {"timeperiod": 1}, [0, 1]),
    ("BOP", {}, [0]),
    ("APO", {"fastperiod": 5, "slowperiod": 13, "matype": 0}, list(range(13))),
    ("PPO", {"fastperiod": 5, "slowperiod": 13, "matype": 0}, list(range(13))),
    ("MACDEXT", {}, list(range(26 + 9 - 1))),
    # The recursive averages keep it until reset.
    ("RSI", {}, list(range(250))),
    ("CMO", {"timeperiod": 5}, list(range(250))),
    ("MACD", {}, list(range(250))),
    ("MACDFIX", {}, list(range(250))),
    ("APO", {}, list(range(250))),
    ("TRIX", {"timeperiod": 5}, list(range(250))),
])
def test_how_long_a_nan_lingers(name, params, lingers):
    assert nan_positions(name, params) == lingers


# ---------------------------------------------------------------------------------------------
# RSI and CMO follow their pages' operation order, bit for bit, NaN and infinities included


def wilder_model(prices, period, reciprocal):
    """The average gains and losses as docs/ta/RSI.md and CMO.md state them, or None."""
    scale = (lambda s: s * (1.0 / period)) if reciprocal else (lambda s: s / period)
    started = False
    previous = gain = loss = 0.0
    seen = 0
    for x in prices:
        if not started:
            if math.isnan(x):
                yield None
                continue
            started = True
        change = x - previous
        previous = x
        g = 0.0 if change < 0.0 else change
        lo = 0.0 if change > 0.0 else -change
        if seen > period:
            gain = scale(gain * (period - 1.0) + g)
            loss = scale(loss * (period - 1.0) + lo)
        else:
            seen += 1
            if seen == 1:
                yield None
                continue
            gain, loss = gain + g, loss + lo
            if seen <= period:
                yield None
                continue
            gain, loss = scale(gain), scale(loss)
        yield gain, loss


def rsi_model(prices, period):
    for averages in wilder_model(prices, period, reciprocal=True):
        if averages is None:
            yield nan
            continue
        total = averages[0] + averages[1]
        yield 0.0 if total == 0.0 else 100.0 * (averages[0] / total)


def cmo_model(prices, period):
    for averages in wilder_model(prices, period, reciprocal=False):
        if averages is None:
            yield nan
            continue
        gain, loss = averages
        total = gain + loss
        yield 0.0 if total == 0.0 else 100.0 * ((gain - loss) / total)


@pytest.mark.parametrize("cls, model", [(ta.RSI, rsi_model), (ta.CMO, cmo_model)])
@pytest.mark.parametrize("period", [2, 3, 14])
def test_rsi_and_cmo_follow_their_operation_order(cls, model, period):
    for seed in range(4):
        closes = hostile_data(f"wilder-{period}-{seed}", 600)["close"]
        want = list(model(closes, period))
        got = run(cls(period), closes)
        assert all(same(g, w) for g, w in zip(got, want)), seed
