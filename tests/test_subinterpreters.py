"""Subinterpreters: our modules are made once per process and belong to the main interpreter.
An import from any other interpreter fails with ImportError, and destroying that interpreter
leaves the main interpreter's modules working.

Each case runs in a child process, so that a failure cannot clear the modules of this one."""

import json
import subprocess
import sys

import pytest

from conftest import IS_PYPY, python_env

pytestmark = pytest.mark.skipif(IS_PYPY, reason="PyPy has no subinterpreters")

CHILD = r"""
import importlib.util, json, sys
import _quernel, quernel

how, what, report = sys.argv[1:4]
native_path = importlib.util.find_spec(what).origin if what.startswith("quernel._") else ""

# Run in the subinterpreter: load one module and write down what happened.
code = f'''
import json
def load():
    if {native_path!r}:
        # its own initialisation, without the package (which would stop at _quernel first)
        import importlib.machinery, importlib.util
        loader = importlib.machinery.ExtensionFileLoader({what!r}, {native_path!r})
        spec = importlib.util.spec_from_file_location({what!r}, {native_path!r},
                                                      loader=loader)
        importlib.util.module_from_spec(spec)
    else:
        __import__({what!r})
try:
    load()
    seen = ["imported", "", None]
except BaseException as error:
    seen = [type(error).__name__, str(error), getattr(error, "name", None)]
with open({report!r}, "w") as out:
    json.dump(seen, out)
'''

if how == "run_in_subinterp":
    import _testcapi
    _testcapi.run_in_subinterp(code)
else:
    # The legacy configuration, which lets single-phase modules load (the isolated one refuses
    # them before their initialisation runs).
    if how == "_interpreters":
        import _interpreters as interpreters
        interp = interpreters.create("legacy")
    else:
        import _xxsubinterpreters as interpreters
        interp = interpreters.create(isolated=False) if sys.version_info >= (3, 12) else \
            interpreters.create()
    interpreters.run_string(interp, code)
    interpreters.destroy(interp)

with open(report) as seen:
    sub = json.load(seen)
# The main interpreter's modules still work.
sma = _quernel.SimpleMovingAverage(2)
main = [sma.next(1.0), len(_quernel.__all__), quernel.feed(sma, [3.0]).tolist(),
        quernel.restore(quernel.snapshot(sma)).next(5.0)]
print(json.dumps({"sub": sub, "main": main}))
"""


def mechanisms():
    """The ways this interpreter has of starting a subinterpreter. (Not probed on PyPy, whose
    _testcapi fails to import with FileNotFoundError when its C source is not installed.)"""
    out = []
    if IS_PYPY:
        return out
    for how, module in [("run_in_subinterp", "_testcapi"), ("_xxsubinterpreters", None),
                        ("_interpreters", None)]:
        try:
            __import__(module or how)
        except ImportError:
            continue
        out.append(how)
    return out


# The package fails at its first line, the import of _quernel, with _quernel's refusal.
REFUSED_BY = {"_quernel": "_quernel", "quernel._native": "quernel._native",
              "quernel._ta": "quernel._ta", "quernel": "_quernel"}


@pytest.mark.parametrize("what", sorted(REFUSED_BY))
@pytest.mark.parametrize("how", mechanisms() or [pytest.param("none", marks=pytest.mark.skip(
    reason="this interpreter offers no way to start a subinterpreter"))])
def test_a_subinterpreter_import_is_refused_and_the_main_modules_survive(tmp_path, how, what):
    result = subprocess.run(
        [sys.executable, "-c", CHILD, how, what, str(tmp_path / "seen.json")],
        env=python_env(), capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    got = json.loads(result.stdout.splitlines()[-1])
    refused = REFUSED_BY[what]
    assert got["sub"] == [
        "ImportError",
        f"{refused} does not support subinterpreters: import it in the main interpreter only",
        refused,
    ]
    assert got["main"] == [1.0, 15, [2.0], 4.0]
