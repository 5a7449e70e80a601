"""Wilder's directional movement (PLUS_DM, MINUS_DM, PLUS_DI, MINUS_DI, DX, ADX, ADXR) and the
volatility and volume classes built on the same pieces (ATR, NATR, OBV, AD, ADOSC).

test_ta.py compares them with TA-Lib on real and random data; here: the operation order each
docs page states, bit for bit against a Python model of it on hostile streams; TA-Lib's answers
for zero ranges and denominators, which the random data never reach; the period-1 results
that differ from TA-Lib on purpose; how long a NaN lingers."""

import math

import pytest

import quernel.ta as ta
from conftest import same
from model import _div
from ta_cases import TA_CASES, case_id, columns_for, hostile_data, random_walk

NAN = math.nan
OURS = ("PLUS_DM", "MINUS_DM", "PLUS_DI", "MINUS_DI", "DX", "ADX", "ADXR",
        "ATR", "NATR", "OBV", "AD", "ADOSC")
CASES = [case for case in TA_CASES if case[0] in OURS]


# ---------------------------------------------------------------------------------------------
# The model: each page's operation order, in Python floats (one rounding per operation)


def greater(a, b):
    return a if (a > b or a != a) else b


def true_range(high, low, previous_close):
    return greater(greater(high - low, abs(high - previous_close)), abs(low - previous_close))


def movement(high, low, previous_high, previous_low):
    up = high - previous_high
    down = previous_low - low
    if up != up or down != down:
        return NAN, NAN
    return (up if (up > down and up > 0.0) else 0.0,
            down if (down > up and down > 0.0) else 0.0)


class WilderSum:
    def __init__(self, n):
        self.n, self.total, self.seen = n, 0.0, 0

    def update(self, x):
        if self.seen + 1 >= self.n:
            self.total = x if self.n == 1 else (self.total - _div(self.total, self.n)) + x
        else:
            self.total = self.total + x
        self.seen = min(self.seen + 1, self.n)
        return self.total

    def ready(self):
        return self.seen >= max(self.n - 1, 1)


class WilderAverage:
    def __init__(self, n, scale=False):
        self.n, self.current, self.seen, self.scale = n, 0.0, 0, scale
        self.retain, self.share = (n - 1.0) / n, 1.0 / n

    def update(self, x):
        if self.seen >= self.n:
            if self.n == 1:
                self.current = x
            elif self.scale:  # ATR's
                self.current = (self.current * self.retain) + (x * self.share)
            else:  # ADX's
                self.current = _div(self.current * (self.n - 1.0) + x, self.n)
            return self.current
        self.current = self.current + x
        self.seen += 1
        if self.seen < self.n:
            return NAN
        self.current = _div(self.current, self.n)
        return self.current

    def leave_out(self):
        if self.seen < self.n:
            self.seen += 1
            if self.seen == self.n:
                self.current = _div(self.current, self.n)
        return self.current if self.seen >= self.n else NAN


def directional(rows, n, kind):
    """PLUS_DM ... ADXR over rows of (high, low, close)."""
    out, previous = [], None
    plus, minus, ranges = WilderSum(n), WilderSum(n), WilderSum(n)
    adx, last_dx, past = WilderAverage(n), 0.0, []
    for high, low, close in rows:
        if previous is None:
            previous = (high, low, close)
            out.append(NAN)
            continue
        p, m = movement(high, low, previous[0], previous[1])
        r = true_range(high, low, previous[2])
        previous = (high, low, close)
        plus.update(p)
        minus.update(m)
        ranges.update(r)
        if kind in ("PLUS_DM", "MINUS_DM"):
            total = plus.total if kind == "PLUS_DM" else minus.total
            out.append(total if plus.ready() else NAN)
            continue
        if ranges.seen < n:
            out.append(NAN)
            continue
        pdi, mdi = (0.0 if ranges.total == 0.0 else 100.0 * _div(s.total, ranges.total)
                    for s in (plus, minus))
        if kind in ("PLUS_DI", "MINUS_DI"):
            out.append(pdi if kind == "PLUS_DI" else mdi)
            continue
        total = pdi + mdi
        defined = not (-1e-14 < total < 1e-14)
        if defined:
            last_dx = 100.0 * _div(abs(pdi - mdi), total)
        if kind == "DX":
            out.append(last_dx)
            continue
        value = adx.update(last_dx) if defined else adx.leave_out()
        if kind == "ADX":
            out.append(value)
            continue
        if adx.seen < n:
            out.append(NAN)
            continue
        out.append((value + past[0]) / 2.0 if len(past) == n - 1 else NAN)
        past = (past + [value])[-(n - 1):]
    return out


