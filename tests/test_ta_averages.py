"""The averages of the standard catalogue beyond the common table (tests/test_ta.py): what their
pages claim about period 1, matype, accuracy on long streams against exact fractions, and how
long a NaN lingers."""

import math
import random
from fractions import Fraction

import pytest

import quernel.ta as ta
from conftest import same

MATYPE_CLASSES = {
    0: lambda n: ta.SMA(n),
    1: lambda n: ta.EMA(n),
    2: lambda n: ta.WMA(n),
    3: lambda n: ta.DEMA(n),
    4: lambda n: ta.TEMA(n),
    5: lambda n: ta.TRIMA(n),
    6: lambda n: ta.KAMA(n),
    8: lambda n: ta.T3(n, 0.7),
}
WINDOWED = {"SMA": 1, "WMA": 2, "TRIMA": 5, "SUM": None}  # name: matype (None: no MA form)
RECURSIVE = ["EMA", "DEMA", "TEMA", "KAMA", "T3"]


def walk(seed, n, level=100.0, step=1.0):
    rng = random.Random(seed)
    x, out = level, []
    for _ in range(n):
        x += rng.gauss(0.0, step)
        out.append(x)
    return out


def results(obj, xs):
    return [obj.next(x) for x in xs]


def exact_wma(xs, t, n):
    weights = sum(Fraction(i + 1) * Fraction(xs[t - n + 1 + i]) for i in range(n))
    return weights / (n * (n + 1) // 2)


def exact_trima(xs, t, n):
    p, q = n // 2 + 1, (n + 1) // 2
    total = sum(Fraction(xs[t - j - i]) for j in range(q) for i in range(p))
    return total / (p * q)


def exact_sum(xs, t, n):
    return sum(Fraction(xs[t - i]) for i in range(n))


EXACT = {
    "WMA": exact_wma,
    "TRIMA": exact_trima,
    "SUM": exact_sum,
    "SMA": lambda xs, t, n: exact_sum(xs, t, n) / n,
}


def relative(ours, exact):
    return abs(Fraction(ours) - exact) / abs(exact)


HOSTILE = [1e17, 1.0, 3.0, 1e308, -1e308, 5e-324, -0.0, 0.0, 2.5, -7.25, 1e-300, 1e17, 1.0]


@pytest.mark.parametrize("make", [
    ta.SMA, ta.EMA, ta.WMA, ta.DEMA, ta.TEMA, ta.TRIMA, ta.KAMA, ta.T3,
    lambda n: ta.T3(n, 0.0),
    *[(lambda m: lambda n: ta.MA(n, m))(m) for m in MATYPE_CLASSES],
])
def test_period_one_passes_inputs_through(make):
    """As TA-Lib's: the input itself, even where a running sum or an EMA update of factor 1
    would lose it (1 beside 1e17) or overflow (1e308 then -1e308)."""
    obj = make(1)
    assert obj.lookback() == 0
    for x, y in zip(HOSTILE, results(obj, HOSTILE)):
        assert same(y, x), (x, y)


@pytest.mark.parametrize("matype", sorted(MATYPE_CLASSES))
@pytest.mark.parametrize("period", [2, 3, 8])
def test_ma_is_the_chosen_average(matype, period):
    xs = walk(f"ma-{matype}-{period}", 400)
    xs[150] = math.nan  # NaN handling too
    ma, own = ta.MA(period, matype), MATYPE_CLASSES[matype](period)
    assert ma.lookback() == own.lookback()
    for a, b in zip(results(ma, xs), results(own, xs)):
        assert same(a, b)


@pytest.mark.parametrize("period", [10, 1000])
def test_wma_does_not_drift_on_long_streams(period):
    """Without renewal, the running weighted sum's error grows faster than the stream (about
    5e-10 relative after 200 000 inputs at period 10); renewed every period it stays at the
    level of one window."""
    xs = walk(f"long-{period}", 200_000, level=1000.0)
    ys = list(ta.func.WMA(xs, period))
    for t in (period - 1, 5_000, 60_000, 150_000, 199_999):
        assert relative(ys[t], exact_wma(xs, t, period)) < 1e-14, t


def test_trima_is_closer_to_exact_than_talib():
    """TRIMA differs from TA-Lib by up to about 7e-12 relative on the test data: the difference
    is TA-Lib's drift, the results here are within 1e-13 of the exact values."""
    from ta_cases import DATASETS

    xs = DATASETS["walk-1e-3"]()["close"]
    ys = list(ta.func.TRIMA(xs, 3))
    worst = max(relative(ys[t], exact_trima(xs, t, 3)) for t in range(2, len(xs)))
    assert worst < 1e-13
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    theirs = talib.TRIMA(numpy.asarray(xs), 3)
    assert max(relative(theirs[t], exact_trima(xs, t, 3)) for t in range(2, len(xs))) > 1e-12


@pytest.mark.parametrize("name", sorted(WINDOWED))
@pytest.mark.parametrize("period", [2, 5, 8])
@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_windowed_averages_forget_a_non_finite_input(name, period, bad):
    """A NaN or an infinity affects exactly the results whose window holds it; the others are
    what adding up the window gives."""
    if name == "SUM" and period < 2:
        pytest.skip("SUM starts at 2")
    xs = walk(f"{name}-{period}", 120)
    at = 40
    xs[at] = bad
    ys = results(getattr(ta, name)(period), xs)
    for t in range(period - 1, len(xs)):
        if at <= t < at + period:
            assert math.isnan(ys[t]) if math.isnan(bad) else ys[t] == bad, t
        else:
            assert relative(ys[t], EXACT[name](xs, t, period)) < 1e-14, t


def test_wma_recovers_from_a_huge_input():
    """Beside 1e17 the small inputs are lost from the running sums; the error is gone at the end
    of the next cycle (TA-Lib's WMA stays off and drifts further: 5.33, 8.67, 12.0)."""
    xs = [1e17, 1.0, 3.0, 5.0, 7.0, 9.0]
    ys = results(ta.WMA(2), xs)
    assert ys[2] == 2.0  # (1 + 2 * 3) / 3 = 2.33 lost to the rounding beside 1e17
    assert ys[3:] == [13 / 3, 19 / 3, 25 / 3]
    xs = walk("huge", 300)
    xs[100] = 1e17
    ys = results(ta.WMA(7), xs)
    for t in range(100 + 2 * 7, len(xs)):
        assert relative(ys[t], exact_wma(xs, t, 7)) < 1e-14, t


@pytest.mark.parametrize("name", RECURSIVE)
def test_recursive_averages_keep_a_nan_until_reset(name):
    obj = getattr(ta, name)(4)
    xs = walk(name, 200)
    warm = results(obj, xs[:60])
    assert not math.isnan(warm[-1])
    assert all(math.isnan(y) for y in results(obj, [math.nan] + xs[60:]))
    obj.reset()
    for a, b in zip(results(obj, xs), results(getattr(ta, name)(4), xs)):
        assert same(a, b)


def test_kama_flat_windows_are_efficient():
    """A window without moves has the ratio 1 (TA-Lib's rule): on a constant run the average
    closes in with the fast factor (2/3)**2, where a ratio of 0/0 would give NaN."""
    xs = [1.0, 2.0, 3.0] + [5.0] * 11 + [7.0, 8.0] + [9.0] * 13
    ys = results(ta.KAMA(3), xs)
    factor = (2.0 / 3.0) ** 2
    for t in range(7, 14):  # the windows of three moves that are all 0
        assert ys[t] == ys[t - 1] + factor * (5.0 - ys[t - 1])
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    theirs = talib.KAMA(numpy.asarray(xs), 3)
    assert ys[3:] == list(theirs[3:])


@pytest.mark.parametrize("vfactor, accepted", [
    (0.0, True), (1.0, True), (0.35, True), (-0.01, False), (1.01, False), (math.nan, False),
])
def test_t3_vfactor_range_is_talibs(vfactor, accepted):
    if accepted:
        assert ta.T3(vfactor=vfactor).lookback() == 24
    else:
        with pytest.raises(ValueError, match=r"T3\(\): vfactor must be between 0.0 and 1.0"):
            ta.T3(vfactor=vfactor)
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    try:
        talib.T3(numpy.arange(50.0), 5, vfactor)
        talib_accepts = True
    except Exception:
        talib_accepts = False
    assert talib_accepts == accepted
