"""The rolling extremes (MAX, MIN, MAXINDEX, MININDEX, MINMAX, MIDPOINT, MIDPRICE, AROON,
AROONOSC) beyond the generic table: TA-Lib's choice among equal extremes on tie-heavy
data, positions counted over skipped rows, a reference model for NaN, infinities and signed
zeros, and the checks on loaded snapshots."""

import math
import random
import struct
import zlib

import pytest

import quernel
import quernel.ta as ta
from conftest import same
from ta_cases import DATASETS, EXTREMES, case_id, columns_for, hostile_data

INDEX_CASES = [case for case in EXTREMES if case[0] in ("MAXINDEX", "MININDEX")]


def greater(a, b):
    return a > b


def less(a, b):
    return a < b


# ---------------------------------------------------------------------------------------------
# A reference: the extreme of each window, chosen as documented, by looking at the whole window


def chosen(x, n, better, ties):
    """For each row of x, the position of the extreme of the last n rows, by looking at the
    whole window; a NaN counts as the worst value. ties: "oldest" or "newest" occurrence, or
    "history", TA-Lib's MAXINDEX rule: an input at least as good takes over; when the extreme
    leaves (and until the window is first full) the oldest occurrence."""
    worst = -math.inf if better(1.0, 0.0) else math.inf
    x = [worst if v != v else v for v in x]
    out, pick = [], None
    for t, v in enumerate(x):
        low = max(0, t - n + 1)
        oldest = low
        for i in range(low, t + 1):
            if better(x[i], x[oldest]):
                oldest = i
        newest = [i for i in range(low, t + 1) if not better(x[oldest], x[i])][-1]
        if ties != "history":
            pick = oldest if ties == "oldest" else newest
        elif pick is None or pick < low or t < n:
            pick = oldest
        elif not better(x[pick], v):
            pick = t
        out.append(pick)
    return out


def model(name, n, columns):
    """The outputs of the extremes' classes, from `chosen`, leading NaN rows skipped."""
    lead = 0
    while lead < len(columns[0]) and any(math.isnan(c[lead]) for c in columns):
        lead += 1
    nan = (math.nan, math.nan)
    if name in ("AROON", "AROONOSC"):
        high, low = (c[lead:] for c in columns)
        up = chosen(high, n + 1, greater, "newest")
        down = chosen(low, n + 1, less, "newest")
        rows = []
        for t in range(len(high)):
            if t < n:
                rows.append(nan if name == "AROON" else math.nan)
                continue
            held_nan = [any(math.isnan(s[i]) for i in range(t - n, t + 1)) for s in (low, high)]
            ages = [t - down[t], t - up[t]]
            if name == "AROON":
                rows.append(tuple(math.nan if held_nan[k] else 100.0 * (n - ages[k]) / n
                                  for k in range(2)))
            else:
                rows.append(math.nan if any(held_nan) else 100.0 * (ages[0] - ages[1]) / n)
        return [nan if name == "AROON" else math.nan] * lead + rows
    if name == "MINMAX":
        pairs = zip(model("MIN", n, columns), model("MAX", n, columns))
        return [nan if math.isnan(a) else (a, b) for a, b in pairs]
    x = columns[0][lead:]
    better = greater if name in ("MAX", "MAXINDEX") else less
    picks = chosen(x, n, better, "history" if name.endswith("INDEX") else "oldest")
    rows = []
    for t, pick in enumerate(picks):
        if t < n - 1 or any(math.isnan(x[i]) for i in range(t - n + 1, t + 1)):
            rows.append(math.nan)
        elif name.endswith("INDEX"):
            rows.append(float(pick + lead))
        else:
            rows.append(x[pick])
    return [math.nan] * lead + rows


def tie_heavy(seed, n):
    """Few distinct values: every window has ties, with signed zeros, NaN and infinities."""
    rng = random.Random(seed)
    lead = rng.randint(0, 2)
    values = [0.0, -0.0, 1.0, 2.0, -1.0, math.inf, -math.inf]
    x = [math.nan] * lead
    while len(x) < n:
        r = rng.random()
        if r < 0.03:
            x.append(math.nan)
        elif r < 0.1:
            x += [rng.choice(values)] * rng.randint(2, 12)  # a constant run
        else:
            x.append(rng.choice(values[:5]))
    return x[:n]


MODEL_CASES = [
    (name, n) for name in ("MAX", "MIN", "MAXINDEX", "MININDEX", "MINMAX", "AROON", "AROONOSC")
    for n in (2, 3, 7)
]


