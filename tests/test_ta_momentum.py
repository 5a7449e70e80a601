"""The momentum classes of the standard catalogue: what tests/test_ta.py's table does not show.

- where the averages of MACD, MACDEXT and APO start;
- what a zero divisor gives, and where that differs from TA-Lib on purpose;
- how long a NaN lingers;
- RSI's and CMO's operation order against a model of their pages, bit for bit.
"""

import math
import struct
import zlib

import pytest

import quernel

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


def nan_positions(name, params, at=150, n=400, column=-1):
    """Which results a single NaN input at `at` (in the last column, or `column`) turns to NaN,
    counted from `at`."""
    data = random_walk("linger", n, 100.0, 1.0)
    clean = columns_for(_info(name), data)
    dirty = [list(c) for c in clean]
    dirty[column][at] = nan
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
    # The oscillators: a NaN close is the current bar's alone (WILLR), or in every window of
    # the averages that follow it (STOCH: 3 slowk and 3 slowd results, overlapping).
    ("WILLR", {"timeperiod": 9}, [0]),
    ("STOCHF", {}, [0, 1, 2]),
    ("STOCH", {}, [0, 1, 2, 3, 4]),
    ("STOCH", {"slowk_matype": 1}, list(range(250))),
    ("STOCHRSI", {}, list(range(250))),  # the RSI keeps it
    ("CCI", {"timeperiod": 9}, list(range(9))),
    ("ULTOSC", {}, list(range(28 + 1))),  # the close, then the next bar's previous close
    ("MFI", {"timeperiod": 9}, list(range(9))),  # a NaN volume: its own flow
])
def test_how_long_a_nan_lingers(name, params, lingers):
    assert nan_positions(name, params) == lingers


@pytest.mark.parametrize("name, params, column, lingers", [
    ("WILLR", {"timeperiod": 9}, 0, list(range(9))),  # a high: its window
    ("STOCHF", {}, 1, list(range(5 + 3 - 1))),  # a low: its window, then fastd's
    ("ULTOSC", {}, 0, list(range(28))),  # a high: its bar's true range
    ("MFI", {"timeperiod": 9}, 2, list(range(9 + 1))),  # a close: two changes of price
])
def test_how_long_a_nan_in_a_price_lingers(name, params, column, lingers):
    assert nan_positions(name, params, column=column) == lingers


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


# ---------------------------------------------------------------------------------------------
# The oscillators: a zero divisor and TA-Lib's tolerance for one


def last_of(result):
    return result if isinstance(result, float) else result[0]


FLAT = [[5.0] * 8] * 3
# (class, parameters, inputs, the last result, ours and TA-Lib's alike)
OSCILLATOR_ZERO_DIVISORS = [
    ("STOCH", {"fastk_period": 3, "slowk_period": 2, "slowd_period": 2}, FLAT, 0.0),
    ("STOCHF", {"fastk_period": 3, "fastd_period": 1}, FLAT, 0.0),
    ("STOCHF", {"fastk_period": 2, "fastd_period": 1}, [[0.0] * 3] * 3, 0.0),
    ("STOCHRSI", {"timeperiod": 3, "fastk_period": 2, "fastd_period": 1}, [[5.0] * 8], 0.0),
    ("WILLR", {"timeperiod": 3}, FLAT, 0.0),
    ("CCI", {"timeperiod": 3}, FLAT, 0.0),
    ("CCI", {"timeperiod": 2}, [[0.0] * 3] * 3, 0.0),
    ("ULTOSC", {"timeperiod1": 1, "timeperiod2": 2, "timeperiod3": 3}, FLAT, 0.0),
    # One window without a true range: its share is 0 (4 * 0 + 2 * 1 + 3.5 / 4.5, over 7).
    ("ULTOSC", {"timeperiod1": 1, "timeperiod2": 2, "timeperiod3": 3},
     [[10.0, 12.0, 11.0, 11.0], [9.0, 10.0, 9.0, 11.0], [9.5, 11.0, 11.0, 11.0]],
     100.0 * ((2.0 + 3.5 / 4.5) / 7.0)),
    ("MFI", {"timeperiod": 3}, FLAT + [[1.0] * 8], 0.0),  # no money flow
    ("MFI", {"timeperiod": 2}, [[1.0, 2.0, 3.0]] * 3 + [[0.0] * 3], 0.0),  # no volume
    # A range of -inf to inf is flat for the tolerance (an infinite scale), as TA-Lib has it.
    ("STOCHF", {"fastk_period": 2, "fastd_period": 1},
     [[1.0, inf, 2.0], [0.0, -inf, 0.0], [1.0, 1.0, inf]], 0.0),
]


