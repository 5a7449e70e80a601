"""Many symbols at once: `Panel`, a table of indicator states per symbol.

    panel = quernel.Panel({"sma": SimpleMovingAverage(20), "rsi": quernel.ta.RSI(14),
                           "atr": quernel.ta.ATR(14)})
    out = panel.feed(symbol=symbols, close=close, high=high, low=low)
    out["sma"], out["rsi"], out["atr"]          # one float64 array per result, row-aligned

Each row updates its symbol's own copy of every indicator, exactly as calling `next` on
per-symbol objects row by row would, bit for bit. A symbol's copies are made from the given
objects the first time the symbol is seen.
"""

from __future__ import annotations

import array
import struct
import sys
import zlib
from dataclasses import dataclass
from typing import (
    Any,
    Dict,
    Iterator,
    List,
    Mapping,
    Optional,
    Sequence,
    Tuple,
    Union,
)

from . import _native
from ._registry import ClassInfo, info as class_info

WARMUP_MODES = ("keep", "nan")

# The input column each of a class's inputs reads by default.
DEFAULT_COLUMN = {"input": "close", "real": "close"}


@dataclass(frozen=True)
class Indicator:
    """One of a panel's indicators: its result name, its class, the input columns it reads
    and the result columns it gives."""

    name: str
    info: ClassInfo
    inputs: Tuple[str, ...]
    columns: Tuple[str, ...]


def _default_inputs(name: str, info: ClassInfo) -> Tuple[str, ...]:
    inputs = []
    for field in info.inputs:
        column = DEFAULT_COLUMN.get(field, field)
        if column in ("real0", "real1"):
            raise ValueError(
                f"{name}: {info.name} reads two series; name them: "
                f"({name!r}: (indicator, ('close', 'other')))"
            )
        inputs.append(column)
    return tuple(inputs)


def _columns(name: str, info: ClassInfo) -> Tuple[str, ...]:
    if info.width == 1:
        return (name,)
    return tuple(f"{name}_{field}" for field in info.outputs)


def _describe(name: Any, spec: Any) -> Tuple[Any, Indicator]:
    if not isinstance(name, str) or not name:
        raise TypeError(f"indicator names must be non-empty strings, not {name!r}")
    inputs: Optional[Tuple[str, ...]] = None
    obj = spec
    if isinstance(spec, tuple):
        if len(spec) != 2:
            raise TypeError(f"{name}: expected an indicator or (indicator, input), not {spec!r}")
        obj, given = spec
        inputs = (given,) if isinstance(given, str) else tuple(given)
        if not all(isinstance(column, str) for column in inputs):
            raise TypeError(f"{name}: input columns are named by strings, not {given!r}")
    info = class_info(obj)
    if inputs is None:
        inputs = _default_inputs(name, info)
    elif len(inputs) != len(info.inputs):
        raise ValueError(
            f"{name}: {info.name} reads {len(info.inputs)} input"
            f"{'s' if len(info.inputs) != 1 else ''} ({', '.join(info.inputs)}), "
            f"not {len(inputs)}"
        )
    return obj, Indicator(name, info, inputs, _columns(name, info))


def _check_warmup(warmup: str) -> bool:
    if warmup not in WARMUP_MODES:
        raise ValueError(f"warmup must be 'keep' or 'nan', not {warmup!r}")
    return warmup == "nan"


def _numpy() -> Any:
    """NumPy, or None where it is not installed. Imported with the import statement, never
    read from sys.modules: while another thread is still importing it (polars runs
    expressions' functions in threads), sys.modules holds a half-made module, and only the
    statement waits for it to be complete."""
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def _kind(value: Any) -> str:
    return type(value).__module__.split(".", 1)[0]


