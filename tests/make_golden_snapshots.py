"""Writes the golden snapshots under tests/data/snapshots/v<format version>/: for every class
with a state, snapshots taken mid-stream, during the warm-up, after a reset and with NaN,
infinities and -0.0 in the window, each with the inputs to continue with and the result bits
that must follow. test_golden_snapshots.py restores every file on every host and checks the
continuation bit for bit, so the bytes written by each format version stay loadable for good.

Run it from the repository root with the modules importable, on x86-64:

    PYTHONPATH=build/dev:python python3 tests/make_golden_snapshots.py

It writes the files that are missing and never rewrites one: a file that differs from what the
code writes today is reported, and the script fails. Bytes once written are a promise; a change
of format is a new version (snapshot.hpp's kFormatVersion), whose files go to a new directory
beside the old ones, which stay.

Each file is one JSON object:
    class      the class as "module.Name" (for example "_quernel.SimpleMovingAverage")
    args       its constructor arguments
    input      what next() takes: "close" (a number), "bar" (a Bar, stored as high, low and
               close; open and volume are 0) or "row" (one number per input of a catalogue
               class, stored as a list)
    snapshot   the snapshot bytes in hex
    then       the steps to continue with: "reset", or [input, result], a float stored as the hex
               of its IEEE bits, a tuple as a list, a Signal as its code
    word32     only where a word of the snapshot does not fit 32 bits: on a 32-bit host either
               {"error": text} (restore refuses with ValueError naming the field) or
               {"snapshot": hex} (the counter is held at the largest word: snapshot() of the
               restored object gives these bytes)

Adding a class of _quernel is one row of CLASSES; every class of the standard catalogue
(quernel.ta) has its rows made from the registry, with its default parameters.
"""

import importlib
import json
import math
import os
import platform
import random
import struct
import sys
import zlib
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import _quernel  # noqa: E402
import quernel  # noqa: E402

ROOT = os.path.join(HERE, "data", "snapshots")
CLOSE, BAR, ROW = "close", "bar", "row"


@dataclass(frozen=True)
class Row:
    stem: str  # file names start with it
    cls: str  # "module.Name"
    args: Tuple[Any, ...]
    input: str = CLOSE


# Every class with a state, with parameters that keep its windows short.
CLASSES = [
    Row("atr", "_quernel.AverageTrueRange", (4,), BAR),
    Row("ema", "_quernel.ExponentialMovingAverage", (5,)),
    Row("max", "_quernel.Maximum", (5,)),
    Row("min", "_quernel.Minimum", (5,)),
    Row("macd", "_quernel.MovingAverageConvergenceDivergence", (6, 3, 4)),
    Row("roc", "_quernel.RateOfChange", (4,)),
    Row("rsi", "_quernel.RelativeStrengthIndex", (6,)),
    Row("sharpe", "_quernel.SharpeRatio", (5, 0.01)),
    Row("sma", "_quernel.SimpleMovingAverage", (5,)),
    Row("std", "_quernel.StandardDeviation", (5,)),
    Row("tr", "_quernel.TrueRange", (), BAR),
    Row("emax", "_quernel.ExponentialMovingAverageCrossover", (2, 5)),
    Row("smax", "_quernel.SimpleMovingAverageCrossover", (3, 7)),
]


def catalogue_rows() -> List[Row]:
    """One row per class of the standard catalogue, with its defaults."""
    from quernel._registry import CLASSES as REGISTRY

    return [Row(f"ta-{info.name.lower()}", f"quernel.ta.{info.name}", (), ROW)
            for info in REGISTRY if info.standard]


def arity(row: Row) -> int:
    from quernel._registry import info

    return len(info(resolve(row.cls)).inputs)

SPECIALS = [math.nan, math.inf, -0.0, -math.inf, 1e308, 5e-324]

