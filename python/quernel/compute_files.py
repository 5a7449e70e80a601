"""`quernel compute`: indicators over a file of prices or OHLCV bars (CSV, or Parquet when pyarrow
is installed), written as CSV or Parquet.

Rows are grouped by a symbol column when the file has one (`--by NAME`, or a column named
symbol or ticker in any case): each symbol gets its own copy of every indicator, so one
symbol's history never runs into the next. The input is read in chunks and each chunk goes
through a `quernel.Panel`, which carries every symbol's state on to the next chunk, so memory
stays flat however long the file is. Results are bit for bit what feeding each symbol's rows
one by one with `next` gives. Every column that is not a price (dates, times, the symbols...)
is written out, in its place, followed by the close and the results.
"""

from __future__ import annotations

import array
import csv
import math
import os
import sys
from dataclasses import dataclass, field
from typing import (IO, Any, Callable, Dict, Iterator, List, Optional, Protocol, Sequence,
                    TextIO, Tuple, cast)

from .indicators import BARS, RETURNS, Indicator, format_signal, format_value
from .panel import Panel

CHUNK_ROWS = 65536
PROGRESS_FROM_BYTES = 8 << 20  # files at least this large show progress on a terminal

PRICE_NAMES = ("close", "price", "value", "last")
BAR_NAMES = ("open", "high", "low", "volume")
SYMBOL_NAMES = ("symbol", "ticker")
PARQUET_SUFFIXES = (".parquet", ".pq")


class InputError(ValueError):
    """A problem with the input file, its text naming the file and the line."""


def is_parquet(path: str) -> bool:
    return path.lower().endswith(PARQUET_SUFFIXES)


@dataclass
class Layout:
    """Where the columns are in each row, and which are written out."""

    names: List[str]  # every column's name (a file without a header: "date" for its label)
    close: int
    columns: Dict[str, int] = field(default_factory=dict)  # open, high, low, volume found
    by: Optional[int] = None  # the symbol column
    kept: List[int] = field(default_factory=list)  # the columns written out before the close
    width: int = 0  # the fewest fields a row must have
    header: bool = True

    def index(self, role: str) -> Optional[int]:
        return self.close if role == "close" else self.columns.get(role)


def is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def layout_from_names(where: str, names: Sequence[str], by: Optional[str]) -> Layout:
    """The layout a header row (or a Parquet schema) gives."""
    folded = [str(name).strip().lower() for name in names]

    def find(*candidates: str) -> Optional[int]:
        for candidate in candidates:
            if candidate in folded:
                return folded.index(candidate)
        return None

    close = find(*PRICE_NAMES)
    if close is None:
        raise InputError(f"{where}: the header names no price column "
                         f"(one of: {', '.join(PRICE_NAMES)})")
    columns = {name: k for name in BAR_NAMES if (k := find(name)) is not None}
    if by is not None:
        exact = [k for k, name in enumerate(names) if name == by]
        by_index = exact[0] if exact else find(by.strip().lower())
        if by_index is None:
            raise InputError(f"{where}: no column named '{by}' to group the rows by (--by)")
    else:
        by_index = find(*SYMBOL_NAMES)
    if by_index is not None and (by_index == close or by_index in columns.values()):
        raise InputError(f"{where}: the symbol column '{names[by_index]}' is a price column")
    prices = {close, *columns.values()}
    kept = [k for k in range(len(names)) if k not in prices]
    used = [close, *columns.values()] + ([by_index] if by_index is not None else [])
    return Layout([str(n) for n in names], close, columns, by_index, kept, max(used) + 1)


def layout_from_row(path: str, line: int, row: Sequence[str]) -> Layout:
    """A file without a header: an optional leading label (a date, say), then one price per
    row, or open, high, low, close and optionally volume."""
    label = 0 if row and not is_number(row[0]) else None
    numbers = len(row) - (1 if label is not None else 0)
    first = 1 if label is not None else 0
    names = (["date"] if label is not None else []) + [f"column {k + 1}" for k in range(numbers)]
    kept = [0] if label is not None else []
    if numbers == 1:
        return Layout(names, first, kept=kept, width=len(row), header=False)
    if numbers in (4, 5):
        columns = {"open": first, "high": first + 1, "low": first + 2}
        if numbers == 5:
            columns["volume"] = first + 4
        return Layout(names, first + 3, columns, kept=kept, width=len(row), header=False)
    raise InputError(f"{path}:{line}: cannot tell the columns of a row of {numbers} numbers "
                     f"without a header (give one price per row, or open, high, low, close "
                     f"[, volume], or add a header row)")


