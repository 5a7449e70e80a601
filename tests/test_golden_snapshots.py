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
    for step, step_data in enumerate(case["then"]):
        if step_data == "reset":
            obj.reset()
            continue
        stored_input, want = step_data
        got = call_next(obj, case["input"], stored_input)
        assert agree(got, want), (step, got, want)