@pytest.mark.parametrize("name, params, inputs, want", OSCILLATOR_ZERO_DIVISORS)
def test_oscillator_zero_divisors(name, params, inputs, want):
    got = last_of(run(getattr(ta, name)(**params), *inputs)[-1])
    assert same(got, want)
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    theirs = getattr(talib, name)(*(numpy.asarray(c) for c in inputs), **params)
    theirs = theirs if isinstance(theirs, numpy.ndarray) else theirs[0]
    assert same(float(theirs[-1]), want), "TA-Lib's value changed: review the pages"


def _near_flat(name, level, step):
    """Inputs whose last result hangs on whether a difference of about `step` times `level`
    counts as zero."""
    a, b = level, level * (1.0 + step)
    if name == "STOCHF":  # the close at the top of a two-bar range (100), or flat (0)
        return {"fastk_period": 2, "fastd_period": 1}, [[a, b], [a, b], [a, b]]
    if name == "WILLR":  # the close at the bottom of a two-bar range (-100), or flat (0)
        return {"timeperiod": 2}, [[a, b], [a, b], [a, a]]
    if name == "CCI-distance":  # the price a hair above a mean with a wide deviation
        tps = [level * 0.999, level * 1.001, b]
    elif name == "CCI-deviation":  # a hair of deviation in nine equal prices
        tps = [a] * 9 + [b]
    else:  # MFI: a typical price a hair above the previous one (all positive flow, or none)
        return {"timeperiod": 2}, [[a, a, b]] * 3 + [[1.0, 1.0, 1.0]]
    return {"timeperiod": len(tps)}, [tps] * 3


@pytest.mark.parametrize("name", ["STOCHF", "WILLR", "CCI-distance", "CCI-deviation", "MFI"])
@pytest.mark.parametrize("level", [1e-20, 1.0, 3.7, 3e4])
def test_the_tolerance_for_zero_is_talibs(name, level):
    """A difference of 2**-47 of the prices counts as zero, one of 2**-43 does not, at any
    level of prices: as in TA-Lib."""
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    cls = name.split("-")[0]
    results = []
    for step in (2.0 ** -47, 2.0 ** -43):
        params, inputs = _near_flat(name, level, step)
        ours = last_of(run(getattr(ta, cls)(**params), *inputs)[-1])
        theirs = getattr(talib, cls)(*(numpy.asarray(c) for c in inputs), **params)
        theirs = theirs if isinstance(theirs, numpy.ndarray) else theirs[0]
        assert same(ours, float(theirs[-1])), (step, ours, float(theirs[-1]))
        results.append(ours)
    assert results[0] == 0.0 and results[1] != 0.0


def running_residue(amounts, period):
    """What a running window sum (sum + (x - old)) leaves once the window holds only zeros."""
    total = 0.0
    for i, x in enumerate(amounts):
        total = total + (x - (amounts[i - period] if i >= period else 0.0))
    return total


def test_a_quiet_window_after_a_busy_one_gives_talibs_zero():
    """Busy bars, then a constant price: every window of the quiet bars has no money flow and
    no true range. A running sum would still hold a residue of the busy bars (the fixture
    checks that it does), and a ratio of residues is any number; the sums are exactly 0."""
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    data = random_walk("busy", 80, 3e4, 3000.0)
    for key in data:
        data[key] = data[key] + [data["close"][-1]] * 30
    high, low, close = data["high"], data["low"], data["close"]
    tp = [(h + lo + c) / 3.0 for h, lo, c in zip(high, low, close)]
    flows = [t * v for t, v in zip(tp, data["volume"])]
    rising = [f if t > p else 0.0 for f, t, p in zip(flows[1:], tp[1:], tp)]
    ranges = [max(high[i], close[i - 1]) - min(low[i], close[i - 1]) for i in range(1, 110)]
    assert running_residue(rising, 5) != 0.0
    assert all(running_residue(ranges, p) != 0.0 for p in (3, 5, 7))
    for name, params in [("MFI", {"timeperiod": 5}),
                         ("ULTOSC", {"timeperiod1": 3, "timeperiod2": 5, "timeperiod3": 7})]:
        columns = columns_for(_info(name), data)
        ours = run(getattr(ta, name)(**params), *columns)
        theirs = getattr(talib, name)(*(numpy.asarray(c) for c in columns), **params)
        assert ours[-20:] == [0.0] * 20 == list(theirs[-20:]), name


def with_real(data, offset, value):
    body = data[:offset] + struct.pack("<d", value) + data[offset + 8:-4]
    return body + struct.pack("<I", zlib.crc32(body))


# The first window sum of MFI(2) (the positive side's) and of ULTOSC(1, 1, 2) (the buying
# pressure's over the shortest window): after the header, the parameters, the start flag, the
# previous price and its flag, a ring of two slots, its write position and count.
MFI_SUM = 6 + 8 + 1 + 8 + 1 + 2 * 8 + 16
ULTOSC_SUM = 6 + 3 * 8 + 1 + 8 + 1 + 2 * 8 + 16