def check_columns(path: str, layout: Layout, indicators: Sequence[Indicator]) -> None:
    """Every column the indicators read is in the file."""
    if any(i.kind is not None and i.kind.input == BARS for i in indicators) and (
            "high" not in layout.columns or "low" not in layout.columns):
        raise InputError(f"{path}: tr and atr need high, low and close columns")
    for indicator in indicators:
        missing = [c for c in indicator.inputs if c != RETURNS and layout.index(c) is None]
        if missing:
            raise InputError(f"{path}: {indicator.name} needs {' and '.join(missing)} "
                             f"column{'s' if len(missing) > 1 else ''}")


@dataclass
class Chunk:
    """Some rows: the columns written out as they came, the symbols, the input columns."""

    rows: int = 0
    kept: List[Any] = field(default_factory=list)
    symbols: Any = None
    inputs: Dict[str, Any] = field(default_factory=dict)


class Rows(Protocol):
    """What csv.reader returns."""

    @property
    def line_num(self) -> int: ...
    def __iter__(self) -> Iterator[List[str]]: ...


def csv_rows(path: str, reader: Rows) -> Iterator[List[str]]:
    """The rows of `reader`; text that cannot be decoded or parsed is an InputError."""
    try:
        yield from reader
    except UnicodeDecodeError as error:
        raise not_utf8(path, error) from None
    except csv.Error as error:
        raise InputError(f"{path}:{reader.line_num}: {error}") from None


def not_utf8(path: str, error: UnicodeDecodeError) -> InputError:
    """The error for a file that is not UTF-8 text, naming its first line that is not. (The
    decoder reads ahead in blocks, so its own error does not tell the line.)"""
    where = path
    byte, reason = error.object[error.start:error.start + 1], error.reason
    try:
        if os.path.isfile(path):
            with open(path, "rb") as raw:
                if raw.read(2) in (b"\xff\xfe", b"\xfe\xff"):
                    return InputError(f"{path}: the file is UTF-16 text, not UTF-8; "
                                      f"save it as UTF-8")
                raw.seek(0)
                for line_number, line in enumerate(raw, 1):
                    try:
                        line.decode("utf-8")
                    except UnicodeDecodeError as found:
                        where = f"{path}:{line_number}"
                        byte, reason = line[found.start:found.start + 1], found.reason
                        break
    except OSError:
        pass
    return InputError(f"{where}: the file is not UTF-8 text (byte 0x{byte.hex()}: {reason}); "
                      f"save it as UTF-8")


def number(path: str, line: int, row: Sequence[str], index: int, layout: Layout) -> float:
    text = row[index].strip()
    try:
        return float(text)
    except ValueError:
        column = f"'{layout.names[index]}'" if layout.header else f"{index + 1}"
        raise InputError(f"{path}:{line}: column {column} holds '{text}', not a number") from None


class CsvSource:
    """The rows of a CSV file, with or without a header row, in chunks."""

    def __init__(self, path: str, handle: TextIO, by: Optional[str]) -> None:
        self.path, self.handle, self.by = path, handle, by
        self.reader = csv.reader(handle)
        self.rows = csv_rows(path, self.reader)
        self.pending: Optional[List[str]] = None
        self.layout = self._layout()

    def _layout(self) -> Layout:
        for row in self.rows:
            if not row or all(not cell.strip() for cell in row):
                continue
            line = self.reader.line_num
            if not any(is_number(cell) for cell in row):
                return layout_from_names(f"{self.path}:{line}", row, self.by)
            if self.by is not None:
                raise InputError(f"{self.path}:{line}: --by names a column, and the file has "
                                 f"no header row naming its columns")
            self.pending = row
            return layout_from_row(self.path, line, row)
        raise InputError(f"{self.path}: no rows of prices")

    def position(self) -> int:
        try:
            return int(self.handle.buffer.tell())
        except (AttributeError, OSError, ValueError):
            return 0

    def chunks(self, roles: Sequence[str]) -> Iterator[Chunk]:
        path, layout = self.path, self.layout
        indexes = [(role, layout.index(role)) for role in roles]
        kept_indexes = layout.kept
        by = layout.by
        chunk = self._new(roles)
        seen = 0
        rows: Iterator[List[str]] = self.rows
        if self.pending is not None:
            rows = _prepend(self.pending, rows)
        for row in rows:
            if not row or all(not cell.strip() for cell in row):
                continue
            line = self.reader.line_num
            if len(row) < layout.width:
                raise InputError(f"{path}:{line}: expected at least {layout.width} fields, "
                                 f"found {len(row)}")
            for role, index in indexes:
                assert index is not None
                chunk.inputs[role].append(number(path, line, row, index, layout))
            for column, index in zip(chunk.kept, kept_indexes):
                column.append(row[index].strip() if index < len(row) else "")
            if by is not None:
                symbol = row[by].strip()
                if not symbol:
                    raise InputError(f"{path}:{line}: the symbol ('{layout.names[by]}') is empty")
                chunk.symbols.append(symbol)
            chunk.rows += 1
            seen += 1
            if chunk.rows >= CHUNK_ROWS:
                yield chunk
                chunk = self._new(roles)
        if seen == 0:
            raise InputError(f"{path}: no rows of prices")
        if chunk.rows:
            yield chunk

    def _new(self, roles: Sequence[str]) -> Chunk:
        return Chunk(0, [[] for _ in self.layout.kept],
                     [] if self.layout.by is not None else None,
                     {role: array.array("d") for role in roles})


