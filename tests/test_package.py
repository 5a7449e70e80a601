"""The package around the module: _quernel keeps exactly its fifteen classes, quernel re-exports
the same type objects and needs nothing beyond the standard library."""

import importlib.metadata
import os
import re
import subprocess
import sys

import pytest

import _quernel
import quernel

CLASSES = [
    "Bar", "Signal", "AverageTrueRange", "ExponentialMovingAverage", "Maximum", "Minimum",
    "MovingAverageConvergenceDivergence", "RateOfChange", "RelativeStrengthIndex",
    "SharpeRatio", "SimpleMovingAverage", "StandardDeviation", "TrueRange",
    "ExponentialMovingAverageCrossover", "SimpleMovingAverageCrossover",
]
# What every extension module carries, whatever the interpreter.
MODULE_DUNDERS = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__",
                  "__all__", "__builtins__"}


def test_quernel_module_holds_exactly_the_fifteen_classes():
    own = {name for name in vars(_quernel) if name not in MODULE_DUNDERS}
    assert own == set(CLASSES)
    assert _quernel.__all__ == CLASSES
    for name in CLASSES:
        assert isinstance(getattr(_quernel, name), type)


def test_no_class_gained_an_attribute():
    """Copying and pickling are registered with copyreg, not on the types."""
    own_methods = {
        "Bar": {"open", "high", "low", "close", "volume"},
        "Signal": {"BUY", "SELL", "HOLD"},
        "Minimum": {"period", "next", "reset", "find_min_index"},
        "Maximum": {"period", "next", "reset", "find_max_index"},
        "TrueRange": {"next", "reset"},
        "MovingAverageConvergenceDivergence": {"next", "reset"},
        "ExponentialMovingAverageCrossover": {"next", "reset"},
        "SimpleMovingAverageCrossover": {"next", "reset"},
    }
    for name in CLASSES:
        cls = getattr(_quernel, name)
        public = {k for k in vars(cls) if not k.startswith("__")}
        assert public == own_methods.get(name, {"period", "next", "reset"}), name
        for hook in ("__reduce__", "__reduce_ex__", "__copy__", "__deepcopy__", "__getstate__",
                     "__setstate__"):
            assert hook not in vars(cls), (name, hook)


def test_quernel_reexports_the_same_type_objects():
    for name in CLASSES:
        assert getattr(quernel, name) is getattr(_quernel, name)
    assert set(CLASSES) <= set(quernel.__all__)
    for name in ("feed", "peek", "snapshot", "restore", "load_sample"):
        assert callable(getattr(quernel, name))


def test_importing_quernel_needs_only_the_standard_library():
    code = ("import sys, quernel, quernel.cli, quernel.compute_files, quernel.tables, "
            "quernel.demo\n"
            "bad = [m for m in ('numpy', 'pandas', 'polars', 'pyarrow', 'narwhals', "
            "'matplotlib') if m in sys.modules]\n"
            "assert not bad, bad\n"
            "assert callable(quernel.compute), quernel.compute\n")
    paths = [os.path.dirname(os.path.abspath(_quernel.__file__))]
    paths += [os.path.dirname(os.path.abspath(p)) for p in quernel.__path__]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    subprocess.run([sys.executable, "-c", code], env=env, check=True, timeout=60)


def test_one_version_for_the_package_and_the_wheel():
    """__version__ is the one place the version is written: the installed distribution's
    metadata (read from it at build time) carries the same string."""
    assert re.fullmatch(r"\d+\.\d+\.\d+((a|b|rc)\d+)?(\.post\d+)?(\.dev\d+)?",
                        quernel.__version__)
    try:
        dist = importlib.metadata.distribution("quernel")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("quernel is imported from a build tree, not installed: no metadata")
    here = os.path.realpath(quernel.__file__)
    if os.path.realpath(dist.locate_file("quernel/__init__.py")) != here:
        pytest.skip("the installed quernel is not the one imported here")
    assert dist.version == quernel.__version__


def test_stub_docstrings_are_the_compiled_ones():
    """The API reference is made from the stubs: a docstring a stub of the package gives is the
    one the compiled function carries."""
    import ast
    import inspect

    from quernel import _native

    stub = os.path.join(os.path.dirname(quernel.__file__), "_native.pyi")
    with open(stub, encoding="utf-8") as handle:
        tree = ast.parse(handle.read())
    documented = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and ast.get_docstring(node):
            documented.setdefault(node.name, ast.get_docstring(node))
    assert {"feed", "peek", "snapshot", "restore"} <= set(documented)
    for name, text in documented.items():
        runtime = getattr(_native, name).__doc__
        if runtime is None and sys.implementation.name == "pypy":
            continue  # PyPy keeps no docstrings of extension functions
        assert inspect.cleandoc(runtime) == text, name