@pytest.mark.parametrize("name, n", MODEL_CASES)
def test_extremes_follow_the_reference(name, n):
    for seed in range(4):
        if name.startswith("AROON"):
            columns = [tie_heavy(f"h{seed}", 600), tie_heavy(f"l{seed}", 600)]
        else:
            columns = [tie_heavy(seed, 600)]
        obj = getattr(ta, name)(n)
        ours = [obj.next(*row) for row in zip(*columns)]
        want = model(name, n, columns)
        for i, (o, w) in enumerate(zip(ours, want)):
            assert same(o, w), (seed, i, o, w)


BATCH_INPUTS = {"MAX": 1, "MIN": 1, "MINMAX": 1, "MIDPOINT": 1, "MIDPRICE": 2, "WILLR": 3}


@pytest.mark.parametrize("nan", [True, False], ids=["nan", "numbers"])
@pytest.mark.parametrize("n", [2, 7, 30, 300])
@pytest.mark.parametrize("name", sorted(BATCH_INPUTS))
def test_feed_in_pieces_on_ties(name, n, nan):
    """feed's batch form on tie-heavy data (which of 0.0 and -0.0, infinities), in pieces that
    start anywhere in the ring's passes, some shorter than a pass and some longer than a chunk,
    with and without NaN in the windows: a loop of next, bit for bit, and the same state."""
    rng = random.Random(f"{name}-{n}-{nan}")
    columns = [tie_heavy(f"{name}-{n}-{k}", 1500) for k in range(BATCH_INPUTS[name])]
    if not nan:
        columns = [[0.0 if v != v else v for v in c] for c in columns]
    streamed = getattr(ta, name)(n)
    want = [streamed.next(*row) for row in zip(*columns)]
    fed, got, at = getattr(ta, name)(n), [], 0
    while at < len(want):
        cut = min(len(want), at + rng.choice([1, 3, n - 1, n, n + 1, 255, 256, 700]))
        rows = quernel.feed(fed, *(c[at:cut] for c in columns)).tolist()
        got += [tuple(r) for r in rows] if name == "MINMAX" else rows
        at = cut
    assert all(same(g, w) for g, w in zip(got, want)) and len(got) == len(want)
    assert quernel.snapshot(fed) == quernel.snapshot(streamed)
    assert all(same(fed.next(*row), streamed.next(*row)) for row in zip(*columns))


@pytest.mark.parametrize("name, n", [("MAXINDEX", 7), ("MINMAX", 5), ("AROON", 4)])
def test_restored_at_every_point_of_a_pass(name, n):
    """A snapshot taken after any input (in the middle of a pass over the ring, at its end,
    while the window fills) continues exactly as the original."""
    columns = [tie_heavy(f"cut-{k}", 70) for k in range(2 if name == "AROON" else 1)]
    rows = list(zip(*columns))
    obj = getattr(ta, name)(n)
    want = [obj.next(*row) for row in rows]
    for cut in range(len(rows)):
        obj = getattr(ta, name)(n)
        for row in rows[:cut]:
            obj.next(*row)
        obj = quernel.restore(quernel.snapshot(obj))
        assert all(same(obj.next(*row), w) for row, w in zip(rows[cut:], want[cut:])), cut


def test_reference_on_hostile_bars():
    """The same reference on the catalogue's hostile bars (NaN, infinities, high below low)."""
    for seed in range(3):
        data = hostile_data(f"extremes-{seed}", 700)
        for name, n in (("MAXINDEX", 5), ("MININDEX", 4), ("AROON", 6), ("AROONOSC", 3)):
            inputs = ["high", "low"] if name.startswith("AROON") else ["close"]
            columns = [data[k] for k in inputs]
            obj = getattr(ta, name)(n)
            ours = [obj.next(*row) for row in zip(*columns)]
            want = model(name, n, columns)
            assert all(same(o, w) for o, w in zip(ours, want)), (seed, name)


# ---------------------------------------------------------------------------------------------
# TA-Lib on ties


def talib_and_numpy():
    return pytest.importorskip("talib"), pytest.importorskip("numpy")