def _prepend(first: List[str], rest: Iterator[List[str]]) -> Iterator[List[str]]:
    yield first
    yield from rest


def _pyarrow(what: str) -> Any:
    try:
        import pyarrow
        import pyarrow.compute  # noqa: F401
        import pyarrow.parquet  # noqa: F401
    except ImportError:
        raise InputError(f"{what} Parquet files needs pyarrow (pip install pyarrow)") from None
    return pyarrow


class ParquetSource:
    """The rows of a Parquet file, in record batches."""

    def __init__(self, path: str, by: Optional[str]) -> None:
        pyarrow = _pyarrow("reading")
        self.path, self.pa = path, pyarrow
        try:
            self.file = pyarrow.parquet.ParquetFile(path)
        except OSError:
            raise
        except Exception as error:  # pyarrow's own errors: not a Parquet file, a bad footer
            raise InputError(f"{path}: not a readable Parquet file ({error})") from None
        self.total = max(int(self.file.metadata.num_rows), 1)
        self.done = 0
        self.layout = layout_from_names(path, self.file.schema_arrow.names, by)

    def position(self) -> int:
        return self.done

    def chunks(self, roles: Sequence[str]) -> Iterator[Chunk]:
        pa, layout, path = self.pa, self.layout, self.path
        schema = self.file.schema_arrow
        for role in roles:
            index = layout.index(role)
            assert index is not None
            kind = schema.field(index).type
            if not (pa.types.is_integer(kind) or pa.types.is_floating(kind)
                    or pa.types.is_decimal(kind)):
                raise InputError(f"{path}: column '{layout.names[index]}' holds {kind}, "
                                 f"not numbers")
        if layout.by is not None:
            kind = schema.field(layout.by).type
            if not (pa.types.is_string(kind) or pa.types.is_large_string(kind)
                    or pa.types.is_integer(kind) or pa.types.is_dictionary(kind)):
                raise InputError(f"{path}: the symbols ('{layout.names[layout.by]}') are "
                                 f"{kind}, not strings or integers")
        try:
            batches = self.file.iter_batches(batch_size=CHUNK_ROWS)
            for batch in batches:
                chunk = Chunk(batch.num_rows, [batch.column(k) for k in layout.kept])
                if layout.by is not None:
                    symbols = batch.column(layout.by)
                    if symbols.null_count:
                        row = int(pa.compute.index(pa.compute.is_null(symbols), True).as_py())
                        raise InputError(f"{path}: row {self.done + row + 1}: the symbol "
                                         f"('{layout.names[layout.by]}') is null")
                    chunk.symbols = symbols
                for role in roles:
                    chunk.inputs[role] = doubles(batch.column(layout.index(role)), pa)
                self.done += batch.num_rows
                if chunk.rows:
                    yield chunk
        except (InputError, OSError):
            raise
        except Exception as error:  # a damaged page: pyarrow's ArrowInvalid and the like
            raise InputError(f"{path}: {error}") from None
        if self.done == 0:
            raise InputError(f"{path}: no rows of prices")


def doubles(column: Any, pa: Any) -> Any:
    """A numeric Arrow column as float64 values, a null as NaN (as the panel reads it)."""
    column = column.cast(pa.float64())
    try:
        return column.to_numpy(zero_copy_only=False)
    except ImportError:  # pyarrow without NumPy
        return array.array("d", (math.nan if v is None else v for v in column.to_pylist()))


# -----------------------------------------------------------------------------------------------
# Output


def text_of(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, float):
        return format_value(value)
    return str(value)


