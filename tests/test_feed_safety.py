"""Long batches under hostile conditions: Ctrl-C in the middle, the interpreter exiting under
daemon threads that feed, inputs whose buffer does not hold their values, and iterables whose
length hint raises."""

import array
import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import _quernel
import quernel
from conftest import IS_PYPY

ROOT = os.path.join(os.path.dirname(__file__), os.pardir)


def run_python(code, timeout=120):
    """Runs `code` in a fresh interpreter with this one's import path."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=timeout)


@pytest.mark.parametrize("threads", [1, 4])
def test_exit_with_daemon_threads_in_long_batches_is_clean(threads):
    """The interpreter ends daemon threads that try to take its lock back at exit; a batch
    running without the lock must let the process exit with status 0, not abort."""
    result = run_python(f"""
        import array, threading, time
        import quernel
        from _quernel import RelativeStrengthIndex
        values = array.array("d", [float(i % 97) for i in range(50_000)])
        def loop():
            obj = RelativeStrengthIndex(500)
            while True:
                quernel.feed(obj, values)
        for _ in range({threads}):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.3)
        print("exiting")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "exiting"
    assert "terminate" not in result.stderr


# Ctrl-C while a batch runs: SIGINT every 50 ms from 0.2 s on until the first one is seen
# (on PyPy a signal that arrives just as a batch gives up the interpreter's lock can go
# unseen, as a second Ctrl-C would then be needed); later ones are ignored.
INTERRUPTS = """
import os, signal, threading
_seen, _stop = [], threading.Event()
def _on_sigint(signum, frame):
    if not _seen:
        _seen.append(signum)
        raise KeyboardInterrupt
signal.signal(signal.SIGINT, _on_sigint)
def _interrupt():
    _stop.wait(0.2)
    while not _stop.is_set() and not _seen:
        os.kill(os.getpid(), signal.SIGINT)
        _stop.wait(0.05)
threading.Thread(target=_interrupt, daemon=True).start()
"""


def test_interrupt_leaves_the_object_as_it_was():
    """Ctrl-C during a long batch raises KeyboardInterrupt promptly (the batch takes seconds)
    and commits nothing: the object is as before, and a retry gives what one uninterrupted
    batch gives."""
    result = run_python(f"INTERRUPTS = {INTERRUPTS!r}\n" + textwrap.dedent("""
        import array
        import quernel
        from _quernel import RelativeStrengthIndex
        values = array.array("d", [float((i * 7919) % 1013) for i in range(400_000)])
        obj = RelativeStrengthIndex(30000)
        quernel.feed(obj, values[:5000])
        before = quernel.snapshot(obj)
        exec(INTERRUPTS)
        try:
            quernel.feed(obj, values)
        except KeyboardInterrupt:
            print("interrupted")
        _stop.set()
        print("unchanged" if quernel.snapshot(obj) == before else "changed")
        again = quernel.feed(obj, values[:6000])
        fresh = RelativeStrengthIndex(30000)
        quernel.feed(fresh, values[:5000])
        print("same" if bytes(again) == bytes(quernel.feed(fresh, values[:6000])) else "differs")
    """))
    assert result.stdout.split() == ["interrupted", "unchanged", "same"], result.stderr


@pytest.mark.skipif(IS_PYPY, reason=(
    "on PyPy, under load, the SIGINTs sent during a panel's long batch were not seen until it "
    "had ended (the batch then commits and the interrupt comes after it); quernel.feed's "
    "batches are interrupted there (the test above)"))
def test_interrupt_leaves_a_panel_as_it_was():
    """The same for a panel's long batch over interleaved symbols (run grouped by symbol): the
    states, the warm-up counts and the symbols are as before (those the batch brought are
    gone), and a retry gives what an uninterrupted panel gives."""
    result = run_python(f"INTERRUPTS = {INTERRUPTS!r}\n" + textwrap.dedent("""
        import array
        from quernel import Panel
        from _quernel import RelativeStrengthIndex, SimpleMovingAverage
        def make():
            return Panel({"rsi": RelativeStrengthIndex(20000), "sma": SimpleMovingAverage(7)},
                         warmup="nan")
        rows = 400_000
        symbols = [f"S{(i * 7) % 40 + (i > 1000) * 40}" for i in range(rows)]
        close = array.array("d", [float((i * 7919) % 1013) for i in range(rows)])
        panel = make()
        panel.feed(symbol=symbols[:1000], close=close[:1000])
        before = panel.to_bytes()
        exec(INTERRUPTS)
        try:
            panel.feed(symbol=symbols, close=close)
        except KeyboardInterrupt:
            print("interrupted")
        _stop.set()
        print("unchanged" if panel.to_bytes() == before and len(panel.symbols) == 40
              else "changed")
        again = panel.feed(symbol=symbols[:20000], close=close[:20000])
        fresh = make()
        fresh.feed(symbol=symbols[:1000], close=close[:1000])
        want = fresh.feed(symbol=symbols[:20000], close=close[:20000])
        print("same" if all(bytes(again[k]) == bytes(want[k]) for k in want) else "differs")
    """))
    assert result.stdout.split() == ["interrupted", "unchanged", "same"], result.stderr


@pytest.fixture
def numpy():
    return pytest.importorskip("numpy")


def test_masked_arrays_are_refused(numpy):
    obj = _quernel.SimpleMovingAverage(2)
    masked = numpy.ma.array([1.0, 2.0, 999.0, 4.0], mask=[0, 0, 1, 0])
    with pytest.raises(TypeError, match=r"masked arrays are not read: .*filled\(numpy.nan\)"):
        quernel.feed(obj, masked)
    assert obj.next(5.0) == 5.0  # untouched: its first input
    assert quernel.feed(obj, masked.filled(numpy.nan)).tolist()[2] != 999.0


class Doubled(array.array):
    """A buffer of one set of values that iterates as another."""

    def __iter__(self):
        return (2.0 * x for x in array.array.__iter__(self))


def test_a_buffer_that_does_not_hold_the_values_is_iterated():
    values = Doubled("d", [1.0, 2.0, 3.0])
    obj, loop = _quernel.SimpleMovingAverage(2), _quernel.SimpleMovingAverage(2)
    assert quernel.feed(obj, values).tolist() == [loop.next(x) for x in values] == [
        2.0, 3.0, 5.0]


class Hinted:
    def __init__(self, error):
        self.error = error

    def __iter__(self):
        return iter([1.0, 2.0])

    def __length_hint__(self):
        raise self.error("hint failed")  # a new exception each time: no traceback outlives it


@pytest.mark.parametrize("error", [RuntimeError, KeyboardInterrupt])
def test_length_hint_errors_propagate(error):
    obj = _quernel.SimpleMovingAverage(2)
    with pytest.raises(error):
        quernel.feed(obj, Hinted(error))
    assert obj.next(4.0) == 4.0  # unchanged: its first input
    with pytest.raises(error):
        quernel.feed(_quernel.TrueRange(), Hinted(error))
