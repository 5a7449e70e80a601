"""Every operation of every class, each success and each failure path, repeated many times:
the reference counts of the arguments, results and shared singletons, the interpreter's
allocated blocks and the process's resident memory must stay flat.

The ordinary run repeats each operation QUERNEL_LEAK_CALLS times (2000 unless set); CI also
runs this file with 100000. A leaked reference per call shows in the counts, a leaked Python
object in the blocks, a leaked window or other native buffer in the resident memory (and in
LeakSanitizer on the sanitizer build).
"""

import array
import gc
import os
import sys

import pytest

import _quernel
import quernel
from arguments import (
    BAR_FED,
    CROSSOVERS,
    INDEX_QUERY,
    MAX_WINDOW,
    SHAPES,
    WINDOWED,
    WITH_PERIOD,
    WORD_BITS,
    WORD_MAX,
    Boom,
    ChainedTypeError,
    Index,
    Raising,
    Real,
    Reentrant,
    ReentrantIndex,
    bar,
    construct,
)
from cases import CASES, inputs_for, make, seeded, step_by_step
from conftest import IS_PYPY
from snapshot_bytes import HOSTILE

CALLS = int(os.environ.get("QUERNEL_LEAK_CALLS", "2000"))
# The standard catalogue's classes share their code paths (one template each), and there are
# many of them: CI repeats their operations fewer times (QUERNEL_LEAK_CALLS_CATALOGUE), which
# still shows one leaked object per call as thousands of blocks.
CATALOGUE_CALLS = int(os.environ.get("QUERNEL_LEAK_CALLS_CATALOGUE", str(CALLS)))
WARMUP = max(200, CALLS // 20)
BLOCK_SLACK = 200  # blocks that caches and free lists may still take after the warm-up
RSS_SLACK = 1 << 20  # bytes
REFCOUNT_SLACK = 8

pytestmark = pytest.mark.skipif(IS_PYPY, reason="reference counts and blocks are CPython's")

# Argument objects are made once, so that their reference counts can be watched.
BAR = bar()
FLOAT, INT, TRUE = 2.5, 7, True
STRING, NONE = "1.0", None
HUGE_INT = 2**1100  # beyond a double
BEYOND_64 = 2**64
REAL, INDEX = Real(3.25), Index(4)
NON_FLOAT = Real("x")
RAISING = Raising(lambda: Boom("boom"))
CHAINED = ChainedTypeError()
NEGATIVE_INDEX = Index(-5)
SINGLETONS = [None, True, False, NotImplemented, _quernel.Signal.BUY, _quernel.Signal.SELL,
              _quernel.Signal.HOLD]

FLOAT_FAILURES = [
    ("str", STRING, TypeError), ("None", NONE, TypeError), ("huge int", HUGE_INT, OverflowError),
    ("raising", RAISING, Boom), ("chained TypeError", CHAINED, TypeError),
    ("non-float result", NON_FLOAT, TypeError), ("Bar", BAR, TypeError),
]
WORD_FAILURES = [
    ("float", FLOAT, TypeError), ("str", STRING, TypeError), ("None", NONE, TypeError),
    ("negative", -1, OverflowError), ("negative index", NEGATIVE_INDEX, OverflowError),
    ("beyond 64 bits", BEYOND_64, OverflowError), ("raising", RAISING, Boom),
    ("chained TypeError", CHAINED, TypeError),
]
if WORD_BITS == 32:
    WORD_FAILURES.append(("beyond the word", 2**40, OverflowError))


class Quiet:
    """Standard error sent to /dev/null at the descriptor: each internal failure writes a
    diagnostic line there."""

    def __enter__(self):
        sys.stderr.flush()
        self.saved = os.dup(2)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 2)
        os.close(null)

    def __exit__(self, *exc):
        os.dup2(self.saved, 2)
        os.close(self.saved)


def internal_panic():
    try:
        with Quiet():
            _quernel.SimpleMovingAverage(MAX_WINDOW + 1)
    except BaseException as error:  # noqa: B902
        return type(error)


class Op:
    """One operation: `call` either returns or raises `raises`; `watch` are the objects whose
    reference counts must not move."""

    def __init__(self, label, call, raises=None, watch=(), quiet=False):
        self.label, self.call, self.raises, self.watch, self.quiet = (
            label, call, raises, tuple(watch), quiet)

    def run(self, times):
        call, raises = self.call, self.raises
        if raises is None:
            for _ in range(times):
                call()
        else:
            for _ in range(times):
                try:
                    call()
                except raises:
                    pass
                else:
                    raise AssertionError(f"{self.label}: no {raises.__name__}")