def _float_column(values: Any, name: str) -> Any:
    """A column of inputs as float64 values that the table reads in place where it can; any
    other column is converted value by value, like next's inputs (errors name the row)."""
    kind = _kind(values)
    if kind == "numpy":
        numpy = sys.modules["numpy"]
        if (isinstance(values, numpy.ndarray) and not isinstance(values, numpy.ma.MaskedArray)
                and values.dtype.kind in "fiub"):
            return numpy.ascontiguousarray(values, dtype=numpy.float64)
    elif kind == "pandas" and hasattr(values, "to_numpy") and values.dtype.kind in "fiub":
        return values.to_numpy(dtype="float64", na_value=float("nan"))
    elif kind == "polars" and hasattr(values, "to_numpy") and values.dtype.is_numeric():
        return values.cast(sys.modules["polars"].Float64).to_numpy()
    elif kind == "pyarrow" and hasattr(values, "to_numpy"):
        pyarrow = sys.modules["pyarrow"]
        if pyarrow.types.is_integer(values.type) or pyarrow.types.is_floating(values.type):
            return values.cast(pyarrow.float64()).to_numpy(zero_copy_only=False)
    return _native.doubles(values, name)


def _codes_from_numpy(values: Any, mapping: Dict[Any, int], keys: List[Any]) -> Any:
    """Symbol codes for a NumPy column, factorised in bulk."""
    numpy = sys.modules["numpy"]
    if values.dtype.kind in "iu":
        pandas = sys.modules.get("pandas")
        if pandas is not None:  # a hash table: linear, and symbols in the order first seen
            codes, uniques = pandas.factorize(values)
            return _codes_from_factorized(codes, uniques, mapping, keys)
        if len(values):
            low, high = int(values.min()), int(values.max())
            if high - low < 4 * len(values) + 4096:
                # Dense integers (the usual symbol ids): a lookup table, linear too, where
                # numpy.unique would sort every row.
                offset = (values - values.dtype.type(low)).astype(numpy.intp)
                present = numpy.zeros(high - low + 1, dtype=bool)
                present[offset] = True
                slot = numpy.cumsum(present, dtype=numpy.intp) - 1
                uniques = numpy.flatnonzero(present) + low
                mine = _native.factorize(uniques.tolist(), mapping, keys)
                return numpy.asarray(mine)[slot[offset]]
        uniques, inverse = numpy.unique(values, return_inverse=True)
        mine = _native.factorize(uniques.tolist(), mapping, keys)
        return numpy.asarray(mine)[inverse.reshape(-1)]
    if values.dtype.kind in "OU":
        pandas = sys.modules.get("pandas")
        if pandas is not None:
            codes, uniques = pandas.factorize(values, use_na_sentinel=True)
            return _codes_from_factorized(codes, uniques, mapping, keys)
        return numpy.asarray(_native.factorize(values.tolist(), mapping, keys))
    raise TypeError(f"symbols are strings or integers, not {values.dtype}")


def _codes_from_factorized(codes: Any, uniques: Any, mapping: Dict[Any, int],
                           keys: List[Any]) -> Any:
    numpy = sys.modules["numpy"]
    codes = numpy.asarray(codes)
    if (codes < 0).any():
        row = int(numpy.flatnonzero(codes < 0)[0])
        raise ValueError(f"the symbol column is null at row {row}")
    items = uniques.tolist() if hasattr(uniques, "tolist") else list(uniques)
    mine = numpy.asarray(_native.factorize(items, mapping, keys))
    return mine[codes]


def _codes_from_arrow(values: Any, mapping: Dict[Any, int], keys: List[Any]) -> Any:
    """Symbol codes for a pyarrow Array or ChunkedArray, factorised by pyarrow itself (no
    pandas needed)."""
    pyarrow = sys.modules["pyarrow"]
    import pyarrow.compute as pc

    numpy = _numpy()
    if values.null_count:
        row = int(pc.index(pc.is_null(values), True).as_py())
        raise ValueError(f"the symbol column is null at row {row}")
    if pyarrow.types.is_dictionary(values.type):
        values = values.cast(values.type.value_type)
    uniques = pc.unique(values)
    mine = numpy.asarray(_native.factorize(uniques.to_pylist(), mapping, keys))
    positions = pc.index_in(values, value_set=uniques)
    return mine[positions.to_numpy(zero_copy_only=False)]


