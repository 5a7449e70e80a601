"""The statistics family (STDDEV, VAR, BBANDS, the linear regressions, CORREL, BETA): accuracy
against exact rational arithmetic where TA-Lib's running sums lose their digits (FX quotes: a
level of 1.1 and moves of 1e-5), exact values on constant runs, the windows a NaN reaches,
the arctangent of LINEARREG_ANGLE, and which of TA-Lib and quernel is right where they differ.

The long accuracy run feeds QUERNEL_FX_TICKS ticks (1 million unless set; CI sets 10 million)
and checks a few hundred windows spread over the run against fractions.
"""

import array
import inspect
import itertools
import math
import operator
import os
import random
from decimal import Decimal, localcontext
from fractions import Fraction

import pytest

import quernel
import quernel.ta as ta
from quernel import _registry as registry
from decimal_atan import atan as _atan
from decimal_atan import pi as _pi
from ta_cases import DATASETS, SOURCE, STATISTICS, TALIB_DIFFERS

FX_TICKS = int(os.environ.get("QUERNEL_FX_TICKS", "1000000"))
DIGITS = 50  # of the decimal arithmetic behind square roots and arctangents

# ---------------------------------------------------------------------------------------------
# Exact references: rational arithmetic on the window's doubles (as integers over a common
# power of two), square roots and arctangents to 50 digits. Each takes the window oldest first
# (two windows for two inputs; BETA's are one price longer) and returns a Fraction, a Ratio
# or a Decimal.


def _decimal(q):
    return Decimal(q.numerator) / Decimal(q.denominator)


def _sqrt(q):
    return _decimal(q).sqrt()


class Ratio:
    """num / den, left unreduced (reducing numbers of thousands of digits is what makes exact
    references slow)."""

    def __init__(self, num, den):
        self.num, self.den = (num, den) if den > 0 else (-num, -den)


def scaled(values):
    """Integers m and a common exponent e with value == m / 2**e for every value (doubles are
    dyadic): exact sums of them are plain integer sums, much faster than fractions."""
    ratios = [v.as_integer_ratio() for v in values]
    e = max(q.bit_length() - 1 for _, q in ratios)
    return [p << (e - (q.bit_length() - 1)) for p, q in ratios], e


def exact_variance(xs):
    m, e = scaled(xs)
    n, s1 = len(m), sum(m)
    return Fraction(n * sum(v * v for v in m) - s1 * s1, n * n << 2 * e)


def exact_line(xs):
    """(slope, mean, h) of the least-squares line through the window at positions 0..n-1,
    h = (n - 1) / 2."""
    m, e = scaled(xs)
    n = len(m)
    twice = sum((2 * k - (n - 1)) * v for k, v in enumerate(m))  # 2 * sum of (k - h) * m
    slope = Fraction(6 * twice, n * (n * n - 1) << e)
    return slope, Fraction(sum(m), n << e), Fraction(n - 1, 2)


def _central(a, b):
    n = len(a)
    return n * sum(x * y for x, y in zip(a, b)) - sum(a) * sum(b)


def exact_correl(xs, ys):
    (mx, _), (my, _) = scaled(xs), scaled(ys)
    cxx, cyy = _central(mx, mx), _central(my, my)
    if cxx == 0 or cyy == 0:
        return Fraction(0)
    return Decimal(_central(mx, my)) / (Decimal(cxx) * Decimal(cyy)).sqrt()