def constructor_ops(name, unallocatable):
    cls = getattr(_quernel, name)
    params, kinds, good = SHAPES[name]
    ops = [
        Op("new", lambda: cls(*good)),
        Op("new: larger", lambda: cls(*(1000 + 5 * i if k == "w" else x
                                      for i, (k, x) in enumerate(zip(kinds, good))))),
        Op("new by keyword", lambda: cls(**dict(zip(params, good)))),
        Op("new: too many", lambda: cls(*good, 1), TypeError),
        Op("new: unknown keyword", lambda: cls(*good, bogus=1), TypeError),
    ]
    if params:
        ops += [
            Op("new: missing", lambda: cls(), TypeError),
            Op("new: twice", lambda: cls(*good, **{params[-1]: good[-1]}), TypeError),
        ]

    def replacing(i, value):
        args = list(good)
        args[i] = value
        return lambda: cls(*args)

    for i, (param, kind) in enumerate(zip(params, kinds)):
        for label, value, error in FLOAT_FAILURES if kind == "f" else WORD_FAILURES:
            ops.append(Op(f"new: {param} {label}", replacing(i, value), error, [value]))
        if kind == "w" and name != "Bar":
            ops.append(Op(f"new: {param} zero", replacing(i, 0), ValueError))
            ops.append(Op(f"new: {param} as index", replacing(i, Index(good[i]))))
    if name in CROSSOVERS:
        ops.append(Op("new: periods out of order", lambda: cls(3, 3), ValueError))
    panic = internal_panic()
    if name in WINDOWED:
        def sized(period):
            if name == "SharpeRatio":
                return lambda: cls(period, 0.0)
            if name in CROSSOVERS:
                return lambda: cls(1, period)  # the short window is made, then freed
            return lambda: cls(period)
        ops.append(Op("new: capacity overflow", sized(MAX_WINDOW + 1), panic, quiet=True))
        ops.append(Op("new: window not granted", sized(unallocatable), MemoryError))
    elif name in WITH_PERIOD or name in CROSSOVERS:
        ops.append(Op("new: largest word", lambda: cls(*good[:-1], WORD_MAX)))
    return ops


def method_ops(name):
    obj = construct(name)
    ops = []
    good_input = BAR if name in BAR_FED else FLOAT
    ops += [
        Op("next", lambda: obj.next(good_input), watch=[good_input]),
        Op("next by keyword", lambda: obj.next(input=good_input), watch=[good_input]),
        Op("next: missing", lambda: obj.next(), TypeError),
        Op("next: too many", lambda: obj.next(good_input, good_input), TypeError,
           [good_input]),
        Op("next: twice", lambda: obj.next(good_input, input=good_input), TypeError,
           [good_input]),
        Op("next: unknown keyword", lambda: obj.next(value=good_input), TypeError,
           [good_input]),
        Op("next: non-str keyword", lambda: obj.next(**{"inpu\u00e9": good_input}), TypeError),
    ]
    if name in BAR_FED:
        for label, value in [("float", FLOAT), ("None", NONE), ("str", STRING), ("int", INT)]:
            ops.append(Op(f"next: {label}", lambda v=value: obj.next(v), TypeError, [value]))
    else:
        for label, value in [("int", INT), ("bool", TRUE), ("huge int accepted", 2**80),
                             ("float conversion", REAL), ("index conversion", INDEX)]:
            ops.append(Op(f"next: {label}", lambda v=value: obj.next(v), watch=[value]))
        for label, value, error in FLOAT_FAILURES:
            ops.append(Op(f"next: {label}", lambda v=value: obj.next(v), error, [value]))
        refused = Reentrant(obj, lambda o: o.reset())
        refused_index = ReentrantIndex(obj, lambda o: o.next(1.0), value=3)
        swallowed = Reentrant(obj, lambda o: o.next(1.0), swallow=True)
        ops += [
            Op("next: refused re-entrance", lambda: obj.next(refused), RuntimeError,
               [refused]),
            Op("next: refused re-entrance through __index__", lambda: obj.next(refused_index),
               RuntimeError, [refused_index]),
            Op("next: swallowed re-entrance", lambda: obj.next(swallowed), watch=[swallowed]),
        ]
        if name in INDEX_QUERY:
            shared = Reentrant(obj, lambda o: getattr(o, INDEX_QUERY[name])())
            ops.append(Op("next: refused shared claim", lambda: obj.next(shared),
                          RuntimeError, [shared]))
    ops += [
        Op("reset", obj.reset),
        Op("reset: argument", lambda: obj.reset(1), TypeError),
    ]
    if name in WITH_PERIOD:
        ops += [Op("period", obj.period), Op("period: argument", lambda: obj.period(1),
                                              TypeError)]
    if name in INDEX_QUERY:
        query = getattr(obj, INDEX_QUERY[name])
        ops += [Op("index query", query), Op("index query: argument", lambda: query(1),
                                             TypeError)]
    return ops