def average_true_range(rows, n, normalized):
    out, previous_close, average = [], None, WilderAverage(n, scale=True)
    for high, low, close in rows:
        if previous_close is None:
            previous_close = close
            out.append(NAN)
            continue
        atr = average.update(true_range(high, low, previous_close))
        previous_close = close
        if normalized and average.seen >= n:
            atr = 0.0 if close == 0.0 else _div(atr, close) * 100.0
        out.append(atr)
    return out


def on_balance_volume(rows):
    out, total, previous = [], None, None
    for close, volume in rows:
        if total is None:
            total = volume
        elif close > previous:
            total = total + volume
        elif close < previous:
            total = total - volume
        elif close != previous:
            total = NAN
        previous = close
        out.append(total)
    return out


def accumulation(total, high, low, close, volume):
    span = high - low
    if span <= 0.0:
        return total
    return total + _div((close - low) - (high - close), span) * volume


def accumulation_distribution(rows):
    out, total = [], 0.0
    for row in rows:
        total = accumulation(total, *row)
        out.append(total)
    return out


def chaikin_oscillator(rows, fast, slow, seed_with_mean=False):
    out, total, averages = [], 0.0, None
    factors = [2.0 / (fast + 1.0), 2.0 / (slow + 1.0)]
    values = []
    for i, row in enumerate(rows):
        total = accumulation(total, *row)
        values.append(total)
        if seed_with_mean:  # the seeding TA-Lib's EMA function uses, for contrast
            averages = [sum(values[:p]) / p if len(values) == p else
                        (((total - a) * k) + a if a is not None else None)
                        for p, k, a in zip((fast, slow), factors, averages or (None, None))]
        elif averages is None:
            averages = [total, total]
        else:
            averages = [(k * total) + ((1.0 - k) * a) for k, a in zip(factors, averages)]
        out.append(averages[0] - averages[1] if i >= max(fast, slow) - 1 else NAN)
    return out


def model(name, params, columns):
    """The model's results for a catalogue row, leading NaN rows skipped as the catalogue does."""
    rows = list(zip(*columns))
    lead = next((i for i, row in enumerate(rows) if not any(x != x for x in row)), len(rows))
    rows = rows[lead:]
    if name in ("ATR", "NATR"):
        out = average_true_range(rows, params.get("timeperiod", 14), name == "NATR")
    elif name == "OBV":
        out = on_balance_volume(rows)
    elif name == "AD":
        out = accumulation_distribution(rows)
    elif name == "ADOSC":
        out = chaikin_oscillator(rows, params.get("fastperiod", 3), params.get("slowperiod", 10))
    else:
        if name in ("PLUS_DM", "MINUS_DM"):
            rows = [(h, l, 0.0) for h, l in rows]
        out = directional(rows, params.get("timeperiod", 14), name)
    return [NAN] * lead + out


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_follows_the_stated_operation_order(case):
    name, params = case
    for seed in range(3):
        columns = columns_for(_info(name), hostile_data(f"order-{case_id(case)}-{seed}", 600))
        obj = getattr(ta, name)(**params)
        ours = [obj.next(*row) for row in zip(*columns)]
        want = model(name, params, columns)
        for i, (o, w) in enumerate(zip(ours, want)):
            assert same(o, w), (seed, i, o, w)


def _info(name):
    from quernel._registry import CLASSES

    return next(info for info in CLASSES if info.standard and info.name == name)


# ---------------------------------------------------------------------------------------------
# Zero ranges and denominators: what TA-Lib gives, bar for bar


def _bars(high, low, close):
    return {"high": list(map(float, high)), "low": list(map(float, low)),
            "close": list(map(float, close)), "volume": [1000.0 + i for i in range(len(high))],
            "open": list(map(float, close))}


def _dx_underflow(at):
    """A close of 1e20 at bar `at`: the next true range is so large that both indices fall below
    1e-14 for many bars, so that DX is undefined there (it repeats) and ADX leaves them out,
    in its seed (at 3, 4) and after it (at 8)."""
    walk = random_walk("underflow", 40, 10.0, 0.5)
    walk["close"][at] = 1e20
    return walk


def _dx_threshold(step):
    """+DI exactly 1e-14 (step 1e-16: DX is defined) or just under it (9.9e-17: undefined)."""
    high = [i * step for i in range(8)]
    return _bars(high, [h - step for h in high], [(-1.0) ** (i + 1) for i in range(8)])