@pytest.mark.parametrize("obj, bars, offset, value, refused", [
    (ta.MFI(2), [(1.0, 1.0, 1.0, 5.0)] * 4, MFI_SUM, 0.0, None),
    (ta.MFI(2), [(1.0, 1.0, 1.0, 5.0)] * 4, MFI_SUM, 1e-9, "a window of zeros sums to 0.0"),
    (ta.ULTOSC(1, 1, 2), [(1.0, 1.0, 1.0)] * 4, ULTOSC_SUM, 1e-9, "sums to 0.0"),
    (ta.ULTOSC(1, 1, 2), [(2.0, 1.0, 1.5), (2.0, 1.0, nan)], ULTOSC_SUM, 1.0,
     "not a number"),
])
def test_snapshots_of_window_sums_are_checked(obj, bars, offset, value, refused):
    """A loaded window sum must be what the object could have reached: 0.0 for a window of
    zeros (else a ratio of residues follows), not a number while its window holds a NaN."""
    for bar in bars:
        obj.next(*bar)
    data = with_real(quernel.snapshot(obj), offset, value)
    if refused is None:
        assert quernel.snapshot(quernel.restore(data)) == data
        return
    with pytest.raises(ValueError, match=refused):
        quernel.restore(data)


# ---------------------------------------------------------------------------------------------
# WILLR, STOCHF's %K and CCI follow their pages' operation order, bit for bit, NaN and
# infinities included


def started(columns):
    """The rows from the first one without a NaN (the leading ones give NaN)."""
    rows = list(zip(*columns))
    first = next((i for i, r in enumerate(rows) if not any(math.isnan(v) for v in r)), len(rows))
    return first, rows[first:]


def extremes(highs, lows):
    """The window's greatest high and least low (the oldest of equal ones), NaN if it holds a
    NaN."""
    if any(math.isnan(v) for v in highs + lows):
        return nan, nan
    return max(highs), min(lows)


def flat(highest, lowest):
    return abs(highest - lowest) <= 1e-14 * (abs(highest) + abs(lowest))


def range_model(columns, period, formula):
    first, rows = started(columns)
    out = [nan] * first
    for i, (_, _, close) in enumerate(rows):
        if i + 1 < period:
            out.append(nan)
            continue
        window = rows[i + 1 - period:i + 1]
        hh, ll = extremes([r[0] for r in window], [r[1] for r in window])
        out.append(0.0 if flat(hh, ll) else formula(close, hh, ll))
    return out


def cci_model(columns, period):
    first, rows = started(columns)
    out = [nan] * first
    slots = [0.0] * period
    for i, (h, lo, c) in enumerate(rows):
        tp = ((h + lo) + c) / 3.0
        slots[i % period] = tp
        if i + 1 < period:
            out.append(nan)
            continue
        total = 0.0
        for x in slots:
            total = total + x
        mean = total / period
        deviation = 0.0
        for x in slots:
            deviation = deviation + abs(x - mean)
        deviation = deviation / period
        distance = tp - mean
        zero = abs(distance) <= 1e-14 * abs(mean) or abs(deviation) <= 1e-14 * abs(mean)
        out.append(0.0 if zero else distance / (0.015 * deviation))
    return out


MODELS = [
    ("WILLR", lambda p: {"timeperiod": p},
     lambda cols, p: range_model(cols, p, lambda c, hh, ll: -100.0 * ((hh - c) / (hh - ll)))),
    ("STOCHF", lambda p: {"fastk_period": p, "fastd_period": 1},
     lambda cols, p: range_model(cols, p, lambda c, hh, ll: 100.0 * ((c - ll) / (hh - ll)))),
    ("CCI", lambda p: {"timeperiod": p}, cci_model),
]


@pytest.mark.parametrize("name, params, model", MODELS)
@pytest.mark.parametrize("period", [2, 3, 14])
def test_oscillators_follow_their_operation_order(name, params, model, period):
    for seed in range(4):
        data = hostile_data(f"order-{name}-{period}-{seed}", 600)
        columns = columns_for(_info(name), data)
        want = model(columns, period)
        got = [last_of(r) for r in run(getattr(ta, name)(**params(period)), *columns)]
        assert all(same(g, w) for g, w in zip(got, want)), seed


# ---------------------------------------------------------------------------------------------
# STOCHRSI with an adaptive (KAMA) fastd


def test_stochrsi_with_kama_after_a_pinned_fastk():
    """Where %K stays pinned at 0 or 100, KAMA's window holds no move: its sum of moves is
    exactly 0.0 (not the residue of the moves that left), so its efficiency ratio is 1."""
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    closes = numpy.asarray(random_walk("one", 3000, 1.1, 1e-3)["close"])
    theirs = talib.STOCHRSI(closes, 10, 4, 10, 6)[1]
    ours = ta.func.STOCHRSI(closes, 10, 4, 10, 6)[1]
    ok = ~numpy.isnan(theirs)
    assert numpy.allclose(ours[ok], theirs[ok], rtol=1e-9, atol=1e-9)
