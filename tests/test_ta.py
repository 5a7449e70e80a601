"""The standard catalogue (quernel.ta): agreement with TA-Lib on real and random data, and
batch == stream == restored snapshot, bit for bit, on hostile streams. One table of cases
(tests/ta_cases.py) drives every test."""

import inspect
import math
import os
import pickle
import random

import pytest

import quernel
import quernel.ta as ta
from quernel._registry import CLASSES
from conftest import same
from ta_cases import (
    DATASETS,
    TA_CASES,
    TALIB_DIFFERS,
    case_id,
    columns_for,
    hostile_data,
)

STANDARD = [info for info in CLASSES if info.standard]
INFO = {info.name: info for info in STANDARD}
DOCS = os.path.join(os.path.dirname(__file__), os.pardir, "docs", "ta")


def make(case):
    name, params = case
    return getattr(ta, name)(**params)


def plain_rows(info, out):
    """A feed result as a list of floats or tuples of floats."""
    rows = out.tolist()
    return [tuple(r) for r in rows] if info.width > 1 else rows


def stream(obj, columns, start=0, stop=None):
    stop = len(columns[0]) if stop is None else stop
    return [obj.next(*(c[i] for c in columns)) for i in range(start, stop)]


def assert_same(got, want, where=""):
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        assert same(g, w), (where, i, g, w)


# ---------------------------------------------------------------------------------------------
# The table covers the catalogue


def test_every_class_has_cases_and_a_page():
    names = {name for name, _ in TA_CASES}
    assert names == set(INFO), "every catalogue class needs rows in tests/ta_cases.py"
    for name in INFO:
        assert os.path.exists(os.path.join(DOCS, f"{name}.md")), f"docs/ta/{name}.md"
    assert sorted(ta.func.__all__) == sorted(INFO)


def test_registry_names_and_module():
    for info in STANDARD:
        cls = getattr(ta, info.name)
        assert cls is info.cls
        assert cls.__module__ == "quernel.ta" and cls.__qualname__ == info.name
        assert repr(cls()) .startswith(f"quernel.ta.{info.name}(")


# ---------------------------------------------------------------------------------------------
# TA-Lib: names, defaults, ranges, lookback and values


def talib_function(name):
    talib = pytest.importorskip("talib")
    return getattr(talib, name)


@pytest.mark.parametrize("name", sorted(INFO))
def test_parameters_are_talibs(name):
    pytest.importorskip("talib")
    from talib import abstract

    theirs = abstract.Function(name).info
    ours = inspect.signature(INFO[name].cls).parameters
    assert list(ours) == list(theirs["parameters"])
    for key, default in theirs["parameters"].items():
        assert ours[key].default == default and type(ours[key].default) is type(default), key
    assert INFO[name].outputs == tuple(theirs["output_names"])


@pytest.mark.parametrize("name", sorted(INFO))
def test_parameter_ranges_are_talibs(name):
    """Each integer parameter accepts what TA-Lib accepts at both ends of its range."""
    talib_function(name)
    from talib import abstract

    info = INFO[name]
    data = DATASETS["walk-100"]()
    inputs = [__import__("numpy").asarray(c[:300]) for c in columns_for(info, data)]
    for key, default in abstract.Function(name).info["parameters"].items():
        if not isinstance(default, int):
            continue
        values = (-1, 0, 1, 2, 100000, 100001)
        if key.endswith("matype"):
            # TA-Lib's documented types 0-8 (its C library also takes 9 and 10, which its
            # MA_Type does not name; quernel refuses them).
            values = tuple(range(-1, 9))
        for value in values:
            try:
                getattr(__import__("talib"), name)(*inputs, **{key: value})
                talib_accepts = True
            except Exception:
                talib_accepts = False
            try:
                info.cls(**{key: value})
                accepts = True
            except ValueError as error:
                if "MAMA" in str(error):
                    continue  # TA-Lib's MESA average is not in the catalogue
                assert f"{name}(): {key} must be between" in str(error)
                accepts = False
            assert accepts == talib_accepts, (key, value)


def close_enough(ours, theirs, scale):
    if math.isnan(theirs):
        return math.isnan(ours)
    return abs(ours - theirs) <= 1e-9 * max(abs(theirs), scale)