# How each class is taken to its snapshot: steps of inputs and resets ("reset").
SITUATIONS: Dict[str, Callable[[str, random.Random, int], List[Any]]] = {
    "warm-up": lambda kind, rng, w: inputs(kind, rng, 2, w),
    "mid-stream": lambda kind, rng, w: inputs(kind, rng, 23, w),
    "after-reset": lambda kind, rng, w: (inputs(kind, rng, 15, w) + ["reset"]
                                         + inputs(kind, rng, 2, w)),
    "special-values": lambda kind, rng, w: inputs(kind, rng, 9, w) + specials(kind, w),
}
# The catalogue's classes warm up over dozens of inputs (TA-Lib's default periods): their
# mid-stream snapshots are taken later.
CATALOGUE_SITUATIONS: Dict[str, Callable[[str, random.Random, int], List[Any]]] = {
    **SITUATIONS,
    "mid-stream": lambda kind, rng, w: inputs(kind, rng, 120, w),
    "special-values": lambda kind, rng, w: inputs(kind, rng, 100, w) + specials(kind, w),
}


def inputs(kind: str, rng: random.Random, n: int, width: int = 3) -> List[Any]:
    """A random walk of prices (bars around it for BAR, rows of `width` values around it for
    ROW), with repeats for ties; the values that break arithmetic come in the special-values
    situation only, so that the other continuations are not all NaN."""
    level, out = rng.choice([1.0, 100.0, 1e-3]), []
    for _ in range(n):
        if out and rng.random() < 0.15:
            out.append(out[-1])
            continue
        level += rng.gauss(0.0, abs(level) * 0.02)
        if kind == BAR:
            out.append((level + abs(rng.gauss(0.0, level * 0.01)),
                        level - abs(rng.gauss(0.0, level * 0.01)), level))
        elif kind == ROW:
            out.append([level + rng.gauss(0.0, level * 0.01) for _ in range(width)])
        else:
            out.append(level)
    return out


def specials(kind: str, width: int = 3) -> List[Any]:
    if kind == BAR:
        return [(x, 1.0, x) for x in SPECIALS] + [(2.0, -0.0, math.nan)]
    if kind == ROW:
        return [[x] + [1.0] * (width - 1) for x in SPECIALS] + [[-0.0] * width]
    return list(SPECIALS)


def continuation(kind: str, rng: random.Random, width: int = 3) -> List[Any]:
    """Inputs after the snapshot, with one reset among them (which keeps some fields)."""
    return inputs(kind, rng, 8, width) + ["reset"] + inputs(kind, rng, 4, width)


# Cases beyond the table: words that do not fit 32 bits.
def observations(value: int) -> Callable[[bytes], bytes]:
    """Sets SharpeRatio's input counter, the last word before the checksum, and reseals."""
    def patch(data: bytes) -> bytes:
        body = data[:-12] + struct.pack("<Q", value)
        return body + struct.pack("<I", zlib.crc32(body))
    return patch


@dataclass(frozen=True)
class Extra:
    name: str
    row: Row
    word32: Dict[str, str]  # "error": the ValueError's text; "saturate": see below
    patch: Optional[Callable[[bytes], bytes]] = None
    steps: int = 23


U32 = 2**32 - 1
EXTRAS = [
    Extra("ema-period-beyond-32-bits", Row("", "_quernel.ExponentialMovingAverage", (2**40,)),
          {"error": "period 1099511627776 does not fit this platform's 32-bit machine word"}),
    Extra("atr-period-beyond-32-bits", Row("", "_quernel.AverageTrueRange", (2**33 + 1,), BAR),
          {"error": "period 8589934593 does not fit this platform's 32-bit machine word"}),
    Extra("macd-long-period-beyond-32-bits",
          Row("", "_quernel.MovingAverageConvergenceDivergence", (2**36, 12, 9)),
          {"error": "long_period 68719476736 does not fit this platform's 32-bit machine word"}),
    Extra("emax-long-period-beyond-32-bits",
          Row("", "_quernel.ExponentialMovingAverageCrossover", (3, 2**35)),
          {"error": "long_period 34359738368 does not fit this platform's 32-bit machine word"}),
    # A Sharpe ratio that has counted more inputs than a 32-bit word holds: on a 32-bit host the
    # counter is held at 2**32 - 1, which continues the same (only "more than one" matters).
    Extra("sharpe-counter-beyond-32-bits", Row("", "_quernel.SharpeRatio", (5, 0.01)),
          {"saturate": "observations"}, patch=observations(2**40 + 3)),
]