def _symbol_codes(symbols: Any, mapping: Dict[Any, int], keys: List[Any]) -> Any:
    """The code of every row's symbol, adding new symbols to mapping and keys."""
    kind = _kind(symbols)
    if kind == "pandas":
        pandas = sys.modules["pandas"]
        if isinstance(symbols.dtype, pandas.CategoricalDtype):
            return _codes_from_factorized(symbols.cat.codes.to_numpy(),
                                          symbols.cat.categories, mapping, keys)
        codes, uniques = pandas.factorize(symbols, use_na_sentinel=True)
        return _codes_from_factorized(codes, uniques, mapping, keys)
    if kind == "polars":
        polars = sys.modules["polars"]
        if symbols.null_count():
            row = int(symbols.is_null().arg_max())
            raise ValueError(f"the symbol column is null at row {row}")
        uniques = symbols.unique(maintain_order=True)
        mine = _native.factorize(uniques.to_list(), mapping, keys)
        return symbols.replace_strict(uniques, polars.Series(mine.tolist()),
                                      return_dtype=polars.Int64).to_numpy()
    if kind == "pyarrow":
        return _codes_from_arrow(symbols, mapping, keys)
    if kind == "numpy":
        return _codes_from_numpy(symbols, mapping, keys)
    return _native.factorize(symbols, mapping, keys)


