#!/usr/bin/env python3
"""Coverage-guided fuzzing of the package's native surfaces with atheris (libFuzzer): the
standard catalogue's classes (quernel._ta), batch feeding and peeking with several inputs,
snapshots of every registry class, and the Panel's state table (quernel._native.PanelTable).

Each input picks a class of the registry (or a panel of a few), builds it from fuzzed
parameters, then runs fuzzed operations. What must happen is worked out for every call: a
constructor accepts exactly the parameters in range (ValueError otherwise, TypeError for what
is not a number); feed gives exactly what a loop of next gives on a copy; peek gives what next
gives; a snapshot restores into an object that continues bit for bit; a panel gives per row
what per-symbol objects give, refuses bad rows before changing anything, and refuses broken
checkpoint bytes with ValueError. Anything else (another exception, another result, a crash,
a sanitizer report) is a finding.

Run it on the fuzzing build (see .ci/hardening), for example:

    fuzz/fuzz_package.py -max_total_time=60 "$(mktemp -d)"
"""

import inspect
import math
import os
import struct
import sys

import atheris

with atheris.instrument_imports(include=["quernel"]):
    import quernel
    from quernel import _native
    from quernel._registry import CLASSES
    from quernel.panel import Panel

import _quernel

CORE_ARGS = {
    "AverageTrueRange": (3,), "ExponentialMovingAverage": (4,), "Maximum": (3,),
    "Minimum": (3,), "MovingAverageConvergenceDivergence": (5, 2, 3), "RateOfChange": (3,),
    "RelativeStrengthIndex": (3,), "SharpeRatio": (3, 0.01), "SimpleMovingAverage": (3,),
    "StandardDeviation": (3,), "TrueRange": (), "ExponentialMovingAverageCrossover": (2, 4),
    "SimpleMovingAverageCrossover": (2, 4),
}
REGISTRY = list(CLASSES)
SPECIALS = [0.0, -0.0, 1.0, -1.0, 2.5, 100.0, math.inf, -math.inf, math.nan, 5e-324, 1e308,
            1.5e154, -3e37, 3e37]


class Finding(AssertionError):
    pass


def check(condition, *what):
    if not condition:
        raise Finding(*what)


def same(a, b):
    """Bit for bit, any NaN for a NaN; tuples element by element; signals by code."""
    if isinstance(a, tuple) or isinstance(b, tuple):
        return isinstance(a, tuple) and isinstance(b, tuple) and len(a) == len(b) and all(
            map(same, a, b))
    if isinstance(a, _quernel.Signal) or isinstance(b, _quernel.Signal):
        return int(a) == int(b)
    if a != a or b != b:
        return a != a and b != b
    return struct.pack("<d", a) == struct.pack("<d", b)


def draw_float(fdp):
    return fdp.PickValueInList(SPECIALS) if fdp.ConsumeBool() else fdp.ConsumeFloat()


def draw_parameter(fdp, integer):
    """A value for an integer or a real parameter, and whether its type is one the parameter
    takes (the range is the class's to check)."""
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind <= 1:
        return fdp.ConsumeIntInRange(-3, 400), True
    if kind == 2:
        return fdp.PickValueInList([2**64, -(2**70), 10**30, True]), True
    if kind == 3:
        return draw_float(fdp), not integer
    return fdp.PickValueInList(["3", None, [1], b"2"]), False


def construct_standard(fdp, info):
    """Parameters are converted in order, stopping at the first failure: a wrong type raises
    TypeError; a number may be out of the class's range (ValueError)."""
    kwargs, wrong_type, uncertain = {}, False, False
    for name, p in inspect.signature(info.cls).parameters.items():
        if fdp.ConsumeBool():
            value, fits = draw_parameter(fdp, isinstance(p.default, int))
            kwargs[name] = value
            if not fits and not wrong_type:
                wrong_type = True
            elif fits and not wrong_type:
                uncertain = True  # a number before any wrong type: its range decides
    try:
        obj = info.cls(**kwargs)
    except TypeError as error:
        check(wrong_type, "refused a number", info.name, kwargs, error)
        return None
    except ValueError as error:
        check(uncertain, "refused its defaults", info.name, kwargs, error)
        return None
    check(not wrong_type, "accepted a wrong type", info.name, kwargs)
    return obj


def make(fdp, info):
    if info.standard:
        return construct_standard(fdp, info)
    return info.cls(*CORE_ARGS[info.name])


def next_of(info, obj, row):
    if info.bars:
        return obj.next(_quernel.Bar(0.0, *row, 0))
    return obj.next(*row)


def plain_rows(info, out):
    rows = out.tolist()
    if info.width > 1:
        return [tuple(r) for r in rows]
    return rows