def exact_returns(prices):
    """The returns (b - a) / a (0 where a is 0) as integers over one common denominator."""
    m, _ = scaled(prices)
    denominator = 1
    for a in m[:-1]:
        if a != 0:
            denominator *= a
    return [(b - a) * (denominator // a) if a != 0 else 0 for a, b in zip(m, m[1:])], denominator


def exact_beta(xs, ys):
    (rx, dx), (ry, dy) = exact_returns(xs), exact_returns(ys)
    den = _central(rx, rx)
    if den == 0:
        return Fraction(0)
    return Ratio(_central(rx, ry) * dx, den * dy)


def _angle(xs):
    slope, _, _ = exact_line(xs)
    return _atan(_decimal(slope)) * 180 / _pi()


EXACT = {
    "VAR": lambda xs, p: exact_variance(xs),
    "STDDEV": lambda xs, p: _sqrt(exact_variance(xs)) * Decimal(repr(p.get("nbdev", 1.0))),
    "LINEARREG_SLOPE": lambda xs, p: exact_line(xs)[0],
    "LINEARREG": lambda xs, p: (lambda s, m, h: m + s * h)(*exact_line(xs)),
    "TSF": lambda xs, p: (lambda s, m, h: m + s * (h + 1))(*exact_line(xs)),
    "LINEARREG_INTERCEPT": lambda xs, p: (lambda s, m, h: m - s * h)(*exact_line(xs)),
    "LINEARREG_ANGLE": lambda xs, p: _angle(xs),
    "CORREL": lambda xs, ys, p: exact_correl(xs, ys),
    "BETA": lambda xs, ys, p: exact_beta(xs, ys),
}


def exact_value(name, params, columns, i):
    """The exact result of (name, params) for the window that ends at row i."""
    default = inspect.signature(getattr(ta, name)).parameters["timeperiod"].default
    n = params.get("timeperiod", default)
    span = n + 1 if name == "BETA" else n
    windows = [[c[j] for j in range(i - span + 1, i + 1)] for c in columns]
    with localcontext() as context:
        context.prec = DIGITS
        return EXACT[name](*windows, params)


def relative_error(value, exact):
    """|value - exact| / |exact| as a float; 0 if both are 0, inf if only exact is. Rational
    values are compared in integers, the others in 50-digit decimals."""
    if isinstance(exact, (Fraction, Ratio)):
        num, den = (exact.numerator, exact.denominator) if isinstance(exact, Fraction) else (
            exact.num, exact.den)
        if num == 0:
            return 0.0 if value == 0 else math.inf
        p, q = value.as_integer_ratio()
        return abs(p * den - num * q) / abs(num * q)
    with localcontext() as context:
        context.prec = DIGITS
        if exact == 0:
            return 0.0 if value == 0 else math.inf
        return float(abs(Decimal(value) - exact) / abs(exact))


# ---------------------------------------------------------------------------------------------
# FX-like ticks: quotes with five decimals around 1.1 (and a second pair around 1.3 that shares
# most of the first one's moves), moving by at most two pips a tick, often not at all.


def fx_ticks(n, seed="fx"):
    """Two series of n quotes, as array('d'), from a seeded generator (pure Python, C-speed
    iterators)."""
    rng = random.Random(seed)
    # steps of -2, -1, 0, 1, 2 pips in 56, 28, 88, 28, 56 of 256 ticks, stored as 0..4
    table = bytes([0] * 56 + [1] * 28 + [2] * 88 + [3] * 28 + [4] * 56)
    x_codes = rng.randbytes(n).translate(table)
    own = bytes((0, 1, 1, 2)[b * 4 // 256] for b in range(256))  # -1, 0, 0, 1 pips
    y_codes = bytes(map(operator.add, x_codes, rng.randbytes(n).translate(own)))

    def quotes(codes, start, offset):
        sums = itertools.accumulate(codes, initial=start)
        ticks = map(operator.sub, sums, itertools.count(0, offset))
        next(ticks)  # the start itself
        return array.array("d", map(operator.truediv, ticks, itertools.repeat(100000.0)))

    return quotes(x_codes, 110000, 2), quotes(y_codes, 130000, 3)


def two_inputs(name):
    return len(registry.info(getattr(ta, name)).inputs) == 2


def make(name, params):
    return getattr(ta, name)(**params)


def case_id(case):
    name, params = case
    return name + "".join(f"-{k}={v}" for k, v in params.items())


def values_at(name, params, columns, rows, chunk=1 << 20):
    """The streamed results at `rows` (sorted), feeding the columns a chunk at a time."""
    obj, out, pending, total = make(name, params), {}, list(rows), len(columns[0])
    for start in range(0, total, chunk):
        stop = min(start + chunk, total)
        values = quernel.feed(obj, *(c[start:stop] for c in columns))
        while pending and pending[0] < stop:
            row = pending.pop(0)
            out[row] = float(values[row - start])
    return out


def spread_rows(total, first, count, seed="rows"):
    """About `count` rows from `first` on, spread evenly with a seeded jitter, and the last."""
    rng = random.Random(seed)
    step = (total - first) / count
    return sorted({first + int((k + rng.random()) * step) for k in range(count)} | {total - 1})


# ---------------------------------------------------------------------------------------------
# Accuracy on FX ticks


FX_CASES = [
    ("STDDEV", {}),
    ("STDDEV", {"timeperiod": 250, "nbdev": 2.0}),
    ("VAR", {}),
    ("VAR", {"timeperiod": 250}),
    ("LINEARREG", {}),
    ("LINEARREG", {"timeperiod": 250}),
    ("LINEARREG_SLOPE", {}),
    ("LINEARREG_SLOPE", {"timeperiod": 250}),
    ("LINEARREG_INTERCEPT", {}),
    ("LINEARREG_ANGLE", {}),
    ("LINEARREG_ANGLE", {"timeperiod": 250}),
    ("TSF", {}),
    ("CORREL", {}),
    ("CORREL", {"timeperiod": 250}),
    ("BETA", {}),
    ("BETA", {"timeperiod": 60}),  # (exact returns over 250 prices take too long)
]


@pytest.fixture(scope="module")
def fx():
    return fx_ticks(FX_TICKS)


@pytest.mark.parametrize("case", FX_CASES, ids=case_id)
def test_accurate_to_1e_12_on_fx_ticks(case, fx):
    """Every sampled window within 1e-12 of the exact value, relatively (and 0 exactly where
    the exact value is 0), however long the run."""
    name, params = case
    columns = fx if two_inputs(name) else fx[:1]
    rows = spread_rows(len(columns[0]), 300, 300)
    got = values_at(name, params, columns, rows)
    errors = {r: relative_error(got[r], exact_value(name, params, columns, r)) for r in rows}
    worst = max(errors, key=errors.get)
    assert errors[worst] <= 1e-12, (worst, got[worst], errors[worst])


# ---------------------------------------------------------------------------------------------
# Where TA-Lib differs: exact arithmetic decides


def talib_cases():
    """(case, data) where TA-Lib's value differs from quernel's by more than 1e-9 relative:
    the linear regression and the correlation on FX ticks and EURUSD (whose running sums
    TA-Lib's arithmetic cancels), and every entry of TALIB_DIFFERS."""
    cases = [
        (("LINEARREG_SLOPE", {}), "fx"),
        (("LINEARREG_SLOPE", {"timeperiod": 250}), "fx"),
        (("LINEARREG_ANGLE", {}), "fx"),
        (("LINEARREG_SLOPE", {}), "EURUSD"),
        (("CORREL", {}), "EURUSD"),
    ]
    mine = {name for name, _ in STATISTICS}
    for name, params, dataset in TALIB_DIFFERS:
        if name in mine:  # the other families' entries have reasons of their own
            cases.append(((name, dict(params)), dataset))
    return cases


@pytest.mark.parametrize(
    "case, dataset", talib_cases(), ids=lambda v: v if isinstance(v, str) else case_id(v)
)
def test_where_talib_differs_quernel_is_right(case, dataset, fx):
    """At every row (up to 200) where the two differ by more than 1e-9 relative, quernel is
    within 1e-12 of the exact value and TA-Lib is not within 1e-9."""
    numpy = pytest.importorskip("numpy")
    talib = pytest.importorskip("talib")
    name, params = case
    if dataset == "fx":
        columns = [c[:200000] for c in (fx if two_inputs(name) else fx[:1])]
    else:
        data = DATASETS[dataset]()
        if data is None:
            pytest.skip("the backtesting package (its market data) is not installed")
        names = ("real0", "real1") if two_inputs(name) else ("real",)
        columns = [array.array("d", data[SOURCE[n]]) for n in names]
    arrays = [numpy.asarray(c) for c in columns]
    ours = getattr(ta.func, name)(*arrays, **params)
    theirs = getattr(talib, name)(*arrays, **params)
    apart = numpy.abs(ours - theirs) > 1e-9 * numpy.abs(theirs)
    rows = [int(i) for i in numpy.flatnonzero(apart)][:200]
    assert rows, "TA-Lib agrees here: the case shows nothing"
    for row in rows:
        exact = exact_value(name, params, columns, row)
        assert relative_error(float(ours[row]), exact) <= 1e-12, (row, ours[row], theirs[row])
        assert relative_error(float(theirs[row]), exact) > 1e-9, (row, ours[row], theirs[row])


def test_core_standard_deviation_loses_what_stddev_keeps(fx):
    """_quernel's StandardDeviation keeps its own, fixed arithmetic (a running sum of squares):
    on FX ticks it loses digits that STDDEV keeps."""
    columns = [fx[0][:200000]]
    rows = spread_rows(200000, 300, 100)
    core = quernel.feed(quernel.StandardDeviation(5), columns[0])
    ours = values_at("STDDEV", {}, columns, rows)
    exact = {row: exact_value("STDDEV", {}, columns, row) for row in rows}
    assert max(relative_error(float(core[row]), exact[row]) for row in rows) > 1e-9
    assert max(relative_error(ours[row], exact[row]) for row in rows) <= 1e-12


# ---------------------------------------------------------------------------------------------
# Constant runs, NaN and infinities, overflow


def quotes(seed, n, level=1.1):
    rng = random.Random(seed)
    ticks, out = round(level * 100000), []
    for _ in range(n):
        ticks += rng.choice((-2, -1, 1, 2))
        out.append(ticks / 100000)
    return out


@pytest.mark.parametrize("period", [2, 5, 14])
def test_constant_runs_give_exact_values(period):
    """A window of equal inputs: no spread, no slope, no correlation, exactly, after any
    history (TA-Lib's own sums leave residues of 1e-16 there)."""
    flat = 1.10013
    x = quotes("before", 50) + [flat] * 40 + quotes("after", 20)
    y = quotes("other", len(x), 1.3)
    flat_rows = [
        i for i in range(period - 1, len(x)) if len(set(x[i - period + 1:i + 1])) == 1
    ]
    assert len(flat_rows) == 40 - period + 1
    want = {
        "STDDEV": 0.0, "VAR": 0.0, "LINEARREG_SLOPE": 0.0, "LINEARREG_ANGLE": 0.0,
        "LINEARREG": flat, "TSF": flat, "LINEARREG_INTERCEPT": flat,
    }
    for name, value in want.items():
        obj = make(name, {"timeperiod": period})
        got = [obj.next(v) for v in x]
        assert all(got[i] == value for i in flat_rows), name
    bands = quernel.feed(make("BBANDS", {"timeperiod": period}), x).tolist()
    assert all(bands[i][0] == bands[i][1] == bands[i][2] for i in flat_rows)
    # real0 or real1 constant: no correlation, no beta (a flat price has flat returns of 0)
    for name in ("CORREL", "BETA"):
        for columns in ((x, y), (y, x)):
            got = quernel.feed(make(name, {"timeperiod": period}), *columns).tolist()
            reach = period + 1 if name == "BETA" else period
            rows = [i for i in flat_rows if i >= reach - 1 and x[i - reach + 1] == flat]
            assert rows and all(got[i] == 0.0 for i in rows), (name, columns is (x, y))


ONE_OF_EACH = [
    ("STDDEV", {"timeperiod": 7}),
    ("VAR", {"timeperiod": 7}),
    ("LINEARREG", {"timeperiod": 7}),
    ("LINEARREG_SLOPE", {"timeperiod": 7}),
    ("LINEARREG_INTERCEPT", {"timeperiod": 7}),
    ("LINEARREG_ANGLE", {"timeperiod": 7}),
    ("TSF", {"timeperiod": 7}),
    ("CORREL", {"timeperiod": 7}),
    ("BETA", {"timeperiod": 7}),
]


@pytest.mark.parametrize("case", ONE_OF_EACH, ids=case_id)
@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_non_finite_inputs_reach_exactly_their_windows(case, bad):
    """A NaN or an infinity makes the results of the windows that hold it NaN (for BETA, the
    windows that hold one of the two returns it enters), and no others: the next window is
    exact again."""
    name, params = case
    n = params["timeperiod"]
    x, y = quotes("x", 120), quotes("y", 120, 1.3)
    columns = (x, y) if two_inputs(name) else (x,)
    x[40] = bad
    if two_inputs(name):
        y[80] = bad
    got = quernel.feed(make(name, params), *columns).tolist()
    reach = n + 1 if name == "BETA" else n
    hit = set(range(40, 40 + reach)) | (set(range(80, 80 + reach)) if two_inputs(name) else set())
    for i in range(reach - 1, len(x)):
        if i in hit:
            assert math.isnan(got[i]), i
        else:
            assert relative_error(got[i], exact_value(name, params, columns, i)) <= 1e-12, i


@pytest.mark.parametrize("spike", [1e300, 3e12, 3e8])
@pytest.mark.parametrize("name", ["STDDEV", "LINEARREG_SLOPE", "TSF", "CORREL", "BETA"])
def test_exact_again_as_soon_as_a_huge_input_has_left(name, spike):
    """A huge input (one whose square overflows, or merely dwarfs the others') widens the sums;
    the first window without it is exact again, not only after the next periodic rebuild."""
    params = {"timeperiod": 5}
    x, y = quotes("x", 60, 30000.0), quotes("y", 60, 20000.0)
    x[20] = spike
    columns = (x, y) if two_inputs(name) else (x,)
    got = quernel.feed(make(name, params), *columns).tolist()
    first = 26 if name == "BETA" else 25  # BETA: the return from the spike is in until then
    for i in range(first, 60):
        assert relative_error(got[i], exact_value(name, params, columns, i)) <= 1e-12, i


# ---------------------------------------------------------------------------------------------
# The arctangent of LINEARREG_ANGLE


def test_angle_is_within_one_ulp_of_the_arctangent():
    """LINEARREG_ANGLE(2) fed 0 and s has the slope s exactly, so its result is our own
    arctangent of s, in degrees: within a unit in the last place of the exact value over the
    whole range, odd, and 90 at the largest slope."""
    rng = random.Random("atan")
    values = [10 ** rng.uniform(-300, 300) for _ in range(300)]
    values += [10 ** rng.uniform(-3, 3) for _ in range(500)]
    # about the ends and the middles of the reduction's pieces, 2**e * (1 + i / 16)
    for e in range(-5, 6):
        for i in range(0, 17 if e < 5 else 1):
            v = w = math.ldexp(1 + i / 16, e)
            values.append(v)
            for _ in range(3):
                v, w = math.nextafter(v, 0.0), math.nextafter(w, 64.0)
                values += [v, w]
    values += [1.0, 2.2250738585072014e-308, 1e308]
    obj = ta.LINEARREG_ANGLE(2)
    with localcontext() as context:
        context.prec = DIGITS
        pi = _pi()
        for s in values:
            obj.reset()
            obj.next(0.0)
            got = obj.next(s)
            exact = _atan(Decimal(s)) * 180 / pi
            assert abs(Decimal(got) - exact) <= Decimal(math.ulp(float(exact))), s
            obj.reset()
            obj.next(0.0)
            assert obj.next(-s) == -got
    for s, want in ((1e308, 90.0), (-1e308, -90.0), (0.0, 0.0)):
        obj.reset()
        obj.next(0.0)
        assert obj.next(s) == want