@pytest.mark.parametrize("dataset", sorted(DATASETS))
@pytest.mark.parametrize("case", TA_CASES, ids=case_id)
def test_agrees_with_talib(case, dataset):
    numpy = pytest.importorskip("numpy")
    function = talib_function(case[0])
    data = DATASETS[dataset]()
    if data is None:
        pytest.skip("the backtesting package (its market data) is not installed")
    reason = TALIB_DIFFERS.get((case[0], frozenset(case[1].items()), dataset))
    if reason:
        pytest.skip(reason)
    info = INFO[case[0]]
    inputs = [numpy.asarray(c, dtype=float) for c in columns_for(info, data)]
    theirs = function(*inputs, **case[1])
    ours = getattr(ta.func, case[0])(*inputs, **case[1])
    if info.width == 1:
        theirs, ours = [theirs], [ours]
    lookback = make(case).lookback()
    for k, (t, o) in enumerate(zip(theirs, ours)):
        t = numpy.asarray(t, dtype=float)
        assert numpy.isnan(o[:lookback]).all()
        finite = numpy.abs(t[numpy.isfinite(t)])
        scale = float(numpy.median(finite)) if finite.size else 1.0
        for i in range(len(t)):
            assert close_enough(o[i], t[i], scale), (info.outputs[k], i, o[i], t[i])


@pytest.mark.parametrize("case", TA_CASES, ids=case_id)
def test_lookback_is_talibs(case):
    pytest.importorskip("talib")
    from talib import abstract

    theirs = abstract.Function(case[0], **case[1]).lookback
    obj = make(case)
    assert obj.lookback() == theirs
    info = INFO[case[0]]
    data = DATASETS["walk-100"]()
    results = stream(obj, columns_for(info, data), 0, theirs + 1)
    flat = [r if info.width == 1 else r[0] for r in results]
    assert all(math.isnan(v) for v in flat[:theirs]) and not math.isnan(flat[theirs])


# ---------------------------------------------------------------------------------------------
# Batch == stream == snapshot, bit for bit


def assert_same_state(info, a, b, name):
    """a and b hold the same state: equal snapshots, or snapshots that differ only in which NaN
    an operation on two NaNs gave (IEEE 754 leaves it to the operands' order, which the compiler
    chooses), so that both go on with the same results."""
    first, second = quernel.snapshot(a), quernel.snapshot(b)
    if first == second:
        return
    assert len(first) == len(second)
    columns = columns_for(info, hostile_data(f"{name}-after", 300))
    assert_same(stream(quernel.restore(first), columns), stream(quernel.restore(second), columns),
                "after the batch")


@pytest.mark.parametrize("case", TA_CASES, ids=case_id)
def test_batch_stream_and_snapshots_agree(case):
    info = INFO[case[0]]
    for seed in range(3):
        columns = columns_for(info, hostile_data(f"{case_id(case)}-{seed}", 700))
        streamed = make(case)
        want = stream(streamed, columns)
        # the whole batch (leaving the state a loop of next leaves), and the batch in pieces
        # carried over by snapshots and pickles
        fed = make(case)
        assert_same(plain_rows(info, quernel.feed(fed, *columns)), want, "feed")
        assert_same_state(info, fed, streamed, f"{case_id(case)}-{seed}")
        obj, got, at = make(case), [], 0
        for cut in (1, 57, 200, 201, 460, 700):
            got += plain_rows(info, quernel.feed(obj, *(c[at:cut] for c in columns)))
            obj = pickle.loads(pickle.dumps(obj)) if cut % 2 else quernel.restore(
                quernel.snapshot(obj))
            at = cut
        assert_same(got, want, "pieces")
        # peek leaves the object as it was
        obj = make(case)
        half = stream(obj, columns, 0, 350)
        peeked = quernel.peek(obj, *(c[350] for c in columns))
        assert same(peeked, want[350]) and half == half
        assert_same(stream(obj, columns, 350), want[350:], "after peek")


def walk(rng, n, level):
    out = []
    for _ in range(n):
        level = abs(level + rng.gauss(0.0, 1.0)) or 1.0
        out.append(level)
    return out


def quiet_data(n):
    """A plain random walk with one infinity, one NaN and an overflowing pair far apart: long
    windows of numbers only, which the hostile streams never give a period of hundreds. The
    open is a walk of its own (the second series of CORREL and BETA), with an infinity and a
    value whose square overflows."""
    close = walk(random.Random(n), n, 100.0)
    close[700], close[1100] = math.inf, math.nan
    close[1500] = close[1501] = 1.7e308
    open_ = walk(random.Random(n + 1), n, 50.0)
    open_[900], open_[1700] = -math.inf, 1e300
    return {"open": open_, "high": close, "low": close, "close": close, "volume": close}


@pytest.mark.parametrize("case", [
    ("SMA", {"timeperiod": 300}),
    ("SUM", {"timeperiod": 256}),
    ("SMA", {"timeperiod": 1}),
    ("MA", {"timeperiod": 257, "matype": 0}),
    ("TRIMA", {"timeperiod": 300}),
    ("WMA", {"timeperiod": 300}),
    ("WMA", {"timeperiod": 2}),
    ("KAMA", {"timeperiod": 300}),
    ("KAMA", {"timeperiod": 2}),
    ("TRIMA", {"timeperiod": 3}),
    ("MA", {"timeperiod": 30, "matype": 5}),
    ("CORREL", {}),
    ("CORREL", {"timeperiod": 65}),
    ("CORREL", {"timeperiod": 300}),
    ("BETA", {}),
    ("BETA", {"timeperiod": 64}),
    ("BETA", {"timeperiod": 300}),
], ids=case_id)
def test_batch_over_long_windows(case):
    info = INFO[case[0]]
    columns = columns_for(info, quiet_data(2000))
    streamed = make(case)
    want = stream(streamed, columns)
    obj, got, at = make(case), [], 0
    for cut in (1, 255, 600, 701, 1000, 1103, 1300, 1502, 2000):
        got += plain_rows(info, quernel.feed(obj, *(c[at:cut] for c in columns)))
        at = cut
    assert_same(got, want, "pieces")
    assert_same_state(info, obj, streamed, case_id(case))


