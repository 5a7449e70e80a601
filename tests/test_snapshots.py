"""Snapshots: copy, deepcopy, pickle, snapshot/restore and peek; a restored object continues
bit for bit, and bytes that are not a valid snapshot are refused with ValueError."""

import copy
import itertools
import math
import pickle
import struct

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import _quernel
import quernel
from cases import (
    BAR_CLASSES,
    CASES,
    case_id,
    inputs_for,
    make,
    plain,
    same_results,
    same_state,
    seeded,
    step_by_step,
    to_next_input,
)
from conftest import WORD_BITS
from snapshot_bytes import (
    HOSTILE,
    MIN,
    SMAX,
    doubles,
    ema,
    extremum,
    full_sharpe,
    header,
    rsi,
    seal,
    sharpe,
    sma,
    smax,
    std,
    words,
)

# ---------------------------------------------------------------------------------------------
# Round trips


def warmed(case, rng, n):
    obj = make(case)
    step_by_step(obj, case, inputs_for(case, rng, n))
    return obj


COPIERS = {
    "restore": lambda obj: quernel.restore(quernel.snapshot(obj)),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    **{f"pickle{p}": (lambda obj, p=p: pickle.loads(pickle.dumps(obj, protocol=p)))
       for p in range(pickle.HIGHEST_PROTOCOL + 1)},
}


@pytest.mark.parametrize("how", sorted(COPIERS))
@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_a_copy_continues_bit_for_bit(case, how):
    """Copies taken fresh, during warm-up, when full, after a reset and after non-finite inputs
    continue exactly as the original does, and are independent of it."""
    rng = seeded(case, how)
    for n in (0, 1, 3, 10, 200):
        original = warmed(case, rng, n)
        if n == 10:
            original.reset()
        duplicate = COPIERS[how](original)
        assert type(duplicate) is type(original) and duplicate is not original
        assert quernel.snapshot(duplicate) == quernel.snapshot(original)
        xs = inputs_for(case, rng, 80)
        same_results(step_by_step(duplicate, case, xs), step_by_step(original, case, xs))
        # feeding one does not move the other
        before = quernel.snapshot(original)
        step_by_step(duplicate, case, inputs_for(case, rng, 5))
        assert quernel.snapshot(original) == before


def test_bar_and_signal_copies():
    bar = _quernel.Bar(1.0, 2.0, -0.0, math.nan, 2**WORD_BITS - 1)
    for duplicate in (copy.copy(bar), copy.deepcopy(bar), pickle.loads(pickle.dumps(bar))):
        assert type(duplicate) is _quernel.Bar
        assert struct.pack("<4d", duplicate.open(), duplicate.high(), duplicate.low(),
                           duplicate.close()) == struct.pack("<4d", 1.0, 2.0, -0.0, math.nan)
        assert duplicate.volume() == 2**WORD_BITS - 1
    result = _quernel.SimpleMovingAverageCrossover(1, 2)
    result.next(1.0)
    signal = result.next(2.0)  # a BUY that is not the member itself
    for member in (_quernel.Signal.BUY, _quernel.Signal.SELL, _quernel.Signal.HOLD, signal):
        for duplicate in (copy.copy(member), copy.deepcopy(member),
                          pickle.loads(pickle.dumps(member))):
            assert duplicate == member and type(duplicate) is _quernel.Signal
    assert pickle.loads(pickle.dumps(signal)) is _quernel.Signal.BUY


def test_containers_of_objects_pickle():
    book = {"sma": _quernel.SimpleMovingAverage(3), "x": [_quernel.TrueRange()]}
    book["sma"].next(2.0)
    back = pickle.loads(pickle.dumps(book))
    assert back["sma"].next(4.0) == book["sma"].next(4.0) == 3.0


def test_restore_checks_the_class_when_asked():
    data = quernel.snapshot(_quernel.Minimum(3))
    assert type(quernel.restore(data, _quernel.Minimum)) is _quernel.Minimum
    assert type(quernel.restore(bytearray(data))) is _quernel.Minimum
    assert type(quernel.restore(memoryview(data))) is _quernel.Minimum
    with pytest.raises(ValueError, match="the snapshot holds a Minimum, not a Maximum"):
        quernel.restore(data, _quernel.Maximum)