def as_list(column: Any) -> List[Any]:
    """A column (a list, an array of doubles, a memoryview, a NumPy or pyarrow array) as a
    list of Python values."""
    if hasattr(column, "to_pylist"):
        return list(column.to_pylist())
    return list(column.tolist()) if hasattr(column, "tolist") else list(column)


class Result:
    """One result column of a chunk: float64 values or signal codes; `rows`, when given, the
    chunk rows that have a value (the others are empty: the first row of each symbol for the
    returns)."""

    def __init__(self, name: str, values: Any, signals: bool,
                 rows: Optional[Sequence[int]] = None) -> None:
        self.name, self.values, self.signals, self.rows = name, values, signals, rows

    def cells(self, count: int) -> List[Optional[Any]]:
        values = as_list(self.values)
        if self.rows is None:
            return values
        full: List[Optional[Any]] = [None] * count
        for row, value in zip(self.rows, values):
            full[row] = value
        return full


class CsvOutput:
    def __init__(self, out: TextIO) -> None:
        self.writer = csv.writer(out, lineterminator="\n")

    def begin(self, names: List[str]) -> None:
        self.writer.writerow(names)

    def write(self, chunk: Chunk, close: Any, results: List[Result]) -> None:
        columns: List[List[str]] = []
        for kept in chunk.kept:
            columns.append(kept if isinstance(kept, list) and (not kept or isinstance(
                kept[0], str)) else [text_of(v) for v in as_list(kept)])
        columns.append([format_value(v) for v in as_list(close)])
        for result in results:
            if result.signals:
                columns.append([format_signal(c) if c is not None else ""
                                for c in result.cells(chunk.rows)])
            else:
                columns.append([format_value(v) if v is not None else ""
                                for v in result.cells(chunk.rows)])
        self.writer.writerows(zip(*columns))

    def close(self) -> None:
        pass


class ParquetOutput:
    def __init__(self, out: IO[bytes]) -> None:
        self.pa = _pyarrow("writing")
        self.out = out
        self.writer: Any = None
        self.names: List[str] = []
        self.signals = self.pa.array(["BUY", "SELL", "HOLD"])

    def begin(self, names: List[str]) -> None:
        self.names = names

    def write(self, chunk: Chunk, close: Any, results: List[Result]) -> None:
        pa = self.pa
        arrays = []
        for kept in chunk.kept:
            arrays.append(kept if isinstance(kept, (pa.Array, pa.ChunkedArray))
                          else pa.array(kept, pa.string()))
        arrays.append(pa.array(as_list(close), pa.float64()))
        for result in results:
            if result.signals:
                codes = pa.array(result.cells(chunk.rows), pa.int8())
                arrays.append(pa.DictionaryArray.from_arrays(codes, self.signals))
            else:
                arrays.append(pa.array(result.cells(chunk.rows), pa.float64(),
                                       from_pandas=False))
        table = pa.Table.from_arrays(arrays, names=self.names)
        if self.writer is None:
            self.writer = pa.parquet.ParquetWriter(self.out, table.schema)
        self.writer.write_table(table)

    def close(self) -> None:
        if self.writer is not None:
            self.writer.close()


# -----------------------------------------------------------------------------------------------
# The run


class Progress:
    """A progress line on standard error, redrawn in place: no dependency needed."""

    def __init__(self, stream: IO[str], position: Callable[[], int], total: int) -> None:
        self.stream, self.position, self.total = stream, position, max(total, 1)
        self.rows = 0

    def update(self, rows: int) -> None:
        self.rows += rows
        done = min(self.position() / self.total, 1.0)
        filled = int(done * 30)
        self.stream.write(f"\rquernel: [{'#' * filled}{'.' * (30 - filled)}] {done:4.0%} "
                          f"{self.rows:,} rows")
        self.stream.flush()

    def finish(self) -> None:
        self.stream.write(f"\rquernel: [{'#' * 30}] 100% {self.rows:,} rows\n")
        self.stream.flush()


def ratio(a: float, b: float) -> float:
    """a / b as IEEE 754 divides: a zero divisor gives an infinity, or NaN for 0 / 0 and
    NaN / 0, where Python raises ZeroDivisionError."""
    try:
        return a / b
    except ZeroDivisionError:
        if a != a or a == 0.0:
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)


class Returns:
    """The per-row returns of the close, each symbol's own: a symbol's first row has none."""

    def __init__(self) -> None:
        self.previous: Dict[Any, float] = {}

    def of(self, symbols: Optional[List[Any]], closes: List[float]
           ) -> Tuple[List[int], array.array[float], List[Any]]:
        rows: List[int] = []
        values = array.array("d")
        which: List[Any] = []
        previous = self.previous
        for k, close in enumerate(closes):
            symbol = symbols[k] if symbols is not None else 0
            last = previous.get(symbol)
            if last is not None:
                rows.append(k)
                values.append(ratio(close, last) - 1.0)
                which.append(symbol)
            previous[symbol] = close
        return rows, values, which