@pytest.mark.parametrize("case", TA_CASES, ids=case_id)
def test_reset_starts_afresh(case):
    info = INFO[case[0]]
    columns = columns_for(info, hostile_data(case_id(case), 300))
    obj = make(case)
    stream(obj, columns, 0, 150)
    obj.reset()
    assert quernel.snapshot(obj) == quernel.snapshot(make(case))
    assert_same(stream(obj, columns, 150), stream(make(case), columns, 150))


# ---------------------------------------------------------------------------------------------
# Calls and errors that every class shares


def test_next_binding_and_conversions():
    tr = ta.TRANGE()
    assert math.isnan(tr.next(2, 1, 1.5))
    assert tr.next(high=3.0, low=1, close=2) == 2.0
    with pytest.raises(TypeError, match=r"TRANGE.next\(\) missing 1 required positional "
                                        r"argument: 'close'"):
        tr.next(1.0, 2.0)
    with pytest.raises(TypeError, match="argument 'low': must be real number, not str"):
        tr.next(1.0, "x", 2.0)
    with pytest.raises(TypeError, match="takes 3 positional arguments but 4 were given"):
        tr.next(1.0, 2.0, 3.0, 4.0)


@pytest.mark.parametrize("value, error, text", [
    (0, ValueError, r"SMA\(\): timeperiod must be between 1 and 100000, not 0"),
    (10**30, ValueError, r"not 1000000000000000000000000000000"),
    (2.5, TypeError, r"argument 'timeperiod': 'float' object cannot be interpreted"),
    ("5", TypeError, r"argument 'timeperiod'"),
])
def test_constructor_refusals(value, error, text):
    with pytest.raises(error, match=text):
        ta.SMA(value)
    with pytest.raises(error, match=text):
        ta.SMA(timeperiod=value)


def test_constructor_binding():
    assert repr(ta.MA(5, ta.MA_Type.EMA)) == "quernel.ta.MA(timeperiod=5, matype=1)"
    assert str(inspect.signature(ta.MA)) == "(timeperiod=30, matype=0)"
    with pytest.raises(TypeError, match=r"MA.__new__\(\) got an unexpected keyword argument "
                                        r"'period'"):
        ta.MA(period=3)
    with pytest.raises(TypeError, match=r"got multiple values for argument 'timeperiod'"):
        ta.MA(3, timeperiod=3)
    with pytest.raises(ValueError, match=r"matype 7 \(MAMA\) is not available"):
        ta.MA(5, ta.MA_Type.MAMA)


def test_leading_nans_are_skipped_like_talibs():
    numpy = pytest.importorskip("numpy")
    x = numpy.array([math.nan, math.nan, 1.0, 2.0, 3.0, 4.0, 5.0])
    ema = ta.func.EMA(x, 2)
    assert numpy.isnan(ema[:3]).all() and ema[3] == 1.5
    obj = ta.EMA(2)
    assert [obj.next(v) for v in x][3:] == list(ema[3:])
    obj.reset()
    assert math.isnan(obj.next(math.nan)) and math.isnan(obj.next(1.0)) and obj.next(2.0) == 1.5


@pytest.mark.parametrize("inputs, error, text", [
    (([1.0], [2.0]), TypeError, r"feed\(\) takes 3 sequences \(high, low and close\) for TRANGE"),
    (([1.0], [2.0], [1.0, 2.0]), ValueError, "high, low and close must be equally long"),
    (([1.0], ["x"], [1.0]), TypeError, r"argument 'low': .* \(at position 0 of low\)"),
])
def test_feed_errors_leave_the_object_unchanged(inputs, error, text):
    obj = ta.TRANGE()
    obj.next(1.0, 0.5, 0.7)
    before = quernel.snapshot(obj)
    with pytest.raises(error, match=text):
        quernel.feed(obj, *inputs)
    assert quernel.snapshot(obj) == before


def test_stubs_are_current():
    """The committed stubs are those tests/make_ta_stubs.py writes from the built module."""
    import make_ta_stubs

    for path, text in make_ta_stubs.render().items():
        with open(path) as handle:
            assert handle.read() == text, f"{path} is stale: run tests/make_ta_stubs.py"