@pytest.mark.parametrize(
    "call,error,text",
    [
        (lambda: quernel.snapshot(_quernel.Bar(1, 2, 0, 1, 5)), TypeError,
         "snapshot() takes an indicator or a strategy of quernel, not 'Bar'"),
        (lambda: quernel.snapshot("x"), TypeError,
         "snapshot() takes an indicator or a strategy of quernel, not 'str'"),
        (lambda: quernel.restore("QRNL"), TypeError, None),
        (lambda: quernel.peek(_quernel.Signal.BUY, 1.0), TypeError,
         "peek() takes an indicator or a strategy of quernel, not 'Signal'"),
        (lambda: quernel.peek(_quernel.SimpleMovingAverage(2), "x"), TypeError,
         "argument 'input': must be real number, not str"),
        (lambda: quernel.peek(_quernel.TrueRange(), 1.0), TypeError,
         "argument 'input': 'float' object cannot be converted to 'Bar'"),
    ],
)
def test_wrong_arguments(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text is not None:
        assert str(info.value) == text


# ---------------------------------------------------------------------------------------------
# peek


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_peek_answers_as_next_would_and_changes_nothing(case):
    rng = seeded(case, "peek")
    obj = make(case)
    for x in inputs_for(case, rng, 300):
        before = quernel.snapshot(obj)
        peeked = plain(quernel.peek(obj, to_next_input(case, x)))
        assert quernel.snapshot(obj) == before
        same_results([peeked], [plain(obj.next(to_next_input(case, x)))])
        if rng.random() < 0.02:
            obj.reset()


def test_peek_gives_a_new_signal_like_next():
    cross = _quernel.ExponentialMovingAverageCrossover(1, 2)
    cross.next(1.0)
    peeked = quernel.peek(cross, 2.0)
    assert isinstance(peeked, _quernel.Signal) and peeked == _quernel.Signal.BUY
    assert peeked is not _quernel.Signal.BUY


def test_peek_and_snapshot_are_refused_while_the_object_is_claimed():
    sma = _quernel.SimpleMovingAverage(2)
    seen = []

    class Sneaky:
        def __float__(self):
            for action in (lambda: quernel.peek(sma, 1.0), lambda: quernel.snapshot(sma)):
                try:
                    action()
                except RuntimeError as error:
                    seen.append(str(error))
            return 3.0

    assert sma.next(Sneaky()) == 3.0
    assert seen == ["Already mutably borrowed"] * 2
    # peek's own conversion holds only a shared claim: reading is allowed, changing is not
    seen.clear()

    class Reader:
        def __float__(self):
            seen.append(quernel.peek(sma, 5.0))
            try:
                sma.next(1.0)
            except RuntimeError as error:
                seen.append(str(error))
            return 1.0

    assert quernel.peek(sma, Reader()) == 2.0
    assert seen == [4.0, "Already borrowed"]


# ---------------------------------------------------------------------------------------------
# Hostile bytes (made in snapshot_bytes.py)


def test_the_crafted_helpers_make_valid_snapshots():
    """The hand-made bytes below are right where they are meant to be, so each refusal is about
    the one thing each case breaks."""
    made = _quernel.SimpleMovingAverage(3)
    made.next(1.0)
    assert sma(3, [1.0, 0.0, 0.0], 1.0, 1, 1) == quernel.snapshot(made)
    assert ema(5, 0.0, 1) == quernel.snapshot(_quernel.ExponentialMovingAverage(5))
    ratio = _quernel.SharpeRatio(2, 0.0)
    ratio.next(1.0)
    assert sharpe(1.0, 1.0, 1) == quernel.snapshot(ratio)
    restored = quernel.restore(sma(3, [1.0, 2.0, 3.0], 6.0, 0, 3))
    assert restored.next(4.0) == 3.0
    ratio.next(2.0)
    assert full_sharpe() == quernel.snapshot(ratio)
    low = _quernel.Minimum(3)
    for x in (5.0, 1.0, 4.0, 1.0):
        low.next(x)
    assert extremum(MIN, [1.0, 1.0, 4.0], 1, 1) == quernel.snapshot(low)
    strength = _quernel.RelativeStrengthIndex(3)
    strength.next(2.0)
    assert rsi(3, [2.0, 0.0, 0.0], 2.0, 1, 1) == quernel.snapshot(strength)
    deviation = _quernel.StandardDeviation(3)
    deviation.next(3.0)
    assert std(3, [3.0, 0.0, 0.0], 3.0, 9.0, 1, 1) == quernel.snapshot(deviation)
    cross = _quernel.SimpleMovingAverageCrossover(2, 3)
    for x in (1.0, 2.0, 4.0):
        cross.next(x)
    assert smax(2, 3, ([4.0, 2.0], 6.0, 1, 2), ([1.0, 2.0, 4.0], 7.0, 0, 3)) == \
        quernel.snapshot(cross)




@pytest.mark.parametrize("data,reason", HOSTILE, ids=[f"{i}-{r[:40]}" for i, (_, r) in enumerate(HOSTILE)])
def test_hostile_bytes_are_refused_with_the_reason(data, reason):
    with pytest.raises(ValueError) as info:
        quernel.restore(data)
    assert str(info.value).startswith("invalid quernel snapshot: ")
    assert reason in str(info.value)


# Every state of a small Minimum or Maximum: a ring over these inputs (two zeros of either sign,
# two numbers, NaN and both infinities, the fill value among them), any extreme's index and any
# write index. The loader must accept exactly the states that next and reset reach from a new
# object: a wrong index would continue with a wrong extreme, or a zero of the wrong sign.
EXTREMUM_INPUTS = [0.0, -0.0, 1.0, 2.0, math.nan, math.inf, -math.inf]


def reachable(cls, period):
    start = quernel.snapshot(cls(period))
    seen, todo = {start}, [start]
    while todo:
        state = todo.pop()
        for x in EXTREMUM_INPUTS + [None]:
            obj = quernel.restore(state)
            obj.reset() if x is None else obj.next(x)
            after = quernel.snapshot(obj)
            if after not in seen:
                seen.add(after)
                todo.append(after)
    return seen


@pytest.mark.parametrize("period", [1, 2, 3, 4])
@pytest.mark.parametrize("name", ["Minimum", "Maximum"])
def test_the_loader_accepts_exactly_the_extremes_the_class_reaches(name, period):
    cls = getattr(_quernel, name)
    reached = reachable(cls, period)
    tag = quernel.snapshot(cls(1))[5]
    wrong = []
    for slots in itertools.product(EXTREMUM_INPUTS, repeat=period):
        for best in range(period):
            for write in range(period):
                data = extremum(tag, slots, best, write)
                try:
                    quernel.restore(data)
                    accepted = True
                except ValueError:
                    accepted = False
                if accepted != (data in reached):
                    wrong.append((slots, best, write, accepted))
    assert not wrong, wrong[:10]
    assert len(reached) > period * period


# Every state that a few steps reach, for every class: each input (values that break
# arithmetic among them) or a reset at every step. The loader's rules must refuse none of them.
SOUNDNESS_CASES = [
    ("SimpleMovingAverage", (3,)), ("StandardDeviation", (3,)), ("RateOfChange", (2,)),
    ("RelativeStrengthIndex", (1,)), ("RelativeStrengthIndex", (3,)), ("SharpeRatio", (1, 0.1)),
    ("SharpeRatio", (3, 0.0)), ("SimpleMovingAverageCrossover", (1, 3)),
    ("SimpleMovingAverageCrossover", (2, 4)), ("ExponentialMovingAverageCrossover", (1, 2)),
    ("MovingAverageConvergenceDivergence", (3, 1, 2)), ("ExponentialMovingAverage", (2,)),
    ("TrueRange", ()), ("AverageTrueRange", (2,)), ("Minimum", (3,)), ("Maximum", (2,)),
]
SOUNDNESS_INPUTS = [0.0, -0.0, 1.0, 0.1, -3.0, 1e308, math.nan, math.inf, -math.inf]
SOUNDNESS_BARS = [(2.0, 1.0, 1.5), (math.nan, 0.0, 1.0), (math.inf, -math.inf, 0.0),
                  (1.0, 2.0, -0.0)]


@pytest.mark.parametrize("case", SOUNDNESS_CASES, ids=case_id)
def test_the_loader_accepts_every_state_a_class_reaches(case):
    xs = ([_quernel.Bar(0.0, *bar, 0) for bar in SOUNDNESS_BARS] if case[0] in BAR_CLASSES
          else SOUNDNESS_INPUTS)
    level = {quernel.snapshot(make(case))}
    seen = set(level)
    for _ in range(5):
        following = set()
        for state in level:
            for x in xs + [None]:
                obj = quernel.restore(state)  # refuses nothing reached
                obj.reset() if x is None else obj.next(x)
                following.add(quernel.snapshot(obj))
        level = following - seen
        seen |= level
    for state in level:
        quernel.restore(state)


def test_restored_periods_are_bounded_by_the_bytes():
    """No allocation beyond what the bytes could fill: a crossover whose periods would each
    fit the bytes alone but not together is still refused once the slots run out."""
    data = seal(header(SMAX) + words(1, 3) + doubles(0.0) * 4 + words(0, 0))
    with pytest.raises(ValueError, match="it ends in the middle of the slots of a ring"):
        quernel.restore(data)


# Fuzzing: any bytes at all, and valid snapshots with bytes changed, cut or added and the
# checksum made right again so that the checks behind it are reached. The loader must either
# refuse with ValueError or give an object that works, and whatever it accepts is exactly what
# snapshot() would write for that object.

def valid_snapshots():
    out = []
    for case in CASES:
        rng = seeded("fuzz", case)
        for n in (0, 2, 30):
            out.append(quernel.snapshot(warmed(case, rng, n)))
    return out


VALID = valid_snapshots()


# The classes whose fields changed with format version 2 (their version-1 bytes load, and are
# written back in the new layout).
REWRITTEN_IN_2 = {"VAR", "STDDEV", "BBANDS", "LINEARREG", "LINEARREG_SLOPE",
                  "LINEARREG_INTERCEPT", "LINEARREG_ANGLE", "TSF"}


def written_back(obj, data):
    """What snapshot() gives for an object restored from `data`: the same bytes, but in the
    current version for bytes of version 1 (None where the class's fields changed since), and
    for a SharpeRatio's input counter beyond this host's word, which is held at its largest."""
    current = quernel.snapshot(obj)[4]
    if data[4] != current:
        if type(obj).__module__ == "quernel.ta" and type(obj).__name__ in REWRITTEN_IN_2:
            return None
        data = seal(data[:4] + bytes([current]) + data[5:-4])
    if type(obj) is _quernel.SharpeRatio and WORD_BITS < 64:
        (count,) = struct.unpack("<Q", data[-12:-4])
        if count >= 2**WORD_BITS:
            return seal(data[:-12] + words(2**WORD_BITS - 1))
    return data


def load_or_refuse(data):
    try:
        obj = quernel.restore(data)
    except ValueError as error:
        assert str(error).startswith("invalid quernel snapshot: ")
        return None
    want = written_back(obj, bytes(data))
    again = quernel.snapshot(obj)
    if want is None:  # an earlier layout: the object's own bytes must round-trip
        assert quernel.snapshot(quernel.restore(again)) == again
    else:
        assert again == want
    if type(obj).__module__ == "quernel.ta":
        # a mutation that made a catalogue snapshot (their own tests are in test_ta*.py)
        from quernel._registry import CLASSES

        width = len(next(i for i in CLASSES if i.cls is type(obj)).inputs)
        for k in range(20):
            obj.next(*[1.0 + 0.5 * k] * width)
        return obj
    case = next(c for c in CASES if c[0] == type(obj).__name__)
    rng = seeded("after", len(data))
    step_by_step(obj, case, inputs_for(case, rng, 20))
    return obj


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.binary(max_size=400))
@example(b"QRNL")
def test_fuzz_random_bytes(data):
    load_or_refuse(data)
    load_or_refuse(seal(data))
    load_or_refuse(seal(b"QRNL\x01" + data[:1] + data[1:]))
    load_or_refuse(seal(b"QRNL\x02" + data[:1] + data[1:]))