def test_brief_example_of_ties():
    talib, numpy = talib_and_numpy()
    x = numpy.array([1, 3, 3, 2, 1, 1, 1, 0, 5, 5, 5, 4, 4, 4, 4], dtype=float)
    maxindex = [0, 0, 1, 1, 2, 3, 4, 5, 8, 9, 10, 10, 10, 11, 12]
    minindex = [0, 0, 0, 3, 4, 5, 6, 7, 7, 7, 8, 11, 12, 13, 14]
    assert list(talib.MAXINDEX(x, 3)) == maxindex and list(talib.MININDEX(x, 3)) == minindex
    ours_max, ours_min = ta.func.MAXINDEX(x, 3), ta.func.MININDEX(x, 3)
    assert numpy.isnan(ours_max[:2]).all() and numpy.isnan(ours_min[:2]).all()
    assert list(ours_max[2:]) == maxindex[2:] and list(ours_min[2:]) == minindex[2:]


def small_integer_bars(rng, n):
    high = [float(rng.randint(0, 3)) for _ in range(n)]
    low = [h - rng.randint(0, 2) for h in high]
    return high, low


TIE_FUNCTIONS = ["MAX", "MIN", "MAXINDEX", "MININDEX", "MINMAX", "MIDPOINT", "MIDPRICE", "AROON",
                 "AROONOSC"]


@pytest.mark.parametrize("name", TIE_FUNCTIONS)
def test_ties_agree_with_talib(name):
    """Short series of few values (constant runs, equal extremes in every window) against
    TA-Lib, after its lookback: exactly, but for the rounding of AROON's quotients (see
    test_aroon_is_the_exact_quotient_rounded_once)."""
    talib, numpy = talib_and_numpy()
    rng = random.Random(name)
    function = getattr(ta.func, name)
    for trial in range(400):
        high, low = small_integer_bars(rng, rng.randint(2, 40))
        if trial % 10 == 0:
            high = low = [2.0] * len(high)  # all equal
        inputs = [numpy.array(high), numpy.array(low)]
        if name not in ("MIDPRICE", "AROON", "AROONOSC"):
            inputs = inputs[:1]
        params = {"timeperiod": rng.randint(2, 8)}
        theirs = getattr(talib, name)(*inputs, **params)
        ours = function(*inputs, **params)
        theirs, ours = (x if isinstance(x, tuple) else (x,) for x in (theirs, ours))
        lookback = getattr(ta, name)(**params).lookback()
        for t, o in zip(theirs, ours):
            t, o = numpy.asarray(t, dtype=float)[lookback:], o[lookback:]
            if name in ("AROON", "AROONOSC"):
                assert numpy.allclose(o, t, rtol=1e-12, atol=1e-12), (high, low, o, t)
            else:
                assert list(o) == list(t), (high, low, params, o, t)


def test_aroon_is_the_exact_quotient_rounded_once():
    """100 * (n - age) / n with one rounding (TA-Lib multiplies by a rounded 100 / n and is
    sometimes one unit in the last place off)."""
    from fractions import Fraction

    for n in (2, 3, 7, 13, 14, 25, 49, 97):
        for up_age in range(n + 1):
            down_age = (up_age * 5 + 1) % (n + 1)
            high = [0.0] * (n + 1)
            low = [1.0] * (n + 1)
            high[n - up_age] = 1.0
            low[n - down_age] = 0.0
            aroon, osc = ta.AROON(n), ta.AROONOSC(n)
            result = [aroon.next(h, lo) for h, lo in zip(high, low)][-1]
            oscillator = [osc.next(h, lo) for h, lo in zip(high, low)][-1]
            assert result == (float(Fraction(100 * (n - down_age), n)),
                              float(Fraction(100 * (n - up_age), n)))
            assert oscillator == float(Fraction(100 * (down_age - up_age), n))


# ---------------------------------------------------------------------------------------------
# MAXINDEX and MININDEX: TA-Lib's positions, as floats, NaN instead of its zero fill


@pytest.mark.parametrize("dataset", sorted(DATASETS))
@pytest.mark.parametrize("case", INDEX_CASES, ids=case_id)
def test_index_agrees_with_talib_after_its_zero_fill(case, dataset):
    talib, numpy = talib_and_numpy()
    data = DATASETS[dataset]()
    if data is None:
        pytest.skip("the backtesting package (its market data) is not installed")
    name, params = case
    x = numpy.asarray(data["close"], dtype=float)
    theirs = getattr(talib, name)(x, **params)
    ours = getattr(ta.func, name)(x, **params)
    lookback = getattr(ta, name)(**params).lookback()
    assert (theirs[:lookback] == 0).all() and numpy.isnan(ours[:lookback]).all()
    assert (ours[lookback:] == theirs[lookback:]).all()


