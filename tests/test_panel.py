"""quernel.Panel: many symbols at once, bit for bit what per-symbol objects give."""

import copy
import math
import os
import pickle
import random

import pytest

import _quernel
import quernel
import quernel.ta as ta
from cases import CASES
from conftest import SPECIAL, same
from quernel._registry import info as class_info
from quernel.panel import Panel
from ta_cases import TA_CASES

# Every class with a state, in a few parameter sets: _quernel's table and the catalogue's.
ALL_CASES = [("core", name, args) for name, args in CASES] + [
    ("ta", name, tuple(sorted(params.items()))) for name, params in TA_CASES
]


def make(case):
    kind, name, args = case
    if kind == "core":
        return getattr(_quernel, name)(*args)
    return getattr(ta, name)(**dict(args))


def case_id(case):
    return f"{case[1]}{case[2]}"


COLUMNS = ("open", "high", "low", "close", "volume")


def rows_for(seed, n, symbols=7):
    """Interleaved rows: symbols appear late, some rarely, values break arithmetic now and
    then. Returns (symbols, {column: values})."""
    rng = random.Random(seed)
    names = [f"S{k}" for k in range(symbols)]
    level = {s: rng.choice([1e-3, 1.1, 100.0, 3e4]) for s in names}
    out_symbols, columns = [], {c: [] for c in COLUMNS}
    for i in range(n):
        s = names[min(rng.randrange(symbols), i // 20)]  # the later symbols arrive later
        out_symbols.append(s)
        level[s] = abs(level[s] * (1 + rng.gauss(0, 0.01))) or 1.0
        row = [level[s], level[s] * 1.01, level[s] * 0.99, level[s] * (1 + rng.gauss(0, 0.003)),
               float(rng.randint(0, 1000))]
        if rng.random() < 0.04:
            row[rng.randrange(5)] = rng.choice(SPECIAL)
        for c, v in zip(COLUMNS, row):
            columns[c].append(v)
    return out_symbols, columns


def inputs_of(panel_indicator):
    return panel_indicator.inputs


def reference(obj_factory, info, inputs, symbols, columns, resets=()):
    """Per-symbol objects fed row by row with next; returns the results per row."""
    objects, out = {}, []
    for r, s in enumerate(symbols):
        if r in resets and s in objects:
            objects[s].reset()
        if s not in objects:
            objects[s] = obj_factory()
        obj = objects[s]
        if info.bars:
            high, low, close = (columns[c][r] for c in inputs)
            value = obj.next(_quernel.Bar(0.0, high, low, close, 0))
        else:
            value = obj.next(*(columns[c][r] for c in inputs))
        out.append(int(value) if isinstance(value, _quernel.Signal) else value)
    return out


def panel_rows(panel, name, out):
    indicator = panel.indicators[name]
    if len(indicator.columns) == 1:
        return list(out[indicator.columns[0]].tolist())
    return [tuple(row) for row in zip(*(out[c].tolist() for c in indicator.columns))]


def default_inputs(obj):
    info = class_info(obj)
    if info.inputs == ("real0", "real1"):
        return ("close", "open")
    return None


def heavy():
    """An indicator whose updates count as costing its period: beside it a batch of a few
    hundred rows is a long one (run without the lock, in blocks of about 200 rows, each grouped
    by symbol, so symbols run across blocks); without it, a short one (in row order)."""
    return _quernel.RelativeStrengthIndex(20000)


PATHS = ["rows", "grouped"]


def panel_of(spec, path, **options):
    """A panel of one indicator "x", and `heavy` beside it for the grouped path."""
    return Panel({"x": spec, **({"heavy": heavy()} if path == "grouped" else {})}, **options)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("case", ALL_CASES, ids=case_id)
def test_feed_matches_per_symbol_objects(case, path):
    prototype = make(case)
    info = class_info(prototype)
    spec = (prototype, default_inputs(prototype)) if default_inputs(prototype) else prototype
    panel = panel_of(spec, path)
    inputs = panel.indicators["x"].inputs
    symbols, columns = rows_for(case_id(case), 600)
    want = reference(lambda: make(case), info, inputs, symbols, columns)
    # in three batches, the second through a checkpoint
    got = []
    for a, b in ((0, 250), (250, 251), (251, 600)):
        out = panel.feed(symbol=symbols[a:b], **{c: columns[c][a:b] for c in panel.inputs})
        got += panel_rows(panel, "x", out)
        panel = pickle.loads(pickle.dumps(panel)) if a == 0 else panel
    assert len(got) == len(want)
    for r, (g, w) in enumerate(zip(got, want)):
        assert g == w if isinstance(w, int) else same(g, w), (r, symbols[r], g, w)
    # a symbol's standalone copy continues exactly as the panel does
    s = symbols[-1]
    standalone = panel.get(s, "x")
    more = {c: columns[c][:40] for c in panel.inputs}
    out = panel_rows(panel, "x", panel.feed(symbol=[s] * 40, **more))
    loop = reference(lambda: standalone, info, inputs, [s] * 40, more)
    assert all(g == w if isinstance(w, int) else same(g, w) for g, w in zip(out, loop))


def test_several_indicators_with_resets_and_next():
    symbols, columns = rows_for("mixed", 900, symbols=11)
    makers = {
        "sma": lambda: _quernel.SimpleMovingAverage(5),
        "macd": lambda: _quernel.MovingAverageConvergenceDivergence(8, 3, 4),
        "cross": lambda: _quernel.ExponentialMovingAverageCrossover(2, 6),
        "atr": lambda: _quernel.AverageTrueRange(4),
        "ema": lambda: ta.EMA(6),
        "tr": lambda: ta.TRANGE(),
    }
    panel = Panel({name: make() for name, make in makers.items()})
    resets = {300, 301, 640}
    got = {name: [] for name in makers}
    r = 0
    while r < len(symbols):
        if r in resets:
            panel.reset(symbols[r])
        if r % 97 == 5:  # one row live
            values = {c: columns[c][r] for c in panel.inputs}
            row = panel.next(symbols[r], **values)
            for name in makers:
                cols = panel.indicators[name].columns
                value = row[cols[0]] if len(cols) == 1 else tuple(row[c] for c in cols)
                got[name].append(int(value) if isinstance(value, _quernel.Signal) else value)
            r += 1
            continue
        stop = min(r + 1 + r % 31, len(symbols), *(x for x in resets if x > r))
        out = panel.feed(symbol=symbols[r:stop], **{c: columns[c][r:stop] for c in panel.inputs})
        for name in makers:
            got[name] += panel_rows(panel, name, out)
        r = stop
    for name, maker in makers.items():
        info = class_info(maker())
        want = reference(maker, info, panel.indicators[name].inputs, symbols, columns, resets)
        for k, (g, w) in enumerate(zip(got[name], want)):
            assert g == w if isinstance(w, int) else same(g, w), (name, k, g, w)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("case", ALL_CASES, ids=case_id)
def test_warmup_nan_masks_each_symbols_first_values(case, path):
    prototype = make(case)
    info = class_info(prototype)
    spec = (prototype, default_inputs(prototype)) if default_inputs(prototype) else prototype
    panel = panel_of(spec, path, warmup="nan")
    symbols, columns = rows_for("warm" + case_id(case), 300, symbols=3)
    inputs = panel.indicators["x"].inputs
    out = panel.feed(symbol=symbols, **{c: columns[c] for c in panel.inputs})
    kept = panel_of(spec, path).feed(symbol=symbols, **{c: columns[c] for c in panel.inputs})
    warm = quernel.warmup(prototype)
    seen = {}
    for r, s in enumerate(symbols):
        seen[s] = seen.get(s, 0) + 1
        for column in panel.indicators["x"].columns:
            got, full = out[column][r], kept[column][r]
            if seen[s] < warm:
                assert got == 2 if info.signals else math.isnan(got), (r, column)
            else:
                assert same(float(got), float(full)), (r, column)


def test_input_forms_give_the_same_results():
    numpy = pytest.importorskip("numpy")
    symbols, columns = rows_for("forms", 400, symbols=5)
    make_panel = lambda: Panel({"sma": _quernel.SimpleMovingAverage(4), "atr": ta.TRANGE()})  # noqa: E731
    want = make_panel().feed(symbol=symbols, **{c: columns[c] for c in ("high", "low", "close")})
    forms = {
        "numpy": lambda v: numpy.asarray(v),
        "numpy objects": lambda v: numpy.asarray(v, dtype=object),
    }
    pandas = pytest.importorskip("pandas")
    forms["pandas"] = lambda v: pandas.Series(v)
    forms["pandas categorical"] = lambda v: pandas.Series(v, dtype="category") if isinstance(
        v[0], str) else pandas.Series(v)
    try:
        import polars

        forms["polars"] = lambda v: polars.Series(v)
    except ImportError:
        pass
    try:
        import pyarrow

        forms["pyarrow"] = lambda v: pyarrow.array(v)
    except ImportError:
        pass
    for label, form in forms.items():
        got = make_panel().feed(symbol=form(symbols),
                                **{c: form(columns[c]) for c in ("high", "low", "close")})
        for key in want:
            assert numpy.array_equal(got[key], want[key], equal_nan=True), (label, key)
    codes = [int(s[1:]) for s in symbols]
    by_int = make_panel().feed(symbol=numpy.asarray(codes),
                               **{c: columns[c] for c in ("high", "low", "close")})
    assert numpy.array_equal(by_int["sma"], want["sma"], equal_nan=True)


@pytest.mark.parametrize("change, error, text", [
    (lambda k: k.update(close=k["close"][:-1]), ValueError, "columns differ in length"),
    (lambda k: k.pop("high"), ValueError, "missing input column: high"),
    (lambda k: k["symbol"].__setitem__(5, None), ValueError, "symbol column is null at row 5"),
    (lambda k: k["close"].__setitem__(7, "x"), TypeError, r"argument 'close'.*\(at position 7\)"),
    (lambda k: k["symbol"].__setitem__(3, 2.5), TypeError, "strings or integers"),
])
def test_bad_input_changes_nothing(change, error, text):
    panel = Panel({"sma": _quernel.SimpleMovingAverage(3), "tr": ta.TRANGE()})
    panel.feed(symbol=["a", "b"], close=[1.0, 2.0], high=[1.0, 2.0], low=[1.0, 2.0])
    before = panel.to_bytes()
    kwargs = {"symbol": ["a", "c", "b", "d", "a", "e", "a", "b"],
              **{c: [float(i) for i in range(8)] for c in ("close", "high", "low")}}
    change(kwargs)
    with pytest.raises(error, match=text):
        panel.feed(**kwargs)
    assert panel.to_bytes() == before and panel.symbols == ["a", "b"]


def test_checkpoints(tmp_path):
    panel = Panel({"rsi": _quernel.RelativeStrengthIndex(5), "ma": ta.MA(4, 1)}, warmup="nan")
    symbols, columns = rows_for("checkpoint", 300)
    panel.feed(symbol=symbols, close=columns["close"])
    path = tmp_path / "panel.qpnl"
    panel.save(path)
    for restored in (Panel.load(path), copy.copy(panel), copy.deepcopy(panel),
                     pickle.loads(pickle.dumps(panel))):
        assert restored.symbols == panel.symbols and restored.to_bytes() == panel.to_bytes()
    data = bytearray(path.read_bytes())
    for position in (0, 4, 10, len(data) // 2, len(data) - 1):
        broken = bytearray(data)
        broken[position] ^= 0x40
        with pytest.raises(ValueError, match="invalid quernel panel"):
            Panel.from_bytes(bytes(broken))
    with pytest.raises(ValueError, match="invalid quernel panel"):
        Panel.from_bytes(bytes(data[:-9]))
    one = panel.snapshot_symbol(symbols[0])
    other = Panel({"rsi": _quernel.RelativeStrengthIndex(5), "ma": ta.MA(4, 1)}, warmup="nan")
    other.restore_symbol("X", one)
    assert other.next("X", close=1.5) == panel.next(symbols[0], close=1.5)
    with pytest.raises(ValueError):
        other.restore_symbol("Y", one[:-3])
    assert "Y" not in other


def test_construction_errors():
    with pytest.raises(TypeError, match="non-empty mapping"):
        Panel({})
    with pytest.raises(TypeError, match="expected an indicator or a strategy of quernel"):
        Panel({"x": 3})
    if hasattr(ta, "BETA"):
        with pytest.raises(ValueError, match="reads two series"):
            Panel({"beta": ta.BETA()})
    with pytest.raises(ValueError, match="reads 3 inputs"):
        Panel({"tr": (ta.TRANGE(), "close")})
    with pytest.raises(ValueError, match="warmup must be"):
        Panel({"x": ta.SMA()}, warmup="drop")
    with pytest.raises(ValueError, match="clash"):
        Panel({"m": _quernel.MovingAverageConvergenceDivergence(3, 2, 2),
               "m_macd": ta.SMA()})