def bar_ops():
    accessors = [getattr(BAR, field) for field in ("open", "high", "low", "close", "volume")]
    ops = [Op(f"Bar.{a.__name__}", a) for a in accessors]
    ops += [Op(f"Bar.{a.__name__}: argument", lambda a=a: a(1), TypeError) for a in accessors]
    ops.append(Op("Bar.close not settable", lambda: setattr(BAR, "close", 3.0),
                  AttributeError))
    return ops


def signal_ops():
    Signal = _quernel.Signal
    result = _quernel.SimpleMovingAverageCrossover(1, 2).next(1.0)  # a non-member instance
    return [
        Op("repr", lambda: repr(Signal.BUY)),
        Op("str", lambda: str(result)),
        Op("int", lambda: int(Signal.HOLD)),
        Op("== Signal", lambda: Signal.BUY == result, watch=[result]),
        Op("!= Signal", lambda: Signal.SELL != result, watch=[result]),
        Op("== int", lambda: Signal.HOLD == 2),
        Op("== index", lambda: Signal.SELL == INDEX, watch=[INDEX]),
        Op("== str", lambda: Signal.BUY == STRING, watch=[STRING]),
        Op("== None", lambda: Signal.BUY == None),  # noqa: E711
        Op("== beyond a word", lambda: Signal.BUY == HUGE_INT, watch=[HUGE_INT]),
        Op("== raising __index__", lambda: Signal.BUY == RAISING, watch=[RAISING]),
        Op("ordering", lambda: Signal.BUY < Signal.SELL, TypeError),
        Op("ordering with int", lambda: Signal.BUY >= 1, TypeError),
        Op("hash", lambda: hash(Signal.BUY), TypeError),
        Op("construct", lambda: Signal(), TypeError),
        Op("construct with code", lambda: Signal(1), TypeError),
        Op("new instance per result",
           lambda: _quernel.ExponentialMovingAverageCrossover(1, 2).next(FLOAT)),
    ]


def operations(name, unallocatable):
    if name == "Signal":
        return signal_ops()
    ops = constructor_ops(name, unallocatable)
    return ops + (bar_ops() if name == "Bar" else method_ops(name))


def under_address_sanitizer():
    try:
        with open("/proc/self/maps") as maps:
            names = {line.rsplit("/", 1)[-1] for line in maps}
        return any(n.startswith(("libasan", "libclang_rt.asan", "asan_with_fuzzer")) for n in names)
    except OSError:
        return False


# AddressSanitizer holds freed memory back in quarantine, so resident memory says nothing on
# the sanitizer build: LeakSanitizer watches the native allocations there instead.
WATCH_RSS = not under_address_sanitizer()


def resident_bytes():
    if not WATCH_RSS:
        return 0
    try:
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        return 0


