"""The extension modules the build makes: on every host each one imports, from a file that the
interpreter's own importer looks for (the module's name and the interpreter's full extension
suffix, EXT_SUFFIX). A module built under another suffix is silently not found, and every test
that imports it stops at collection instead."""

import importlib
import importlib.machinery
import os
import re
import sys
import sysconfig

import pytest

# Every extension module the project builds (each `quernel_add_module` in CMakeLists.txt).
EXTENSION_MODULES = ("_quernel", "quernel._native", "quernel._ta")

SUFFIXES = tuple(importlib.machinery.EXTENSION_SUFFIXES)
CMAKE_LISTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                           "CMakeLists.txt")


def files_named_like(name):
    """The files that look like builds of `name` in the directories the importer searches for
    it (the package's folder on every entry of sys.path, as pkgutil.extend_path gives)."""
    package, _, leaf = name.rpartition(".")
    found = []
    for entry in sys.path:
        directory = os.path.join(entry or ".", *package.split(".")) if package else entry or "."
        try:
            found += [os.path.join(directory, f) for f in sorted(os.listdir(directory))
                      if f.startswith(leaf + ".") and f.endswith((".so", ".pyd"))]
        except OSError:
            pass
    return found


@pytest.mark.parametrize("name", EXTENSION_MODULES)
def test_every_extension_module_imports_from_a_file_this_interpreter_loads(name):
    leaf = name.rpartition(".")[2]
    try:
        module = importlib.import_module(name)
    except ImportError as error:
        pytest.fail(f"{name} does not import ({error}); built files found: "
                    f"{files_named_like(name) or 'none'}; this interpreter loads {leaf} "
                    f"followed by one of {SUFFIXES}")
    assert isinstance(module.__spec__.loader, importlib.machinery.ExtensionFileLoader)
    filename = os.path.basename(module.__file__)
    assert filename.endswith(SUFFIXES)
    assert filename == leaf + sysconfig.get_config_var("EXT_SUFFIX")


@pytest.mark.skipif(not os.path.exists(CMAKE_LISTS), reason="no source tree beside the tests")
def test_the_list_holds_every_module_the_build_makes():
    with open(CMAKE_LISTS) as f:
        calls = re.findall(r"^\s*quernel_add_module\(\s*(\w+)\s+(\S+)", f.read(), re.MULTILINE)
    built = {target if destination == "." else f"{destination.replace('/', '.')}.{target}"
             for target, destination in calls}
    assert built == set(EXTENSION_MODULES)
