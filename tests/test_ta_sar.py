"""SAR beyond the generic table: its documented operation order, bit for bit, on hostile bars
(NaN, infinities, high below low); the start and the reversals on tie-heavy bars against
TA-Lib; and why TA-Lib's last bits differ (it fuses the multiply-add)."""

import math
import random
from fractions import Fraction

import pytest

import quernel.ta as ta
from conftest import python_rounds_once, same
from ta_cases import DATASETS, hostile_data


def fused(a, b, c):
    """a * b + c rounded once."""
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def sar_model(high, low, acceleration=0.02, maximum=0.2, fuse=False):
    """The SAR as docs/ta/SAR.md states it, one row at a time."""
    step = maximum if acceleration > maximum else acceleration

    def towards(sar, af, ep):
        return fused(af, ep - sar, sar) if fuse else sar + af * (ep - sar)

    out, bars = [], 0
    for h, lo in zip(high, low):
        if bars == 0:
            if math.isnan(h) or math.isnan(lo):
                out.append(math.nan)  # a leading row with a NaN: skipped
                continue
            prev_high, prev_low, bars = h, lo, 1
            out.append(math.nan)
            continue
        if bars == 1:
            up, down = h - prev_high, prev_low - lo
            long = not (down > 0.0 and down > up)
            ep, sar = (h, prev_low) if long else (lo, prev_high)
            af, prev_high, prev_low, bars = step, h, lo, 2
        if math.isnan(h) or math.isnan(lo):
            sar = math.nan
        if long:
            if lo <= sar:
                long, sar = False, max_of(max_of(ep, prev_high), h)
                result, af, ep = sar, step, lo
                sar = max_of(max_of(towards(sar, af, ep), prev_high), h)
            else:
                result = sar
                if h > ep:
                    ep, af = h, min_of(af + step, maximum)
                sar = min_of(min_of(towards(sar, af, ep), prev_low), lo)
        else:
            if h >= sar:
                long, sar = True, min_of(min_of(ep, prev_low), lo)
                result, af, ep = sar, step, h
                sar = min_of(min_of(towards(sar, af, ep), prev_low), lo)
            else:
                result = sar
                if lo < ep:
                    ep, af = lo, min_of(af + step, maximum)
                sar = max_of(max_of(towards(sar, af, ep), prev_high), h)
        prev_high, prev_low = h, lo
        out.append(result)
    return out


def max_of(x, floor):
    """x raised to floor when below it (a NaN x stays)."""
    return floor if x < floor else x


def min_of(x, ceiling):
    return ceiling if x > ceiling else x


PARAMETERS = [(0.02, 0.2), (0.05, 0.1), (0.3, 0.2), (0.0, 0.0), (0.01, 0.5)]


@pytest.mark.skipif(not python_rounds_once(), reason="this interpreter's floats round twice")
@pytest.mark.parametrize("acceleration, maximum", PARAMETERS)
def test_sar_follows_its_operation_order(acceleration, maximum):
    for seed in range(4):
        data = hostile_data(f"sar-{seed}", 800)
        sar = ta.SAR(acceleration, maximum)
        ours = [sar.next(h, lo) for h, lo in zip(data["high"], data["low"])]
        want = sar_model(data["high"], data["low"], acceleration, maximum)
        assert all(same(o, w) for o, w in zip(ours, want)), seed


@pytest.mark.skipif(not python_rounds_once(), reason="this interpreter's floats round twice")
def test_talib_fuses_the_multiply_add():
    """With `sar + af * (ep - sar)` rounded once (a fused multiply-add, which quernel never
    uses), the same order gives TA-Lib's bits exactly: the last-bit differences come from
    that alone."""
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    data = DATASETS["walk-100"]()
    high, low = data["high"][:1500], data["low"][:1500]
    for acceleration, maximum in PARAMETERS:
        theirs = talib.SAR(numpy.array(high), numpy.array(low), acceleration, maximum)
        want = sar_model(high, low, acceleration, maximum, fuse=True)
        assert all(same(float(t), w) for t, w in zip(theirs[1:], want[1:]))


def test_start_and_reversals_on_ties_agree_with_talib():
    """Bars of few values: equal highs and lows at the start (which trend?) and a low equal to
    the SAR (a reversal: `<=`, `>=`)."""
    talib = pytest.importorskip("talib")
    numpy = pytest.importorskip("numpy")
    rng = random.Random("sar ties")
    for trial in range(500):
        n = rng.randint(2, 40)
        high = [float(rng.randint(1, 4)) for _ in range(n)]
        low = [h - rng.randint(0, 2) for h in high]
        acceleration, maximum = rng.choice(PARAMETERS)
        theirs = talib.SAR(numpy.array(high), numpy.array(low), acceleration, maximum)
        ours = ta.func.SAR(numpy.array(high), numpy.array(low), acceleration, maximum)
        assert numpy.isnan(ours[0])
        assert numpy.allclose(ours[1:], theirs[1:], rtol=1e-12, atol=1e-12), (high, low)


def test_the_first_trend():
    # the low fell more than the high rose: short, the stop at the first high
    assert ta.func.SAR([10.0, 9.5], [9.0, 8.0])[1] == 10.0
    # the low did not fall: long, the stop at the first low
    assert ta.func.SAR([10.0, 9.0], [9.0, 9.0])[1] == 9.0
    # the low fell as much as the high rose: long, and at once reversed by that low (the
    # result is the extreme point, the second high; short from the start would give 10)
    assert ta.func.SAR([10.0, 11.0], [9.0, 8.0])[1] == 11.0


def test_nan_stays_until_reset():
    sar = ta.SAR()
    bars = [(10.0, 9.0), (11.0, 10.0), (12.0, 11.0), (math.nan, 11.0), (13.0, 12.0)]
    out = [sar.next(h, lo) for h, lo in bars]
    assert math.isnan(out[0]) and out[1] == 9.0 and not math.isnan(out[2])
    assert math.isnan(out[3]) and math.isnan(out[4])
    sar.reset()
    assert all(same(sar.next(h, lo), v) for (h, lo), v in zip(bars, out[:3]))


@pytest.mark.parametrize("acceleration, maximum, error", [
    (-0.01, 0.2, "acceleration must be between 0"),
    (0.02, 3.1e37, "maximum must be between 0"),
    (math.nan, 0.2, "acceleration must be between 0"),
])
def test_parameter_ranges(acceleration, maximum, error):
    with pytest.raises(ValueError, match=error):
        ta.SAR(acceleration, maximum)
    assert repr(ta.SAR(3e37, 0.0)) == "quernel.ta.SAR(acceleration=3e+37, maximum=0.0)"