class Panel:
    """Indicators for many symbols: one copy of every indicator per symbol.

    `indicators` maps a result name to an indicator or strategy (of `_quernel` or
    `quernel.ta`), or to `(indicator, input)`, where `input` names the column it reads (a
    tuple of names for several inputs). By default a single-input class reads `close`, and the
    others read the columns named like their inputs (`high`, `low`, `close`, `volume`, `open`).

    `warmup`: "keep" (the default) gives every value as the classes give it; "nan" gives NaN
    (HOLD for a strategy's signal) until the symbol's copy has seen its warm-up count of
    inputs (`quernel.warmup`). `feed` and `next` take it too, to override it for one call.
    """

    def __init__(self, indicators: Mapping[str, Any], *, warmup: str = "keep") -> None:
        if not isinstance(indicators, Mapping) or not indicators:
            raise TypeError("indicators must be a non-empty mapping of names to indicators")
        self._mask = _check_warmup(warmup)
        objects, described = [], []
        for name, spec in indicators.items():
            obj, indicator = _describe(name, spec)
            objects.append(obj)
            described.append(indicator)
        self._setup(tuple(described), _native.PanelTable(tuple(objects)))
        self._prototypes = tuple(_native.snapshot(obj) for obj in objects)

    def _setup(self, indicators: Tuple[Indicator, ...], table: Any) -> None:
        columns = [c for i in indicators for c in i.columns]
        duplicates = sorted({c for c in columns if columns.count(c) > 1})
        if duplicates:
            raise ValueError(f"result columns would clash: {', '.join(duplicates)}")
        self._indicators = indicators
        self._table = table
        self._mapping: Dict[Any, int] = {}
        self._keys: List[Any] = []
        # The input columns, each read once, and which of them each indicator reads.
        self._inputs: Tuple[str, ...] = tuple(dict.fromkeys(c for i in indicators for c in i.inputs))
        position = {name: k for k, name in enumerate(self._inputs)}
        self._wiring = tuple(tuple(position[c] for c in i.inputs) for i in indicators)

    # -- what the panel holds --------------------------------------------------------------

    @property
    def indicators(self) -> Dict[str, Indicator]:
        return {i.name: i for i in self._indicators}

    @property
    def inputs(self) -> Tuple[str, ...]:
        """The input columns the panel reads."""
        return self._inputs

    @property
    def columns(self) -> Tuple[str, ...]:
        """The result columns, in order."""
        return tuple(c for i in self._indicators for c in i.columns)

    @property
    def symbols(self) -> List[Any]:
        """The symbols seen so far, in the order they were first seen."""
        return list(self._keys)

    def __len__(self) -> int:
        return len(self._keys)

    def __contains__(self, symbol: object) -> bool:
        try:
            return symbol in self._mapping
        except TypeError:
            return False

    def __iter__(self) -> Iterator[Any]:
        return iter(list(self._keys))

    def __repr__(self) -> str:
        names = ", ".join(f"{i.name}={i.info.name}" for i in self._indicators)
        return f"<quernel.Panel {names}; {len(self)} symbols>"

    def _code(self, symbol: Any) -> int:
        try:
            return self._mapping[symbol]
        except (KeyError, TypeError):
            raise KeyError(f"no symbol {symbol!r} in the panel") from None

    def _index(self, name: str) -> int:
        for j, indicator in enumerate(self._indicators):
            if indicator.name == name:
                return j
        raise KeyError(f"no indicator {name!r} in the panel "
                       f"(it has {', '.join(i.name for i in self._indicators)})")

    # -- feeding -----------------------------------------------------------------------------

    def feed(self, symbol: Any, *, warmup: Optional[str] = None, **columns: Any) -> Dict[str, Any]:
        """Feeds rows in order: `symbol` is the column of symbols (strings or integers), and
        each input column is given by name (`close=...`, `high=...`). Returns the results as
        columns aligned with the rows: a float64 array per result (NumPy when it is
        installed), uint8 signal codes (BUY 0, SELL 1, HOLD 2) for a strategy.

        Every column is checked before any state changes; a failed call changes nothing."""
        mask = self._mask if warmup is None else _check_warmup(warmup)
        missing = [name for name in self._inputs if name not in columns]
        if missing:
            raise ValueError(f"missing input column{'s' if len(missing) > 1 else ''}: "
                             f"{', '.join(missing)} (the panel reads {', '.join(self._inputs)})")
        inputs = tuple(_float_column(columns[name], name) for name in self._inputs)
        rows = len(inputs[0]) if inputs else 0
        for name, values in zip(self._inputs, inputs):
            if len(values) != rows:
                raise ValueError(f"columns differ in length: {self._inputs[0]} has {rows} rows, "
                                 f"{name} has {len(values)}")
        known = len(self._keys)
        try:
            codes = _symbol_codes(symbol, self._mapping, self._keys)
            if len(codes) != rows:
                raise ValueError(f"columns differ in length: the symbols have {len(codes)} rows, "
                                 f"the inputs {rows}")
            numpy = _numpy()
            if numpy is not None and isinstance(codes, numpy.ndarray):
                codes = numpy.ascontiguousarray(codes, dtype=numpy.int64)
            out = self._table.feed(codes, len(self._keys), inputs, self._wiring, mask)
        except BaseException:
            self._forget(known)
            raise
        return self._results(out, rows)

    def _forget(self, known: int) -> None:
        for key in self._keys[known:]:
            del self._mapping[key]
        del self._keys[known:]

    def _results(self, out: Sequence[memoryview], rows: int) -> Dict[str, Any]:
        """The table's buffers as result columns. An indicator with several results gives them
        one after the other, each a column of every row: each is a slice, not a copy."""
        numpy = _numpy()
        results: Dict[str, Any] = {}
        for indicator, buffer in zip(self._indicators, out):
            width = indicator.info.width
            if width == 1:
                results[indicator.columns[0]] = numpy.asarray(buffer) if numpy else buffer
            elif numpy is not None:
                table = numpy.asarray(buffer).reshape(width, rows)
                for k, column in enumerate(indicator.columns):
                    results[column] = table[k]
            else:
                values = array.array("d")
                values.frombytes(buffer.tobytes())
                for k, column in enumerate(indicator.columns):
                    results[column] = values[k * rows:(k + 1) * rows]
        return results

    def next(self, symbol: Any, *, warmup: Optional[str] = None, **values: Any) -> Dict[str, Any]:
        """One row of one symbol (live use): a mapping of result column to value (a float, or
        a Signal for a strategy)."""
        mask = self._mask if warmup is None else _check_warmup(warmup)
        missing = [name for name in self._inputs if name not in values]
        if missing:
            raise ValueError(f"missing input{'s' if len(missing) > 1 else ''}: {', '.join(missing)}")
        known = len(self._keys)
        try:
            code = int(_native.factorize((symbol,), self._mapping, self._keys)[0])
            results = self._table.step(code, len(self._keys),
                                       tuple(values[name] for name in self._inputs),
                                       self._wiring, mask)
        except BaseException:
            self._forget(known)
            raise
        flat: Dict[str, Any] = {}
        for indicator, result in zip(self._indicators, results):
            if indicator.info.width == 1:
                flat[indicator.columns[0]] = result
            else:
                flat.update(zip(indicator.columns, result))
        return flat

    # -- one symbol --------------------------------------------------------------------------

    def get(self, symbol: Any, name: str) -> Any:
        """A standalone copy of the symbol's indicator `name`: it continues bit for bit as the
        panel would."""
        return self._table.get(self._code(symbol), self._index(name))

    def reset(self, symbol: Any = None) -> None:
        """Resets one symbol's indicators (as their `reset()` does), or every symbol's."""
        self._table.reset(None if symbol is None else self._code(symbol))

    def snapshot_symbol(self, symbol: Any) -> bytes:
        """One symbol's states as bytes (see restore_symbol)."""
        snapshots, seen = self._table.dump(self._code(symbol))
        return _pack_symbol(snapshots, seen)

    def restore_symbol(self, symbol: Any, data: bytes) -> None:
        """Puts one symbol's states back from `snapshot_symbol` bytes (the symbol is added if
        it is new). The bytes are checked as snapshots are; nothing changes if they are bad."""
        snapshots, seen = _unpack_symbol(data, len(self._indicators))
        known = len(self._keys)
        try:
            code = int(_native.factorize((symbol,), self._mapping, self._keys)[0])
            self._table.load(code, len(self._keys), snapshots, seen)
        except BaseException:
            self._forget(known)
            raise

    # -- checkpoints -------------------------------------------------------------------------

    def to_bytes(self) -> bytes:
        """The whole panel (indicators, prototypes, symbols and states) as bytes."""
        return _pack_panel(self)

    @classmethod
    def from_bytes(cls, data: bytes) -> "Panel":
        """A panel from `to_bytes`, every part checked (ValueError if anything is wrong)."""
        return _unpack_panel(cls, data)

    def save(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes a checkpoint atomically: a crash during the save leaves the previous file
        intact."""
        from ._files import atomic_write

        with atomic_write(path, "wb") as handle:
            handle.write(self.to_bytes())

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"]) -> "Panel":
        """A panel from a checkpoint written by `save` (ValueError for a corrupt file)."""
        with open(path, "rb") as handle:
            return cls.from_bytes(handle.read())

    def __reduce__(self) -> Tuple[Any, Tuple[bytes]]:
        return _panel_from_bytes, (self.to_bytes(),)

    def __copy__(self) -> "Panel":
        return Panel.from_bytes(self.to_bytes())

    def __deepcopy__(self, memo: Dict[int, Any]) -> "Panel":
        return Panel.from_bytes(self.to_bytes())


def _panel_from_bytes(data: bytes) -> Panel:
    return Panel.from_bytes(data)


# -----------------------------------------------------------------------------------------------
# The checkpoint format
#
#   b"QPNL", version (1 byte), then length-prefixed parts (4-byte little-endian lengths):
#   the header (UTF-8 JSON: warm-up mode, indicators with their class, inputs and names,
#   symbols), the prototypes' snapshots, and per symbol its states' snapshots and warm-up
#   counts; a CRC-32 of everything before it closes the file.

import json  # noqa: E402
import os  # noqa: E402

MAGIC = b"QPNL"
VERSION = 1


def _invalid(why: str) -> ValueError:
    return ValueError(f"invalid quernel panel: {why}")


def _pack_symbol(snapshots: Sequence[bytes], seen: Sequence[int]) -> bytes:
    parts = [struct.pack("<I", len(snapshots))]
    for data, count in zip(snapshots, seen):
        parts.append(struct.pack("<IQ", len(data), count))
        parts.append(bytes(data))
    return b"".join(parts)


class _Reader:
    def __init__(self, data: bytes) -> None:
        self.data, self.at = memoryview(data), 0

    def take(self, size: int, what: str) -> bytes:
        if size < 0 or self.at + size > len(self.data):
            raise _invalid(f"it ends in the middle of {what}")
        chunk = bytes(self.data[self.at:self.at + size])
        self.at += size
        return chunk

    def unpack(self, fmt: str, what: str) -> Tuple[Any, ...]:
        return struct.unpack(fmt, self.take(struct.calcsize(fmt), what))


def _unpack_symbol(data: bytes, expected: int,
                   reader: Optional[_Reader] = None) -> Tuple[Tuple[bytes, ...], Tuple[int, ...]]:
    r = reader or _Reader(data)
    (count,) = r.unpack("<I", "a symbol's states")
    if count != expected:
        raise _invalid(f"a symbol holds {count} states, the panel has {expected} indicators")
    snapshots, seen = [], []
    for _ in range(count):
        size, n = r.unpack("<IQ", "a state")
        snapshots.append(r.take(size, "a state"))
        seen.append(n)
    if reader is None and r.at != len(r.data):
        raise _invalid("bytes are left over after the last state")
    return tuple(snapshots), tuple(seen)


def _pack_panel(panel: Panel) -> bytes:
    header = {
        "warmup": "nan" if panel._mask else "keep",
        "indicators": [
            {"name": i.name, "module": i.info.module, "class": i.info.name, "inputs": list(i.inputs)}
            for i in panel._indicators
        ],
        "symbols": [[type(k).__name__, k] for k in panel._keys],
    }
    text = json.dumps(header, separators=(",", ":")).encode()
    parts = [MAGIC, bytes([VERSION]), struct.pack("<I", len(text)), text]
    for data in panel._prototypes:
        parts += [struct.pack("<I", len(data)), data]
    for code in range(len(panel._keys)):
        snapshots, seen = panel._table.dump(code)
        parts.append(_pack_symbol(snapshots, seen))
    body = b"".join(parts)
    return body + struct.pack("<I", zlib.crc32(body))


def _unpack_panel(cls: "type[Panel]", data: bytes) -> Panel:
    from ._registry import CLASSES

    data = bytes(data)
    if len(data) < 9 or data[:4] != MAGIC:
        raise _invalid("it does not start with the panel marker")
    if data[4] != VERSION:
        raise _invalid(f"format version {data[4]} is not supported (this is version {VERSION})")
    (crc,) = struct.unpack("<I", data[-4:])
    if zlib.crc32(data[:-4]) != crc:
        raise _invalid("its checksum does not match (the bytes were changed or cut)")
    r = _Reader(data[5:-4])
    (size,) = r.unpack("<I", "the header")
    try:
        header = json.loads(r.take(size, "the header").decode())
        mode = header["warmup"]
        entries = header["indicators"]
        symbols = header["symbols"]
        assert mode in WARMUP_MODES and isinstance(entries, list) and isinstance(symbols, list)
    except Exception:
        raise _invalid("its header is not readable") from None
    known = {(c.module, c.name): c for c in CLASSES}
    objects, described = [], []
    for entry in entries:
        try:
            info = known[(entry["module"], entry["class"])]
            name, inputs = entry["name"], tuple(entry["inputs"])
        except Exception:
            raise _invalid(f"it names an unknown indicator: {entry!r:.80}") from None
        (length,) = r.unpack("<I", "a prototype")
        try:
            obj = _native.restore(r.take(length, "a prototype"))
        except ValueError as error:
            raise _invalid(f"the prototype of {name!r}: {error}") from None
        if type(obj) is not info.cls:
            raise _invalid(f"the prototype of {name!r} is not a {info.name}")
        objects.append(obj)
        described.append(_describe(name, (obj, inputs))[1])
    panel: Panel = cls.__new__(cls)
    panel._mask = mode == "nan"
    panel._setup(tuple(described), _native.PanelTable(tuple(objects)))
    panel._prototypes = tuple(_native.snapshot(obj) for obj in objects)
    for kind, key in symbols:
        if kind not in ("str", "int") or type(key).__name__ != kind or key in panel._mapping:
            raise _invalid(f"it holds a symbol that is not a string or an integer: {key!r:.40}")
        snapshots, seen = _unpack_symbol(b"", len(described), r)
        try:
            code = int(_native.factorize((key,), panel._mapping, panel._keys)[0])
            panel._table.load(code, len(panel._keys), snapshots, seen)
        except ValueError as error:
            raise _invalid(f"symbol {key!r}: {error}") from None
    if r.at != len(r.data):
        raise _invalid("bytes are left over after the last symbol")
    return panel