FIXTURES = {
    # every range 0: the indices, DX and ADX are 0, as is NATR
    "constant": _bars([5] * 12, [5] * 12, [5] * 12),
    # inside bars: no movement but a range; DX is undefined and 0, until the last bar
    "inside": _bars([10, 9.9, 9.8, 9.7, 9.6, 9.5, 9.6], [9, 9.1, 9.2, 9.3, 9.4, 9.45, 9.3],
                    [9.5, 9.5, 9.5, 9.5, 9.5, 9.475, 9.45]),
    # equal up and down moves give no movement to either side
    "ties": _bars([10, 11, 12, 11, 12, 13, 12, 11], [9, 8, 7, 8, 7, 6, 7, 8],
                  [9.5, 9.5, 9.5, 9.5, 9.5, 9.5, 9.5, 9.5]),
    "underflow-3": _dx_underflow(3),
    "underflow-4": _dx_underflow(4),
    "underflow-8": _dx_underflow(8),
    "threshold-at": _dx_threshold(1e-16),
    "threshold-below": _dx_threshold(9.9e-17),
    # a close of 0 (NATR 0) and bars whose high is at or below their low (AD unchanged)
    "zero-close": _bars([1, 2, 3, 2, 1, 1, 2, 2], [0, 1, 2, 1, 0, 0, 2, 3],
                        [0.5, 1.5, 2.5, 0, 0.5, 0, 2, 2]),
    # equal closes leave OBV as it is
    "flat-closes": _bars([2, 3, 3, 4, 4, 3], [1, 2, 2, 3, 3, 2], [1.5, 2.5, 2.5, 2.5, 3.5, 2.5]),
}


@pytest.mark.parametrize("fixture", sorted(FIXTURES))
@pytest.mark.parametrize("case", [("PLUS_DM", {"timeperiod": 2}), ("MINUS_DM", {"timeperiod": 1}),
                                  ("PLUS_DI", {"timeperiod": 3}), ("MINUS_DI", {"timeperiod": 2}),
                                  ("DX", {"timeperiod": 2}), ("DX", {"timeperiod": 3}),
                                  ("ADX", {"timeperiod": 2}), ("ADX", {"timeperiod": 3}),
                                  ("ADXR", {"timeperiod": 3}), ("ATR", {"timeperiod": 2}),
                                  ("NATR", {"timeperiod": 2}), ("OBV", {}), ("AD", {}),
                                  ("ADOSC", {"fastperiod": 2, "slowperiod": 3})], ids=case_id)
def test_zero_denominators_as_talib(case, fixture):
    numpy = pytest.importorskip("numpy")
    talib = pytest.importorskip("talib")
    name, params = case
    inputs = [numpy.asarray(c) for c in columns_for(_info(name), FIXTURES[fixture])]
    theirs = getattr(talib, name)(*inputs, **params)
    ours = getattr(ta.func, name)(*inputs, **params)
    assert numpy.array_equal(numpy.isnan(ours), numpy.isnan(theirs))
    # within 1e-9 of the value or of the series' typical size, as test_ta.py (ADOSC differs in
    # the last bits where the 1e20 close makes its averages cancel)
    finite = numpy.abs(theirs[numpy.isfinite(theirs)])
    scale = numpy.maximum(numpy.abs(theirs), numpy.median(finite) if finite.size else 1.0)
    assert (numpy.abs(ours - theirs) <= 1e-9 * scale)[~numpy.isnan(theirs)].all(), (ours, theirs)


def test_the_fixtures_reach_the_cases_they_name():
    """Guards the fixtures above: each reaches the branch it is there for."""
    columns = columns_for(_info("DX"), FIXTURES["underflow-8"])
    dx = ta.func.DX(*columns, timeperiod=3)
    assert dx[9] == dx[8] and dx[8] != 0.0  # undefined after a defined one: repeated
    adx = ta.func.ADX(*columns, timeperiod=3)
    assert adx[9] == adx[8]  # and left out of ADX
    columns = columns_for(_info("DX"), FIXTURES["underflow-3"])
    dx = ta.func.DX(*columns, timeperiod=3)
    # the seed of ADX: the mean of three DX values, of which only the first is defined
    assert ta.func.ADX(*columns, timeperiod=3)[5] == dx[3] / 3.0
    for step, defined in (("threshold-at", True), ("threshold-below", False)):
        columns = columns_for(_info("DX"), FIXTURES[step])
        assert bool(ta.func.DX(*columns, timeperiod=2)[2] == 100.0) is defined
    natr = ta.func.NATR(*columns_for(_info("NATR"), FIXTURES["zero-close"]), timeperiod=2)
    assert natr[3] == 0.0 and natr[5] == 0.0


# ---------------------------------------------------------------------------------------------
# Period 1: the definitions, where TA-Lib's period-1 results leave out the percentage