def resolve(path: str) -> Any:
    module, _, name = path.rpartition(".")
    return getattr(importlib.import_module(module), name)


def call_next(obj: Any, kind: str, x: Any) -> Any:
    if kind == BAR:
        high, low, close = x
        return obj.next(_quernel.Bar(0.0, high, low, close, 0))
    if kind == ROW:
        return obj.next(*x)
    return obj.next(x)


def hex_bits(x: float) -> str:
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def encode(value: Any) -> Any:
    if isinstance(value, float):
        return hex_bits(value)
    if isinstance(value, tuple):
        return [encode(v) for v in value]
    if isinstance(value, _quernel.Signal):
        return int(value)
    raise TypeError(f"a result of type {type(value).__name__}")


def encode_input(kind: str, x: Any) -> Any:
    return [hex_bits(v) for v in x] if kind in (BAR, ROW) else hex_bits(x)


def make_case(row: Row, before: List[Any], after: List[Any],
              patch: Optional[Callable[[bytes], bytes]] = None) -> Dict[str, Any]:
    obj = resolve(row.cls)(*row.args)
    for step in before:
        obj.reset() if step == "reset" else call_next(obj, row.input, step)
    data = quernel.snapshot(obj)
    if patch is not None:
        data = patch(data)
        obj = quernel.restore(data)
        assert quernel.snapshot(obj) == data
    then: List[Any] = []
    for step in after:
        if step == "reset":
            obj.reset()
            then.append("reset")
        else:
            then.append([encode_input(row.input, step), encode(call_next(obj, row.input, step))])
    return {"class": row.cls, "args": list(row.args), "input": row.input,
            "snapshot": data.hex(), "then": then}


def cases() -> Dict[str, Dict[str, Any]]:
    out = {}
    for row in CLASSES:
        for situation, steps in SITUATIONS.items():
            rng = random.Random(f"golden {row.stem} {situation}")
            out[f"{row.stem}-{situation}"] = make_case(row, steps(row.input, rng, 3),
                                                       continuation(row.input, rng))
    for row in catalogue_rows():
        width = arity(row)
        for situation, steps in CATALOGUE_SITUATIONS.items():
            rng = random.Random(f"golden {row.stem} {situation}")
            out[f"{row.stem}-{situation}"] = make_case(row, steps(ROW, rng, width),
                                                       continuation(ROW, rng, width))
    for extra in EXTRAS:
        rng = random.Random(f"golden {extra.name}")
        case = make_case(extra.row, inputs(extra.row.input, rng, extra.steps),
                         continuation(extra.row.input, rng), extra.patch)
        if "saturate" in extra.word32:
            case["word32"] = {"snapshot": observations(U32)(bytes.fromhex(case["snapshot"])).hex()}
        else:
            case["word32"] = extra.word32
        out[extra.name] = case
    return out


def write(path: str, case: Dict[str, Any]) -> None:
    with open(path, "w") as f:
        steps = ",\n  ".join(json.dumps(s, separators=(",", ":")) for s in case["then"])
        head = {k: v for k, v in case.items() if k != "then"}
        f.write(json.dumps(head, indent=1)[:-2] + ',\n "then": [\n  ' + steps + "\n ]\n}\n")


def main() -> None:
    if platform.machine() != "x86_64" or struct.calcsize("P") != 8:
        sys.exit("write the golden snapshots on a 64-bit x86 host")
    version = quernel.snapshot(_quernel.TrueRange())[4]
    directory = os.path.join(ROOT, f"v{version}")
    os.makedirs(directory, exist_ok=True)
    written, differing = [], []
    for name, case in cases().items():
        path = os.path.join(directory, f"{name}.json")
        if os.path.exists(path):
            with open(path) as f:
                if json.load(f) != case:
                    differing.append(path)
            continue
        write(path, case)
        with open(path) as f:
            assert json.load(f) == case
        written.append(path)
    print(f"{directory}: {len(written)} written, {len(differing)} differing")
    if differing:
        sys.exit("these golden files differ from what the code writes today; they are never "
                 "rewritten (a change of format is a new version):\n  " + "\n  ".join(differing))


if __name__ == "__main__":
    main()