def one_symbol(rows: int) -> Any:
    return array.array("q", bytes(8 * rows))


def compute(path: str, indicators: Sequence[Indicator], out: IO[Any],
            progress: Optional[bool] = None, stderr: TextIO = sys.stderr,
            by: Optional[str] = None, parquet: bool = False, warmup: str = "keep") -> int:
    """Writes the results of every indicator for every row of `path` to `out` (text for CSV,
    bytes when `parquet`). Returns the number of rows. `progress`: True or False, or None to
    show it for large files on a terminal. `by`: the symbol column (None: a column named symbol
    or ticker, if any)."""
    with open(path, "rb") as probe:  # the missing file is an OSError before anything else
        size = os.fstat(probe.fileno()).st_size
    if progress is None:
        progress = size >= PROGRESS_FROM_BYTES and stderr.isatty()
    if is_parquet(path):
        return _run(path, ParquetSource(path, by), indicators, out, progress, stderr, parquet,
                    warmup, lambda source: source.total)
    with open(path, newline="", encoding="utf-8-sig") as handle:
        return _run(path, CsvSource(path, handle, by), indicators, out, progress, stderr,
                    parquet, warmup, lambda _: size)


def _run(path: str, source: Any, indicators: Sequence[Indicator], out: IO[Any],
         progress: bool, stderr: TextIO, parquet: bool, warmup: str,
         total: Callable[[Any], int]) -> int:
    layout: Layout = source.layout
    check_columns(path, layout, indicators)
    names = [layout.names[k] for k in layout.kept] + ["close"]
    for indicator in indicators:
        names += indicator.columns
    clashes = sorted({n for n in names if names.count(n) > 1} - {""})
    if clashes:
        raise InputError(f"{path}: the output would have more than one column named "
                         f"{', '.join(map(repr, clashes))} (a result named like a column of "
                         f"the file, or given twice)")
    plain = [i for i in indicators if not i.returns]
    returns = [i for i in indicators if i.returns]
    roles = list(dict.fromkeys(["close"] + [c for i in plain for c in i.inputs]))
    panel = Panel({f"i{k}": (i.obj, i.inputs) for k, i in enumerate(plain)},
                  warmup=warmup) if plain else None
    returns_panel = Panel({f"i{k}": (i.obj, ("returns",)) for k, i in enumerate(returns)},
                          warmup=warmup) if returns else None
    ordered = {id(i): k for k, i in enumerate(indicators)}
    writer: Any = ParquetOutput(out) if parquet else CsvOutput(cast(TextIO, out))
    writer.begin(names)
    bar = Progress(stderr, source.position, total(source)) if progress else None
    past = Returns()
    rows = 0
    for chunk in source.chunks(roles):
        symbols = chunk.symbols if chunk.symbols is not None else one_symbol(chunk.rows)
        found: List[Tuple[int, Result]] = []
        if panel is not None:
            out_columns = feed(path, rows, panel, symbols, chunk.inputs)
            for k, indicator in enumerate(plain):
                panel_columns = panel.indicators[f"i{k}"].columns
                for name, column in zip(indicator.columns, panel_columns):
                    found.append((ordered[id(indicator)],
                                  Result(name, out_columns[column], indicator.signals)))
        if returns_panel is not None:
            keys = as_list(chunk.symbols) if chunk.symbols is not None else None
            where, values, which = past.of(keys, as_list(chunk.inputs["close"]))
            out_columns = feed(path, rows, returns_panel, which, {"returns": values}) if where \
                else {}
            for k, indicator in enumerate(returns):
                column = returns_panel.indicators[f"i{k}"].columns[0]
                found.append((ordered[id(indicator)],
                              Result(indicator.name, out_columns.get(column, []), False, where)))
        found.sort(key=lambda pair: pair[0])
        writer.write(chunk, chunk.inputs["close"], [result for _, result in found])
        rows += chunk.rows
        if bar is not None:
            bar.update(chunk.rows)
    writer.close()
    if bar is not None:
        bar.finish()
    return rows


def feed(path: str, before: int, panel: Panel, symbols: Any, inputs: Dict[str, Any]
         ) -> Dict[str, Any]:
    try:
        return panel.feed(symbol=symbols, **inputs)
    except (TypeError, ValueError) as error:
        raise InputError(f"{path}: after row {before}: {error}") from None
