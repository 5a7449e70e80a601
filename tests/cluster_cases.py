"""Rows, indicators and the one-process reference shared by the cluster adapters' tests."""

import copy
import random

import _quernel
import quernel.ta as ta
from conftest import SPECIAL, same
from quernel._registry import info as class_info
from quernel.panel import Panel

COLUMNS = ("open", "high", "low", "close", "volume")


def indicators():
    """A panel's worth of every kind: one and several results, bars, signals, two series, a
    volume input, and a prototype that has already seen inputs (new symbols start from its
    state, not from a fresh one)."""
    warmed = _quernel.SimpleMovingAverage(3)
    for x in (1.0, 2.5):
        warmed.next(x)
    return {
        "sma": _quernel.SimpleMovingAverage(5),
        "warmed": warmed,
        "macd": ta.MACD(5, 9, 3),
        "atr": _quernel.AverageTrueRange(4),
        "cross": _quernel.ExponentialMovingAverageCrossover(2, 6),
        "beta": (ta.BETA(5), ("close", "open")),
        "obv": ta.OBV(),
    }


def rows(seed, n, symbols=23):
    """Interleaved rows in time order (`t`): symbols arrive late, some rarely, and the values
    that break arithmetic turn up now and then. Returns {column: list}."""
    rng = random.Random(seed)
    names = [f"S{k}" for k in range(symbols)]
    weight = [1 + rng.random() * (8 if k % 5 == 0 else 1) for k in range(symbols)]
    level = {s: rng.choice([1e-3, 1.1, 100.0, 3e4]) for s in names}
    out = {"t": [], "symbol": [], **{c: [] for c in COLUMNS}}
    for i in range(n):
        known = names[: 1 + i * symbols // max(1, n // 2)]  # the later symbols come later
        s = rng.choices(known, weight[: len(known)])[0]
        level[s] = abs(level[s] * (1 + rng.gauss(0, 0.01))) or 1.0
        row = [level[s] * (1 + rng.gauss(0, 0.002)), level[s] * 1.01, level[s] * 0.99,
               level[s] * (1 + rng.gauss(0, 0.003)), float(rng.randint(0, 1000))]
        if rng.random() < 0.04:
            row[rng.randrange(5)] = rng.choice(SPECIAL)
        out["t"].append(i)
        out["symbol"].append(s)
        for c, v in zip(COLUMNS, row):
            out[c].append(v)
    return out


def one_process(specs, data, warmup="keep"):
    """The reference: one Panel fed every row in one call. Returns (results, panel)."""
    panel = Panel(specs, warmup=warmup)
    out = panel.feed(symbol=data["symbol"], **{c: data[c] for c in panel.inputs})
    return {c: list(out[c].tolist()) for c in panel.columns}, panel


def next_loop(specs, data):
    """The reference of references: per-symbol copies of every indicator, fed row by row with
    next. Returns {result column: list}."""
    panel = Panel(specs)
    out = {c: [] for c in panel.columns}
    objects = {}
    for r, s in enumerate(data["symbol"]):
        for name, spec in specs.items():
            prototype = spec[0] if isinstance(spec, tuple) else spec
            obj = objects.setdefault((s, name), copy.copy(prototype))
            info = class_info(obj)
            values = [data[c][r] for c in panel.indicators[name].inputs]
            if info.bars:
                value = obj.next(_quernel.Bar(0.0, *values, 0))
            else:
                value = obj.next(*values)
            columns = panel.indicators[name].columns
            for c, v in zip(columns, value if len(columns) > 1 else (value,)):
                out[c].append(int(v) if isinstance(v, _quernel.Signal) else v)
    return out


def assert_same(got, want, what=""):
    """Bit-for-bit equality of result columns (lists of floats or signal codes)."""
    assert list(got) == list(want), what
    for c in want:
        assert len(got[c]) == len(want[c]), (what, c)
        for r, (g, w) in enumerate(zip(got[c], want[c])):
            assert g == w if isinstance(w, int) else same(float(g), w), (what, c, r, g, w)