@settings(max_examples=1500, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    st.sampled_from(VALID),
    st.lists(
        st.tuples(st.sampled_from(["set", "insert", "delete", "cut"]), st.integers(0, 10**6),
                  st.integers(0, 255)),
        min_size=1, max_size=4),
    st.booleans(),
)
def test_fuzz_mutated_snapshots(valid, edits, reseal):
    body = bytearray(valid[:-4])
    for kind, where, value in edits:
        at = where % (len(body) + 1)
        if kind == "set" and at < len(body):
            body[at] = value
        elif kind == "insert":
            body[at:at] = bytes([value])
        elif kind == "delete" and at < len(body):
            del body[at]
        elif kind == "cut":
            del body[at:]
    data = seal(bytes(body)) if reseal else bytes(body) + valid[-4:]
    load_or_refuse(data)


def test_every_single_byte_change_is_caught_or_harmless():
    """Flipping any bit of a valid snapshot without fixing its checksum is always caught."""
    obj = _quernel.SharpeRatio(4, 0.01)
    obj.next(0.02)
    obj.next(0.01)
    data = quernel.snapshot(obj)
    for i in range(len(data)):
        for bit in (0, 5, 7):
            changed = bytearray(data)
            changed[i] ^= 1 << bit
            with pytest.raises(ValueError):
                quernel.restore(bytes(changed))


def test_an_earlier_layout_is_checked_as_the_current_one():
    """Version-1 bytes of a class whose fields changed are checked as strictly: a NaN anchor
    (which the sums would have kept while a NaN was in the window) is refused, so whatever
    loads also writes back bytes that load."""
    import json
    import os

    path = os.path.join(os.path.dirname(__file__), "data", "snapshots", "v1",
                        "ta-var-special-values.json")
    with open(path) as f:
        data = bytes.fromhex(json.load(f)["snapshot"])
    assert data[4] == 1
    period = struct.unpack("<q", data[6:14])[0]
    # the header, timeperiod and nbdev, the started flag, the ring and its two words; the ring
    # holds -inf here, so the sums wait and the anchor would be kept as it was read
    anchor = 6 + 16 + 1 + 8 * period + 16
    quernel.restore(data)
    bad = seal(data[:anchor] + struct.pack("<d", math.nan) + data[anchor + 8:-4])
    with pytest.raises(ValueError, match="the anchor of the sums is a number"):
        quernel.restore(bad)

