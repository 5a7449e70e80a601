"""Golden snapshots: bytes written by every format version (tests/data/snapshots/v<N>/, made
by tests/make_golden_snapshots.py on x86-64) restore on every host and continue bit for bit.

Snapshots are kept on disk and sent between machines and releases, so their bytes are a promise:
a writer that reordered MACD's averages or swapped Minimum's two indices would still read its
own snapshots back, but these would continue with other numbers. Re-snapshotting a restored
object must give the stored bytes again (for files of the current version; older versions load
into it but are written in the new format).

A word beyond 32 bits does not fit a 32-bit host's: there the period is refused with a
ValueError naming it, and SharpeRatio's input counter is held at the largest word. NaN results
only have to be NaN: the sign and payload of a NaN made by an invalid operation belong to the
processor (x86 makes a negative one, ARM a positive one)."""

import glob
import importlib
import json
import os
import re
import struct

import pytest

import _quernel
import quernel
from conftest import WORD_BITS

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "snapshots")
FILES = sorted(glob.glob(os.path.join(ROOT, "v*", "*.json")))
CURRENT = quernel.snapshot(_quernel.TrueRange())[4]


def name_of(path):
    return os.path.relpath(path, ROOT)


def resolve(path):
    module, _, name = path.rpartition(".")
    return getattr(importlib.import_module(module), name)


def from_hex(text):
    return struct.unpack("<d", struct.pack("<Q", int(text, 16)))[0]


def call_next(obj, kind, stored):
    if kind == "bar":
        high, low, close = (from_hex(v) for v in stored)
        return obj.next(_quernel.Bar(0.0, high, low, close, 0))
    if kind == "row":
        return obj.next(*(from_hex(v) for v in stored))
    assert kind == "close"
    return obj.next(from_hex(stored))


def agree(got, want):
    """A result against its stored form: every bit, but any NaN for a NaN."""
    if isinstance(want, list):
        return isinstance(got, tuple) and len(got) == len(want) and all(map(agree, got, want))
    if isinstance(want, int):
        return isinstance(got, _quernel.Signal) and int(got) == want
    expected = from_hex(want)
    if expected != expected:
        return isinstance(got, float) and got != got
    return isinstance(got, float) and struct.pack("<d", got) == struct.pack("<d", expected)


# Format version 2 carries the windowed sums of the variance and the linear regressions as exact
# integers instead of double-double sums. Version-1 snapshots of those classes load (their old
# sums are dropped, and the sums added up again from the window) and continue with the exact
# arithmetic: as the version-2 file of the same case does (the same inputs), to the last bit but
# for the points of the line, which add the mean to the sums' anchor (the newest input when the
# sums were added up: the restored object's anchor differs from the live one's). The stored
# version-1 results themselves were off by up to 8.7e-11 relative in these hostile streams,
# where a huge input had left the window; the exact sums are within a unit in the last place.
REWRITTEN_SUMS = {
    f"quernel.ta.{name}"
    for name in ("VAR", "STDDEV", "BBANDS", "LINEARREG", "LINEARREG_SLOPE", "LINEARREG_INTERCEPT",
                 "LINEARREG_ANGLE", "TSF")
}


def close_to(got, want):
    """A result against its stored form to 2e-16 relative; NaN for NaN, infinities equal."""
    if isinstance(want, list):
        return isinstance(got, tuple) and len(got) == len(want) and all(map(close_to, got, want))
    expected = from_hex(want)
    if expected != expected or expected in (float("inf"), float("-inf")):
        return agree(got, want)
    return isinstance(got, float) and abs(got - expected) <= 2.3e-16 * abs(expected)


def expected_steps(path, case):
    """The steps a file's restored object must follow: its own, or for a version-1 file of the
    classes whose sums were rewritten, the version-2 file's of the same case."""
    if case["class"] not in REWRITTEN_SUMS or os.sep + "v1" + os.sep not in path:
        return case["then"], agree
    with open(path.replace(os.sep + "v1" + os.sep, os.sep + "v2" + os.sep)) as f:
        twin = json.load(f)["then"]
    assert [s if s == "reset" else s[0] for s in twin] == \
        [s if s == "reset" else s[0] for s in case["then"]]
    return twin, close_to


def test_every_version_and_class_has_golden_files():
    versions = {name_of(p).split(os.sep)[0] for p in FILES}
    assert f"v{CURRENT}" in versions and "v1" in versions
    classes = set()
    for path in FILES:
        with open(path) as f:
            classes.add(json.load(f)["class"])
    from quernel._registry import CLASSES

    stateful = {f"{'quernel.ta' if c.standard else '_quernel'}.{c.name}" for c in CLASSES}
    assert stateful <= classes


@pytest.mark.parametrize("path", FILES, ids=name_of)
def test_a_golden_snapshot_restores_and_continues_bit_for_bit(path):
    with open(path) as f:
        case = json.load(f)
    data = bytes.fromhex(case["snapshot"])
    word32 = case.get("word32", {}) if WORD_BITS == 32 else {}
    if "error" in word32:
        with pytest.raises(ValueError, match=re.escape(word32["error"])):
            quernel.restore(data)
        return
    cls = resolve(case["class"])
    obj = quernel.restore(data, cls)
    if data[4] == CURRENT:
        assert quernel.snapshot(obj) == bytes.fromhex(word32.get("snapshot", case["snapshot"]))
    steps, same = expected_steps(path, case)
    for step, step_data in enumerate(steps):
        if step_data == "reset":
            obj.reset()
            continue
        stored_input, want = step_data
        got = call_next(obj, case["input"], stored_input)
        assert same(got, want), (step, got, want)