def measure(op, calls=CALLS, warmup=WARMUP):
    """Runs `op` `calls` times after a warm-up; returns what moved."""
    watched = list(op.watch) + SINGLETONS + [type(x) for x in op.watch]
    op.run(warmup)
    gc.collect()
    refs = [sys.getrefcount(x) for x in watched]
    blocks, rss = sys.getallocatedblocks(), resident_bytes()
    op.run(calls)
    gc.collect()
    moved = {
        "blocks": sys.getallocatedblocks() - blocks,
        "rss": resident_bytes() - rss,
    }
    # A reference leaked (or dropped) per call moves a count by `calls`; a few dozen can move
    # when unrelated garbage is collected meanwhile.
    slack = max(REFCOUNT_SLACK, calls // 20)
    for x, before in zip(watched, refs):
        delta = sys.getrefcount(x) - before
        if abs(delta) > slack:
            moved[f"refcount of {x!r:.40}"] = delta
    return moved


CLASS_NAMES = list(SHAPES) + ["Signal"]


def leaks(ops, calls=CALLS):
    """The operations whose repetition moved anything, with what moved."""
    problems = []
    gc.collect()
    gc.freeze()  # the collections between operations then look at their garbage only
    try:
        for op in ops:
            if op.quiet:
                with Quiet():
                    moved = measure(op, calls, max(200, calls // 20))
            else:
                moved = measure(op, calls, max(200, calls // 20))
            if (
                moved["blocks"] > BLOCK_SLACK
                or moved["rss"] > RSS_SLACK
                or any(key.startswith("refcount") for key in moved)
            ):
                problems.append((op.label, moved))
    finally:
        gc.unfreeze()
    return problems


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_operations_do_not_leak(name, unallocatable):
    ops = operations(name, unallocatable)
    problems = leaks(ops)
    assert not problems, f"{CALLS} calls each: {problems}"
    assert len(ops) >= 10



# ---------------------------------------------------------------------------------------------
# The standard catalogue's classes, and the package's operations on every class with a state


def registry():
    from quernel._registry import CLASSES

    return CLASSES


def fresh(info):
    return info.cls() if info.standard else construct(info.name)


def catalogue_ops(info):
    cls = info.cls
    obj = cls()
    args = [FLOAT] * len(info.inputs)
    keywords = dict(zip(info.inputs, args))
    first = next(iter(__import__("inspect").signature(cls).parameters), None)
    refused = Reentrant(obj, lambda o: o.reset())
    ops = [
        Op("new", lambda: cls()),
        Op("repr", lambda: repr(obj)),
        Op("next", lambda: obj.next(*args), watch=[FLOAT]),
        Op("next by keyword", lambda: obj.next(**keywords), watch=[FLOAT]),
        Op("next: missing", lambda: obj.next(*args[:-1]), TypeError),
        Op("next: too many", lambda: obj.next(*args, FLOAT), TypeError),
        Op("next: str", lambda: obj.next(*args[:-1], STRING), TypeError, [STRING]),
        Op("next: raising", lambda: obj.next(*args[:-1], RAISING), Boom, [RAISING]),
        Op("next: refused re-entrance", lambda: obj.next(*args[:-1], refused), RuntimeError,
           [refused]),
        Op("reset", obj.reset),
        Op("lookback", obj.lookback),
        Op("new: unknown keyword", lambda: cls(bogus=1), TypeError),
    ]
    if first is not None:
        # 2**64 is out of range for an integer parameter, an ordinary value for a real one
        real = isinstance(__import__("inspect").signature(cls).parameters[first].default, float)
        ops += [
            Op("new: out of range", lambda: cls(**{first: -1}), ValueError),
            Op("new: str", lambda: cls(**{first: STRING}), TypeError, [STRING]),
            Op("new: beyond 64 bits", lambda: cls(**{first: BEYOND_64}),
               None if real else (ValueError, TypeError), [BEYOND_64]),
        ]
    return ops


def package_ops(info):
    import pickle

    import quernel

    obj = fresh(info)
    inputs = [BAR] if info.bars else [FLOAT] * len(info.inputs)
    series = [[FLOAT] * 50 for _ in info.inputs]
    flat = array.array("d", [FLOAT] * 60)
    wide = [memoryview(flat).cast("B").cast("d", (20, 3)) for _ in info.inputs]
    long_wide = [memoryview(flat).cast("B").cast("d", (60, 1)) for _ in info.inputs]
    narrow = memoryview(flat).cast("B").cast("d", (3, 20))
    data = quernel.snapshot(obj)
    ops = [
        Op("feed_wide", lambda: quernel.feed_wide(obj, *wide)),
        Op("feed_wide: one column", lambda: quernel.feed_wide(obj, *long_wide)),
        Op("feed_wide: states", lambda: quernel.feed_wide(obj, *wide, states=True)),
        Op("feed_wide: unknown keyword", lambda: quernel.feed_wide(obj, *wide, bogus=1),
           TypeError),
        Op("feed_wide: a list", lambda: quernel.feed_wide(obj, *series), TypeError),
        Op("feed_wide: 1-D", lambda: quernel.feed_wide(obj, *([flat] * len(series))), TypeError),
        Op("feed_wide: wrong count", lambda: quernel.feed_wide(obj, *wide, wide[0]), TypeError),
        Op("feed", lambda: quernel.feed(obj, *series)),
        Op("feed: bad element", lambda: quernel.feed(obj, *series[:-1], [FLOAT, STRING]),
           TypeError),
        Op("feed: wrong count", lambda: quernel.feed(obj, *series, series[0]), TypeError),
        Op("peek", lambda: quernel.peek(obj, *inputs)),
        Op("peek: str", lambda: quernel.peek(obj, STRING, *inputs[1:]), TypeError),
        Op("snapshot", lambda: quernel.snapshot(obj)),
        Op("restore", lambda: quernel.restore(data)),
        Op("restore: cut", lambda: quernel.restore(data[:-5]), ValueError),
        Op("pickle", lambda: pickle.loads(pickle.dumps(obj))),
        Op("warmup", lambda: quernel._native.warmup(obj)),
    ]
    if len(info.inputs) > 1:
        ops.append(Op("feed: unequal", lambda: quernel.feed(obj, *series[:-1], [FLOAT]),
                      ValueError))
        ops.append(Op("feed_wide: two shapes",
                      lambda: quernel.feed_wide(obj, *wide[:-1], narrow), ValueError))
    return ops


@pytest.mark.parametrize("info", registry(), ids=lambda info: info.name)
def test_catalogue_and_package_operations_do_not_leak(info):
    ops = package_ops(info) + (catalogue_ops(info) if info.standard else [])
    calls = CATALOGUE_CALLS if info.standard else CALLS
    problems = leaks(ops, calls)
    assert not problems, f"{calls} calls each: {problems}"


def snapshot_ops():
    """Snapshots of every class taken and restored, and every kind of bytes the loader refuses
    (each refusal unwinds a half-read state: its windows must be freed)."""
    ops = []
    for case in CASES:
        obj = make(case)
        step_by_step(obj, case, inputs_for(case, seeded("leaks", case), 30))
        data = quernel.snapshot(obj)
        ops.append(Op(f"snapshot {case}", lambda obj=obj: quernel.snapshot(obj)))
        ops.append(Op(f"restore {case}", lambda data=data: quernel.restore(data), watch=[data]))
    for data, reason in HOSTILE:
        ops.append(Op(f"restore refused: {reason}", lambda data=data: quernel.restore(data),
                      ValueError, [data]))
    return ops


def test_snapshots_and_refused_restores_do_not_leak():
    problems = leaks(snapshot_ops())
    assert not problems, f"{CALLS} calls each: {problems}"


# Each subinterpreter costs tens of milliseconds to make, so this one runs a fixed number of
# them, whatever QUERNEL_LEAK_CALLS says. From CPython 3.12 on, a subinterpreter leaves
# thousands of blocks behind whatever it runs, so the refused imports are measured against a
# subinterpreter that fails an import of a module that does not exist, which takes the same
# road through the import machinery without our modules. A refusal that leaked its error (a
# message, a name and the exception, at least three blocks each time, two refusals per
# subinterpreter) would show as SUBINTERPRETER_CALLS * 6 blocks more. Resident memory is not
# judged here: making and destroying subinterpreters moves it by itself, and a refusal
# allocates no native memory (LeakSanitizer watches that on the sanitizer build).
SUBINTERPRETER_CALLS = 60
REFUSED_IN_A_SUBINTERPRETER = """
import importlib.machinery, importlib.util
try:
    import _quernel
except ImportError:
    pass
else:
    raise AssertionError("_quernel was imported in a subinterpreter")
loader = importlib.machinery.ExtensionFileLoader("quernel._native", {path!r})
try:
    importlib.util.module_from_spec(
        importlib.util.spec_from_file_location("quernel._native", {path!r}, loader=loader))
except ImportError:
    pass
else:
    raise AssertionError("quernel._native was imported in a subinterpreter")
"""
NOT_FOUND_IN_A_SUBINTERPRETER = """
import importlib.machinery, importlib.util
try:
    import _quernel_has_no_such_module
except ImportError:
    pass
"""


def test_imports_refused_in_a_subinterpreter_do_not_leak():
    _testcapi = pytest.importorskip("_testcapi")
    import importlib.util

    path = importlib.util.find_spec("quernel._native").origin
    moved = {}
    for label, code in [("not found", NOT_FOUND_IN_A_SUBINTERPRETER),
                        ("refused", REFUSED_IN_A_SUBINTERPRETER.format(path=path))]:
        def run(code=code):
            assert _testcapi.run_in_subinterp(code) == 0

        moved[label] = measure(Op(f"imports in a subinterpreter: {label}", run),
                               SUBINTERPRETER_CALLS, 10)
    # (The singletons' reference counts move with any subinterpreter before 3.12, where they
    # are shared and not yet immortal: blocks are the measure here.)
    assert moved["refused"]["blocks"] - moved["not found"]["blocks"] < SUBINTERPRETER_CALLS, moved


def panel_ops():
    import pickle

    from quernel.panel import Panel

    import quernel.ta as ta

    panel = Panel({"sma": _quernel.SimpleMovingAverage(3), "tr": ta.TRANGE(),
                   "cross": _quernel.SimpleMovingAverageCrossover(2, 3)})
    symbols = ["a", "b", "c", "a"]
    values = [FLOAT] * 4
    for _ in range(500):  # NumPy, when installed, fills its own caches on the first calls
        panel.feed(symbol=symbols, close=values, high=values, low=values)
    data = panel.to_bytes()
    one = panel.snapshot_symbol("a")
    return [
        Op("feed", lambda: panel.feed(symbol=symbols, close=values, high=values, low=values)),
        Op("feed: new symbols", lambda: Panel({"sma": _quernel.SimpleMovingAverage(3)}).feed(
            symbol=["x", "y"], close=[1.0, 2.0])),
        Op("feed: bad value", lambda: panel.feed(symbol=symbols, close=[1.0, STRING, 2.0, 3.0],
                                                 high=values, low=values), TypeError),
        Op("feed: null symbol", lambda: panel.feed(symbol=["a", None, "z", "a"], close=values,
                                                   high=values, low=values), ValueError),
        Op("next", lambda: panel.next("b", close=FLOAT, high=FLOAT, low=FLOAT)),
        Op("get", lambda: panel.get("a", "tr")),
        Op("reset", lambda: panel.reset("c")),
        Op("snapshot_symbol", lambda: panel.snapshot_symbol("a")),
        Op("restore_symbol", lambda: panel.restore_symbol("b", one)),
        Op("restore_symbol: bad", lambda: panel.restore_symbol("q", one[:-2]), ValueError),
        Op("to_bytes", panel.to_bytes),
        Op("from_bytes", lambda: Panel.from_bytes(data)),
        Op("from_bytes: cut", lambda: Panel.from_bytes(data[:-6]), ValueError),
        Op("pickle", lambda: pickle.loads(pickle.dumps(panel))),
    ]


def test_panel_operations_do_not_leak():
    problems = leaks(panel_ops())
    assert not problems, f"{CALLS} calls each: {problems}"


def test_long_panel_batches_do_not_leak():
    """Batches long enough to run without the lock, grouped by symbol (the heavy RSI makes 60
    rows one): with new symbols, masked, and refused. About a millisecond a call: at most
    2000 calls each."""
    from quernel.panel import Panel

    import quernel.ta as ta

    def make():
        return Panel({"rsi": _quernel.RelativeStrengthIndex(20000),
                      "macd": _quernel.MovingAverageConvergenceDivergence(5, 3, 2),
                      "tr": ta.TRANGE(), "cross": _quernel.SimpleMovingAverageCrossover(2, 3)},
                     warmup="nan")

    panel = make()
    symbols = ["a", "b", "c", "a", "d", "b"] * 10
    values = [FLOAT + i for i in range(60)]
    bad = values[:-1] + [STRING]
    columns = {"close": values, "high": values, "low": values}
    for _ in range(200):
        panel.feed(symbol=symbols, **columns)
    ops = [
        Op("feed: long", lambda: panel.feed(symbol=symbols, **columns)),
        Op("feed: long, new symbols", lambda: make().feed(symbol=symbols, **columns)),
        Op("feed: long, bad value", lambda: panel.feed(symbol=symbols, close=bad, high=values,
                                                       low=values), TypeError),
    ]
    calls = min(CALLS, 2000)
    problems = leaks(ops, calls)
    assert not problems, f"{calls} calls each: {problems}"
