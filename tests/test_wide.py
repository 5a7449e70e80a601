"""quernel.feed_wide: many series (the columns of 2-D inputs) fed to copies of one template,
every column bit for bit what a loop of next gives, the template left as it was."""

import array
import math
import random

import pytest

import _quernel
import quernel
import quernel.ta as ta
from cases import BAR_CLASSES, CASES, case_id, plain, same_results
from conftest import SPECIAL, stream
from ta_cases import TA_CASES, hostile_data
from ta_cases import case_id as ta_case_id



def matrix(columns):
    """A C-ordered 2-D float64 memoryview (rows x columns) from a list of columns."""
    rows = len(columns[0])
    flat = array.array("d", (columns[c][t] for t in range(rows) for c in range(len(columns))))
    return memoryview(flat).cast("B").cast("d", (rows, len(columns)))


def core_columns(name, rng, rows, count):
    """Per input of next, the columns of one _quernel class: hostile streams, some with NaN
    rows leading."""
    if name in BAR_CLASSES:
        triples = []
        for _ in range(count):
            col = []
            for x in stream(rng, rows):
                spread = abs(rng.gauss(0, 1)) if x == x else 0.0
                col.append((x + spread, x - spread, x) if rng.random() > 0.05
                           else tuple(rng.choice(SPECIAL) for _ in range(3)))
            triples.append(col)
        return [[[t[k] for t in col] for col in triples] for k in range(3)]
    out = []
    for _ in range(count):
        col = stream(rng, rows)
        lead = rng.choice([0, 0, 1, 5])
        out.append([math.nan] * min(lead, rows) + col[lead:])
    return [out]


