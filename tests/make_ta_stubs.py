"""Writes the typed stubs of the standard catalogue from the built module: python/quernel/_ta.pyi
(the classes) and python/quernel/ta/func.pyi (the batch functions). Run it after adding a class:

    PYTHONPATH=build/dev:python python3 tests/make_ta_stubs.py

tests/test_ta.py checks that the committed stubs are what this writes.
"""

import inspect
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.path.join(HERE, os.pardir, "python")


def render():
    from quernel._registry import CLASSES

    infos = [info for info in CLASSES if info.standard]
    classes = [
        '"""The standard catalogue\'s classes (see quernel.ta): TA-Lib\'s indicators, streaming."""',
        "",
        "from typing import SupportsFloat, SupportsIndex, final",
        "",
        "from typing_extensions import TypeAlias",
        "",
        "_Real: TypeAlias = SupportsFloat | SupportsIndex",
        "",
        "__all__ = [",
        *(f'    "{info.name}",' for info in infos),
        "]",
    ]
    functions = [
        '"""The standard catalogue as batch functions (see quernel.ta.func)."""',
        "",
        "from typing import Any, SupportsFloat, SupportsIndex",
        "",
        "__all__ = [",
        *(f'    "{info.name}",' for info in infos),
        "]",
    ]
    for info in infos:
        parameters = inspect.signature(info.cls).parameters.values()
        typed = []
        for p in parameters:
            kind = "SupportsIndex" if isinstance(p.default, int) else "SupportsFloat"
            typed.append(f"{p.name}: {kind} = {p.default!r}")
        inputs = ", ".join(f"{name}: _Real" for name in info.inputs)
        result = "float" if info.width == 1 else f"tuple[{', '.join(['float'] * info.width)}]"
        doc = (info.cls.__doc__ or "").split("\n--\n\n")[-1].strip()
        classes += [
            "",
            "@final",
            f"class {info.name}:",
            f'    """{doc}"""',
            "",
            f"    def __new__(cls{''.join(', ' + t for t in typed)}) -> {info.name}: ...",
            f"    def next(self, {inputs}) -> {result}: ...",
            "    def reset(self) -> None: ...",
            "    def lookback(self) -> int: ...",
        ]
        arrays = ", ".join(f"{name}: Any" for name in info.inputs)
        out = "Any" if info.width == 1 else f"tuple[{', '.join(['Any'] * info.width)}]"
        functions += [
            "",
            f"def {info.name}({arrays}{''.join(', ' + t for t in typed)}) -> {out}: ...",
        ]
    package = [
        '"""The standard catalogue (see quernel/ta/__init__.py)."""',
        "",
        "import enum",
        "",
        "from quernel._ta import (",
        *(f"    {info.name} as {info.name}," for info in infos),
        ")",
        "",
        "from . import func as func",
        "",
        "class MA_Type(enum.IntEnum):",
        *(f"    {name} = {value}" for value, name in enumerate(
            ["SMA", "EMA", "WMA", "DEMA", "TEMA", "TRIMA", "KAMA", "MAMA", "T3"])),
        "",
        "__all__ = [",
        *(f'    "{info.name}",' for info in infos),
        '    "MA_Type",',
        '    "func",',
        "]",
    ]
    return {
        os.path.join(PYTHON, "quernel", "ta", "__init__.pyi"): "\n".join(package) + "\n",
        os.path.join(PYTHON, "quernel", "_ta.pyi"): "\n".join(classes) + "\n",
        os.path.join(PYTHON, "quernel", "ta", "func.pyi"): "\n".join(functions) + "\n",
    }


if __name__ == "__main__":
    for path, text in render().items():
        with open(path, "w") as handle:
            handle.write(text)
        print("wrote", os.path.relpath(path), file=sys.stderr)