def test_positions_count_skipped_rows_and_restart_at_reset():
    talib, numpy = talib_and_numpy()
    x = numpy.array([math.nan, math.nan, math.nan, 4.0, 1.0, 5.0, 5.0, 2.0, math.nan, 3.0])
    theirs = talib.MAXINDEX(x, 2)
    ours = ta.func.MAXINDEX(x, 2)
    assert list(ours[4:8]) == list(theirs[4:8]) == [3, 5, 6, 6]  # positions in the array
    assert numpy.isnan(ours[8:]).all()  # a NaN in the window
    obj = ta.MININDEX(2)
    assert [obj.next(v) for v in (math.nan, 3.0, 1.0, 2.0)][2:] == [2.0, 2.0]
    obj.reset()
    assert [obj.next(v) for v in (7.0, 6.0, 8.0)][1:] == [1.0, 1.0]


# ---------------------------------------------------------------------------------------------
# Snapshots: the stored choice among ties is checked


def with_field(data, offset, value, fmt="<Q"):
    body = data[:offset] + struct.pack(fmt, value) + data[offset + 8:-4]
    return body + struct.pack("<I", zlib.crc32(body))


def chosen_offset(period):
    # header 6, timeperiod 8, started 1, ring slots, write index 8, count 8
    return 6 + 8 + 1 + 8 * period + 16


def chosen_slot(data, period):
    return struct.unpack_from("<Q", data, chosen_offset(period))[0]


# (inputs, the slot written as the chosen extreme, inputs that reach that choice or None when
# it is unreachable and must be refused)
@pytest.mark.parametrize("fed, slot, reached_by", [
    ([5.0, 5.0, 1.0], 0, [5.0, 5.0, 1.0]),  # the oldest occurrence
    ([5.0, 5.0, 1.0], 1, [0.0, 0.0, 0.0, 5.0, 5.0, 1.0]),  # the newest occurrence
    ([5.0, 5.0, 1.0], 2, None),  # not the extreme
    ([5.0, 5.0, 5.0], 1, None),  # neither the oldest nor the newest occurrence
    ([5.0, 5.0], 1, None),  # a window still filling holds the oldest occurrence
    ([math.nan, 5.0, 5.0, math.nan], 1, [0.0, 0.0, 0.0, 5.0, 5.0, math.nan]),
    ([math.nan, 5.0, 5.0, math.nan], 2, None),  # NaN is never the extreme
    # only NaN, which counts as -infinity: slot 1 holds the oldest, slot 0 the newest
    ([1.0, math.nan, math.nan, math.nan], 1, [1.0, math.nan, math.nan, math.nan]),
    ([1.0, math.nan, math.nan, math.nan], 2, None),
])
def test_snapshot_checks_the_chosen_extreme(fed, slot, reached_by):
    obj = ta.MAXINDEX(3)
    for v in fed:
        obj.next(v)
    data = with_field(quernel.snapshot(obj), chosen_offset(3), slot)
    if reached_by is None:
        with pytest.raises(ValueError, match="oldest or newest occurrence"):
            quernel.restore(data)
        return
    assert quernel.snapshot(quernel.restore(data)) == data
    reached = ta.MAXINDEX(3)
    for v in reached_by:
        reached.next(v)
    ring = slice(15, chosen_offset(3))
    assert quernel.snapshot(reached)[ring] == data[ring]
    assert chosen_slot(quernel.snapshot(reached), 3) == slot


def test_snapshot_choice_decides_later_positions():
    obj = ta.MAXINDEX(3)
    for v in (5.0, 5.0, 1.0):
        obj.next(v)
    other = quernel.restore(with_field(quernel.snapshot(obj), chosen_offset(3), 1))
    # the oldest 5 leaves: the rescan finds the other 5; the newest occurrence stays and
    # yields to the equal newcomer
    assert obj.next(5.0) == 1.0 and other.next(5.0) == 3.0


@pytest.mark.parametrize("rows, loads", [(3.0, True), (2.0**53, True), (2.0, False),
                                          (2.0**53 + 2, False), (3.5, False), (math.inf, False)])
def test_snapshot_checks_the_row_count(rows, loads):
    obj = ta.MAXINDEX(3)
    for v in (1.0, 2.0, 3.0):
        obj.next(v)
    data = with_field(quernel.snapshot(obj), chosen_offset(3) + 8, rows, "<d")
    if not loads:
        with pytest.raises(ValueError, match="whole rows"):
            quernel.restore(data)
        return
    # the newest of rows + 1 rows; the count stays at 2**53 (2**53 + 1 rounds back to it)
    assert quernel.restore(data).next(4.0) == min(rows, 2.0**53 - 1)