def test_period_one_keeps_the_percentages_talib_leaves_out():
    """TA-Lib's PLUS_DI/MINUS_DI with timeperiod 1 give DM1 / TR1 (a fraction) where every other
    period gives the percentage 100 * DMn / TRn, and its NATR with timeperiod 1 gives the true
    range itself where every other period gives 100 * ATR / close. Both are left-out steps of a
    shortcut for period 1: the definitions do not change with the period, and these classes
    follow them (ta_cases.TALIB_DIFFERS names the rows)."""
    numpy = pytest.importorskip("numpy")
    talib = pytest.importorskip("talib")
    data = random_walk("period-one", 500, 100.0, 1.0)
    h, l, c = (numpy.asarray(data[k]) for k in ("high", "low", "close"))
    for name in ("PLUS_DI", "MINUS_DI"):
        ours = getattr(ta.func, name)(h, l, c, timeperiod=1)
        theirs = getattr(talib, name)(h, l, c, timeperiod=1)
        assert numpy.allclose(ours[1:], 100.0 * theirs[1:], rtol=1e-12, atol=1e-12)
        # TA-Lib's own period 2, in percent, against ours
        assert numpy.allclose(getattr(ta.func, name)(h, l, c, timeperiod=2)[2:],
                              getattr(talib, name)(h, l, c, timeperiod=2)[2:], rtol=1e-12)
    assert numpy.array_equal(talib.NATR(h, l, c, timeperiod=1)[1:], talib.TRANGE(h, l, c)[1:])
    ours = ta.func.NATR(h, l, c, timeperiod=1)
    assert numpy.array_equal(ours[1:], (talib.TRANGE(h, l, c)[1:] / c[1:]) * 100.0)
    assert numpy.array_equal(talib.NATR(h, l, c, timeperiod=2)[2:],
                             (talib.ATR(h, l, c, timeperiod=2)[2:] / c[2:]) * 100.0)


# ---------------------------------------------------------------------------------------------
# ADOSC: both averages start at the first A/D value


def test_adosc_seeds_its_averages_with_the_first_value():
    """The averages in TA-Lib's ADOSC start from the first A/D value, not from the mean of the
    first `period` values as its EMA does: the first results show it."""
    numpy = pytest.importorskip("numpy")
    talib = pytest.importorskip("talib")
    data = random_walk("adosc-seed", 60, 100.0, 1.0)
    columns = columns_for(_info("ADOSC"), data)
    theirs = talib.ADOSC(*(numpy.asarray(col) for col in columns), fastperiod=3, slowperiod=6)
    rows = list(zip(*columns))
    first = chaikin_oscillator(rows, 3, 6)
    mean = chaikin_oscillator(rows, 3, 6, seed_with_mean=True)
    scale = numpy.median(numpy.abs(theirs[5:]))
    assert abs(first[5] - theirs[5]) <= 1e-9 * scale
    assert abs(mean[5] - theirs[5]) > 1e-3 * scale
    ours = ta.func.ADOSC(*(numpy.asarray(col) for col in columns), fastperiod=3, slowperiod=6)
    assert all(same(float(o), f) for o, f in zip(ours, first))


# ---------------------------------------------------------------------------------------------
# How long a NaN lingers (each page says so)

# (name, params, the input that holds a NaN at bar K, first and end of the NaN results counted
# from K; None: until reset)
LINGER = [
    ("PLUS_DM", {"timeperiod": 1}, "high", 0, 2),
    ("MINUS_DM", {"timeperiod": 1}, "low", 0, 2),
    ("PLUS_DM", {}, "low", 0, None),
    ("MINUS_DM", {"timeperiod": 2}, "high", 0, None),
    ("PLUS_DI", {"timeperiod": 1}, "close", 1, 2),
    ("MINUS_DI", {}, "close", 1, None),
    ("PLUS_DI", {}, "high", 0, None),
    ("DX", {}, "low", 0, None),
    ("ADX", {}, "close", 1, None),
    ("ADXR", {}, "high", 0, None),
    ("ATR", {"timeperiod": 1}, "close", 1, 2),
    ("ATR", {"timeperiod": 1}, "high", 0, 1),
    ("ATR", {}, "low", 0, None),
    ("NATR", {"timeperiod": 1}, "close", 0, 2),
    ("NATR", {}, "close", 0, None),
    ("OBV", {}, "close", 0, None),
    ("OBV", {}, "volume", 0, None),
    ("AD", {}, "volume", 0, None),
    ("AD", {}, "high", 0, None),
    ("ADOSC", {}, "close", 0, None),
]
K = 60


@pytest.mark.parametrize("name, params, column, first, end", LINGER,
                         ids=[f"{r[0]}-{r[2]}-{r[1]}" for r in LINGER])
def test_how_long_a_nan_lingers(name, params, column, first, end):
    data = random_walk("linger", 120, 100.0, 1.0)
    data["close"][K - 1] = data["close"][K] - 1.0  # OBV: the volume counts
    data[column if column != "real" else "close"][K] = NAN
    obj = getattr(ta, name)(**params)
    got = [obj.next(*row) for row in zip(*columns_for(_info(name), data))]
    stop = len(got) if end is None else K + end
    assert not any(math.isnan(v) for v in got[obj.lookback():K + first])
    assert all(math.isnan(v) for v in got[K + first:stop])
    assert not any(math.isnan(v) for v in got[stop:])