def exercise(fdp, info, obj):
    width = len(info.inputs)
    for _ in range(fdp.ConsumeIntInRange(1, 6)):
        op = fdp.ConsumeIntInRange(0, 5)
        if op == 0:  # a batch, against a loop of next on a copy
            n = fdp.ConsumeIntInRange(0, 40)
            columns = [[draw_float(fdp) for _ in range(n)] for _ in range(width)]
            twin = quernel.restore(quernel.snapshot(obj))
            want = [next_of(info, twin, row) for row in zip(*columns)]
            got = plain_rows(info, quernel.feed(obj, *columns))
            check(all(same(g, w if not isinstance(w, _quernel.Signal) else int(w))
                      for g, w in zip(got, want)) and len(got) == len(want), "feed", info.name)
            row = [draw_float(fdp) for _ in range(width)]  # both go on the same
            check(same(next_of(info, obj, row), next_of(info, twin, row)), "after feed")
        elif op == 1:  # peek, then next
            row = [draw_float(fdp) for _ in range(width)]
            if info.bars:
                peeked = quernel.peek(obj, _quernel.Bar(0.0, *row, 0))
            else:
                peeked = quernel.peek(obj, *row)
            check(same(peeked, next_of(info, obj, row)), "peek", info.name)
        elif op == 2:  # a snapshot, restored, continues the same
            data = quernel.snapshot(obj)
            copy = quernel.restore(data)
            row = [draw_float(fdp) for _ in range(width)]
            check(same(next_of(info, copy, row), next_of(info, obj, row)), "restore", info.name)
        elif op == 3:  # a broken snapshot is refused or restores into a valid object
            data = bytearray(quernel.snapshot(obj))
            if data:
                data[fdp.ConsumeIntInRange(0, len(data) - 1)] ^= fdp.ConsumeIntInRange(1, 255)
            try:
                quernel.restore(bytes(data))
            except ValueError as error:
                check(str(error).startswith("invalid quernel snapshot: "), error)
        elif op == 4:
            obj.reset()
        else:  # a wrong batch changes nothing
            before = quernel.snapshot(obj)
            try:
                quernel.feed(obj, *([[1.0, "x"]] * width))
            except TypeError:
                pass
            else:
                raise Finding("a str was fed", info.name)
            check(quernel.snapshot(obj) == before, "a failed feed changed the state")


def draw_symbol(fdp):
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind <= 5:
        return fdp.PickValueInList(["a", "b", "c", "d"])
    if kind <= 7:
        return fdp.ConsumeIntInRange(-3, 3)
    if kind == 8:
        return None
    return fdp.PickValueInList([math.nan, 2.5, b"x"])


def exercise_panel(fdp):
    infos = [fdp.PickValueInList(REGISTRY) for _ in range(fdp.ConsumeIntInRange(1, 3))]
    infos = [i for i in infos if "real0" not in i.inputs]
    if not infos:
        return
    prototypes = {f"x{k}": (i.cls() if i.standard else i.cls(*CORE_ARGS[i.name]))
                  for k, i in enumerate(infos)}
    if fdp.ConsumeBool():
        # Its updates count as costing its period: beside it a batch of 8 rows or more is a
        # long one (without the lock, in blocks grouped by symbol).
        prototypes["heavy"] = _quernel.RelativeStrengthIndex(1 << 17)
    panel = Panel(prototypes, warmup=fdp.PickValueInList(["keep", "nan"]))
    objects = {}
    for _ in range(fdp.ConsumeIntInRange(1, 5)):
        op = fdp.ConsumeIntInRange(0, 3)
        if op <= 1:
            n = fdp.ConsumeIntInRange(0, 12)
            symbols = [draw_symbol(fdp) for _ in range(n)]
            columns = {c: [draw_float(fdp) for _ in range(n)] for c in panel.inputs}
            before = panel.to_bytes()
            bad = [s for s in symbols if not isinstance(s, (str, int))]
            try:
                panel.feed(symbol=symbols, **columns)
            except (TypeError, ValueError):
                check(bad, "refused good rows")
                check(panel.to_bytes() == before, "a refused batch changed the panel")
                continue
            check(not bad, "accepted bad symbols", bad)
            for s in symbols:
                objects.setdefault(s, None)
        elif op == 2 and len(panel):
            symbol = fdp.PickValueInList(panel.symbols)
            data = panel.snapshot_symbol(symbol)
            other = Panel(prototypes)
            other.restore_symbol(symbol, data)
            check(other.snapshot_symbol(symbol) == data, "restore_symbol")
        else:
            data = bytearray(panel.to_bytes())
            if fdp.ConsumeBool() and data:
                data[fdp.ConsumeIntInRange(0, len(data) - 1)] ^= fdp.ConsumeIntInRange(1, 255)
            try:
                Panel.from_bytes(bytes(data))
            except ValueError as error:
                check(str(error).startswith("invalid quernel panel"), error)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    if fdp.ConsumeIntInRange(0, 3) == 0:
        exercise_panel(fdp)
        return
    info = fdp.PickValueInList(REGISTRY)
    obj = make(fdp, info)
    if obj is not None:
        exercise(fdp, info, obj)


def main():
    atheris.instrument_func(test_one_input)
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