def ta_columns(info, rng, rows, count):
    per_input = [[] for _ in info.inputs]
    source = {"real": "close", "real0": "close", "real1": "open"}
    for _ in range(count):
        data = hostile_data(rng.random(), rows)
        if rng.random() < 0.3:  # a symbol that starts later
            lead = rng.randint(1, rows // 3 + 1)
            data = {k: [math.nan] * lead + v[lead:] for k, v in data.items()}
        for k, name in enumerate(info.inputs):
            per_input[k].append(data[source.get(name, name)])
    return per_input


def next_input(obj, name, values):
    if name in BAR_CLASSES:
        high, low, close = values
        return (_quernel.Bar(0.0, high, low, close, 0),)
    return values


def expected(template, name, per_input, rows):
    """Column by column, a restored copy of the template fed with next: the results, and the
    copies as they end."""
    want, twins = [], []
    for c in range(len(per_input[0])):
        obj = quernel.restore(quernel.snapshot(template))
        want.append([plain(obj.next(*next_input(obj, name, [col[c][t] for col in per_input])))
                     for t in range(rows)])
        twins.append(obj)
    return want, twins


def same_state(name, a, b):
    """Equal snapshots, or (where only a computed NaN differs, which IEEE leaves to the order of
    operands) the same results from here on."""
    if quernel.snapshot(a) == quernel.snapshot(b):
        return
    from quernel import _registry

    rng = random.Random(name)
    count = len(_registry.info(a).inputs)
    for _ in range(40):
        x = rng.gauss(100.0, 5.0)
        values = [x + 0.5 * k for k in range(count)]
        same_results([plain(a.next(*next_input(a, name, values)))],
                     [plain(b.next(*next_input(b, name, values)))])


def got_columns(out, columns):
    listed = out.tolist()
    return [[plain(tuple(row[c]) if isinstance(row[c], list) else row[c]) for row in listed]
            for c in range(columns)]


def check(template, name, per_input, rows):
    before = quernel.snapshot(template)
    want, twins = expected(template, name, per_input, rows)
    out, states = quernel.feed_wide(template, *(matrix(cols) for cols in per_input),
                                    states=True)
    assert len(states) == len(twins)
    for final, twin in zip(states, twins):
        assert type(final) is type(template)
        same_state(name, final, twin)
    assert isinstance(out, memoryview) and out.shape[:2] == (rows, len(per_input[0]))
    got = got_columns(out, len(per_input[0]))
    for g, w in zip(got, want):
        same_results(g, w)  # floats bit for bit; the strategies' signal codes as integers
    assert quernel.snapshot(template) == before


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_core_columns_match_loops_of_next(case):
    rng = random.Random("wide-" + case_id(case))
    name, args = case
    for columns, prefeed in ((1, 0), (9, 0), (5, 37)):
        template = getattr(_quernel, name)(*args)
        pre = core_columns(name, rng, prefeed, 1)  # the template's own history
        for t in range(prefeed):
            template.next(*next_input(template, name, [col[0][t] for col in pre]))
        rows = rng.choice([1, 60, 130])
        check(template, name, core_columns(name, rng, rows, columns), rows)


@pytest.mark.parametrize("case", TA_CASES, ids=ta_case_id)
def test_catalogue_columns_match_loops_of_next(case):
    from quernel import _registry

    rng = random.Random("wide-" + ta_case_id(case))
    name, params = case
    info = _registry.info(getattr(ta, name))
    for columns, prefeed in ((1, 0), (7, 0), (6, 25)):
        template = getattr(ta, name)(**params)
        if prefeed:
            pre = ta_columns(info, rng, prefeed, 1)
            for t in range(prefeed):
                template.next(*(col[0][t] for col in pre))
        rows = rng.choice([1, 50, 120])
        check(template, name, ta_columns(info, rng, rows, columns), rows)


@pytest.mark.parametrize("make", [
    lambda: _quernel.SimpleMovingAverage(20), lambda: _quernel.RelativeStrengthIndex(1500),
    lambda: _quernel.StandardDeviation(900), lambda: ta.RSI(5), lambda: ta.SMA(1200),
], ids=["SMA", "RSI-1500", "STDDEV-900", "ta.RSI", "ta.SMA-1200"])
def test_more_columns_than_one_block_of_lanes(make):
    """Long rings keep fewer lanes per block (about a megabyte of states), so 300 columns run
    in several blocks; starts on several rows make several groups (for the catalogue)."""
    rng = random.Random(5)
    rows, count = 40, 300
    cols = []
    for c in range(count):
        col = [rng.gauss(100, 5) if rng.random() > 0.02 else rng.choice(SPECIAL)
               for _ in range(rows)]
        lead = c % 7
        cols.append([math.nan] * lead + col[lead:])
    template = make()
    name = type(template).__name__
    check(template, name, [cols], rows)


def test_memory_orders_and_strides():
    np = pytest.importorskip("numpy")
    rng = random.Random(11)
    data = np.array([stream(rng, 80) for _ in range(12)]).T  # Fortran order
    for template in (_quernel.RelativeStrengthIndex(6), ta.EMA(3), _quernel.Maximum(4)):
        for view in (data, np.ascontiguousarray(data), data[::2, 1::3], data[::-1]):
            out = np.asarray(quernel.feed_wide(template, view))
            for c in range(view.shape[1]):
                want = quernel.feed(quernel.restore(quernel.snapshot(template)),
                                    np.ascontiguousarray(view[:, c]))
                same_results(out[:, c].tolist(), list(want))


def test_no_rows_and_no_columns():
    np = pytest.importorskip("numpy")
    sma = _quernel.SimpleMovingAverage(3)
    out = quernel.feed_wide(sma, np.empty((0, 4)))
    assert out.shape == (0, 4) and out.tolist() == []
    assert quernel.feed_wide(ta.MACD(), np.empty((0, 2))).shape == (0, 2, 3)
    with pytest.raises(ValueError, match="at least one column"):
        quernel.feed_wide(sma, np.empty((5, 0)))


def test_the_result_goes_to_numpy_without_a_copy():
    np = pytest.importorskip("numpy")
    out = quernel.feed_wide(ta.MACD(), np.ones((50, 3)))
    arr = np.asarray(out)
    assert arr.shape == (50, 3, 3) and arr.dtype == np.float64
    assert np.shares_memory(arr, np.asarray(out))


@pytest.mark.parametrize("call,error,text", [
    (lambda: quernel.feed_wide(_quernel.SimpleMovingAverage(3)), TypeError, "2-D inputs"),
    (lambda: quernel.feed_wide(object(), matrix([[1.0]])), TypeError, "feed_wide() takes an"),
    (lambda: quernel.feed_wide(_quernel.SimpleMovingAverage(3), [[1.0, 2.0]]), TypeError,
     "2-D float64 arrays"),
    (lambda: quernel.feed_wide(_quernel.SimpleMovingAverage(3), array.array("d", [1.0])),
     TypeError, "not 1-D"),
    (lambda: quernel.feed_wide(_quernel.SimpleMovingAverage(3),
                               memoryview(array.array("f", [1.0, 2.0])).cast("B").cast(
                                   "f", (1, 2))), TypeError, "format 'f'"),
    (lambda: quernel.feed_wide(_quernel.SimpleMovingAverage(3), matrix([[1.0]]), matrix([[1.0]])),
     TypeError, "takes 1 2-D array"),
    (lambda: quernel.feed_wide(_quernel.TrueRange(), matrix([[1.0]]), matrix([[1.0]]),
                               matrix([[1.0, 2.0]])), ValueError, "one shape"),
])
def test_wrong_arguments(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


def test_a_claimed_template_is_refused():
    sma = _quernel.SimpleMovingAverage(3)

    class Sneaky:
        def __float__(self):
            with pytest.raises(RuntimeError, match="Already mutably borrowed"):
                quernel.feed_wide(sma, matrix([[1.0]]))
            return 1.0

    sma.next(Sneaky())


def test_a_long_wide_feed_gives_up_the_lock_and_stays_exact():
    np = pytest.importorskip("numpy")
    import threading

    rng = np.random.default_rng(3)
    data = np.cumsum(rng.normal(size=(6000, 300)), axis=0) + 1000.0
    template = _quernel.RelativeStrengthIndex(14)
    ticks = []
    stop = threading.Event()

    def other():
        while not stop.is_set():
            ticks.append(1)

    thread = threading.Thread(target=other)
    thread.start()
    try:
        out = np.asarray(quernel.feed_wide(template, data))
    finally:
        stop.set()
        thread.join()
    assert ticks  # the other thread ran meanwhile
    for c in (0, 151, 299):
        want = quernel.feed(_quernel.RelativeStrengthIndex(14), np.ascontiguousarray(data[:, c]))
        assert out[:, c].tobytes() == bytes(want)
