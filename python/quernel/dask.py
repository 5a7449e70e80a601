"""Indicators over a Dask DataFrame, in parallel across shards of symbols.

    import quernel.dask
    bars = dask.dataframe.read_parquet("ticks/")         # partitions in time order
    out = quernel.dask.compute(bars, {"sma": quernel.ta.SMA(20), "atr": quernel.ta.ATR(14)},
                               by="symbol")
    out.to_parquet("indicators/")

The result has the input's partitions, divisions and index, and one column per result (the
columns named in `keep` come first). Its values are bit for bit what one process gives by
feeding the concatenated partitions, in order, to one `quernel.Panel`.

How it runs: the symbols are dealt to shards by a stable hash of their value. For every time
partition one task splits its rows by shard; then each shard's task feeds its rows to the
shard's panel, which it receives from the same shard's task of the previous partition as
snapshot bytes (`Panel.to_bytes`), and hands on as new bytes. A symbol's history may thus
span any number of partitions and nothing is shuffled: a partition's rows go to as many
tasks as there are shards, and come back together in their order. Tasks never change their
inputs, so a task that Dask runs again (after a worker is lost) gives the same bytes.

Dask (`pip install "quernel[dask]"`) is imported only when this module is used.
"""

from __future__ import annotations

import functools
import os
import sys
import threading
import zlib
from collections import OrderedDict
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

from .panel import Panel

__all__ = ["compute", "shard_of"]


def shard_of(symbol: Any, shards: int) -> int:
    """The shard of a symbol: the same in every process and on every host (a CRC-32 of its
    kind and its text)."""
    kind = "str" if isinstance(symbol, str) else "int" if isinstance(symbol, int) else "other"
    text = f"{kind}:{symbol}".encode("utf-8", "surrogatepass")
    return zlib.crc32(text) % shards


_cached_shard_of = functools.lru_cache(maxsize=1 << 16, typed=True)(shard_of)


def compute(
    ddf: Any,
    indicators: Union[Mapping[str, Any], Panel],
    by: str = "symbol",
    *,
    keep: Sequence[str] = (),
    shards: Optional[int] = None,
    warmup: Optional[str] = None,
    panel: bool = False,
) -> Any:
    """The indicators of every row of `ddf`, each symbol's rows taken in partition order.

    `indicators` is a `Panel`'s mapping (see `quernel.Panel`), or a `Panel` whose symbols
    carry on from the states it holds (it is not changed). `by` names the symbol column,
    `keep` input columns to carry into the result. `shards` is the number of symbol shards
    (by default the number of worker threads of the current distributed client, else the
    number of processors). `warmup` is the panel's warm-up mode ("keep" or "nan").

    Returns a Dask DataFrame; with `panel=True`, a pair of it and a Delayed of the Panel that
    holds every symbol's state after the last row (compute both in one `dask.compute`)."""
    import dask
    import dask.dataframe as dd

    if isinstance(indicators, Panel):
        start = indicators
        if warmup is not None:
            start = _empty_like(start, warmup)
            for symbol in indicators:
                start.restore_symbol(symbol, indicators.snapshot_symbol(symbol))
    else:
        start = Panel(indicators, warmup=warmup or "keep")
    shards = _shard_count(shards)
    columns = list(ddf.columns)
    wanted = [by, *start.inputs, *keep]
    missing = [c for c in dict.fromkeys(wanted) if c not in columns]
    if missing:
        raise ValueError(f"the frame has no column{'s' if len(missing) > 1 else ''} "
                         f"{', '.join(map(repr, missing))} "
                         f"(it has {', '.join(map(repr, columns))})")
    clash = [c for c in keep if c in start.columns]
    if clash:
        raise ValueError(f"kept columns would clash with results: {', '.join(clash)}")

    empty = _empty_like(start).to_bytes()
    states = _deal(start, shards, empty)
    meta = _meta(ddf._meta, empty, start.inputs, keep)
    token = dask.base.tokenize(ddf, states, by, tuple(keep), shards)
    name = f"quernel-{token}"
    parts = ddf.to_delayed()
    last = len(parts) - 1
    outputs = []
    for p, part in enumerate(parts):
        split = dask.delayed(_split, nout=shards + 1, pure=True)(
            part, by, start.inputs, tuple(keep), shards, dask_key_name=(f"{name}-split", p))
        results = []
        for s in range(shards):
            step = dask.delayed(_step, nout=2, pure=True)(
                split[s], states[s], (name, s), p == last, dask_key_name=(f"{name}-step", p, s))
            results.append(step[0])
            states[s] = step[1]
        outputs.append(dask.delayed(_assemble, pure=True)(
            split[shards], results, meta, dask_key_name=(f"{name}-part", p)))
    frame = dd.from_delayed(outputs, meta=meta, divisions=ddf.divisions, verify_meta=False)
    if not panel:
        return frame
    merged = dask.delayed(_merge, pure=True)(empty, states, dask_key_name=f"{name}-panel")
    return frame, merged


def _shard_count(shards: Optional[int]) -> int:
    if shards is None:
        shards = 0
        if "distributed" in sys.modules:
            try:
                client = sys.modules["distributed"].default_client()
                shards = sum(client.nthreads().values())
            except (ValueError, AttributeError):
                pass
        shards = shards or os.cpu_count() or 1
    if isinstance(shards, bool) or not isinstance(shards, int) or shards < 1:
        raise ValueError(f"shards must be a positive integer, not {shards!r}")
    return shards


def _empty_like(panel: Panel, warmup: Optional[str] = None) -> Panel:
    """A panel with `panel`'s indicators (as they were given) and no symbols."""
    from ._state import restore

    mode = warmup or ("nan" if panel._mask else "keep")
    specs = {i.name: (restore(data), i.inputs)
             for i, data in zip(panel._indicators, panel._prototypes)}
    return Panel(specs, warmup=mode)


def _deal(start: Panel, shards: int, empty: bytes) -> List[Any]:
    """The starting state of every shard as panel bytes: the symbols `start` holds, dealt."""
    if not len(start):
        return [empty] * shards
    panels = [Panel.from_bytes(empty) for _ in range(shards)]
    for symbol in start:
        panels[shard_of(symbol, shards)].restore_symbol(symbol, start.snapshot_symbol(symbol))
    return [p.to_bytes() for p in panels]


def _meta(frame: Any, empty: bytes, inputs: Sequence[str], keep: Sequence[str]) -> Any:
    """The result's empty frame: its columns and their types."""
    import pandas

    probe = Panel.from_bytes(empty)
    columns: Dict[str, Any] = {c: [] for c in inputs}
    out = probe.feed(symbol=[], **columns)
    results = pandas.DataFrame({c: out[c] for c in probe.columns}, index=frame.index[:0])
    if keep:
        return pandas.concat([frame[list(keep)].iloc[:0], results], axis=1)
    return results


def _split(part: Any, by: str, inputs: Tuple[str, ...], keep: Tuple[str, ...],
           shards: int) -> Tuple[Any, ...]:
    """A partition's rows dealt to the shards: for each shard, its rows' symbols (as a
    categorical of the shard's symbols alone) and input columns; last, the shard of every row
    with the partition's index and kept columns."""
    import numpy
    import pandas

    symbols = part[by]
    if isinstance(symbols.dtype, pandas.CategoricalDtype):
        codes, uniques = symbols.cat.codes.to_numpy(), symbols.cat.categories
    else:
        codes, uniques = pandas.factorize(symbols, use_na_sentinel=True)
    codes = numpy.asarray(codes)
    if len(codes) and codes.min() < 0:
        row = int(numpy.flatnonzero(codes < 0)[0])
        raise ValueError(f"the symbol column {by!r} is null at row {row} of a partition")
    keys = uniques.tolist() if hasattr(uniques, "tolist") else list(uniques)
    owner = numpy.fromiter((_cached_shard_of(k, shards) for k in keys), dtype=numpy.intp,
                           count=len(keys))
    row_shard = owner.astype(numpy.min_scalar_type(shards))[codes]
    columns = {c: _column(part[c]) for c in inputs}
    pieces: List[Any] = []
    for s in range(shards):
        rows = numpy.flatnonzero(row_shard == s) if shards > 1 else slice(None)
        mine = numpy.flatnonzero(owner == s)
        local = numpy.full(len(keys), -1, dtype=codes.dtype)
        local[mine] = numpy.arange(len(mine), dtype=codes.dtype)
        names = pandas.Index([keys[k] for k in mine], dtype=object)
        piece_symbols = pandas.Categorical.from_codes(local[codes[rows]], categories=names)
        pieces.append((pandas.Series(piece_symbols, copy=False),
                       {c: _take(values, rows) for c, values in columns.items()}))
    pieces.append((row_shard, part[list(keep)]))
    return tuple(pieces)


def _column(values: Any) -> Any:
    """An input column in the form that selects rows fastest: the array itself for float64
    values, else the pandas column (its values reach the panel as they would in one process)."""
    import numpy

    if values.dtype == numpy.float64:
        return values.to_numpy()
    return values


def _take(values: Any, rows: Any) -> Any:
    """The given rows (positions) of a column."""
    import numpy

    return values[rows] if isinstance(values, numpy.ndarray) else values.iloc[rows]


# The panel each shard's last task left in this process, with the bytes it handed on: the
# next task of the shard, if it runs here and receives those very bytes, continues with the
# panel instead of decoding them. Taken out before use, so a task that runs again decodes.
_live: "OrderedDict[Any, Tuple[bytes, Panel]]" = OrderedDict()
_live_lock = threading.Lock()
_LIVE_MAX = 64


def _take_live(key: Any, state: bytes) -> Optional[Panel]:
    with _live_lock:
        entry = _live.pop(key, None)
    if entry is not None and entry[0] is state:
        return entry[1]
    return None


def _put_live(key: Any, state: bytes, panel: Panel) -> None:
    with _live_lock:
        _live[key] = (state, panel)
        while len(_live) > _LIVE_MAX:
            _live.popitem(last=False)


def _step(piece: Tuple[Any, Dict[str, Any]], state: bytes, key: Any,
          last: bool) -> Tuple[Dict[str, Any], bytes]:
    """One shard's rows of one partition, fed to the shard's panel: the results, and the
    panel's state after them as bytes."""
    symbols, columns = piece
    panel = _take_live(key, state) or Panel.from_bytes(state)
    out = panel.feed(symbol=symbols, **columns)
    after = panel.to_bytes() if len(symbols) else state
    if not last:
        _put_live(key, after, panel)
    return out, after


def _assemble(layout: Tuple[Any, Any], results: Sequence[Dict[str, Any]], meta: Any) -> Any:
    """A partition's results back in the order of its rows."""
    import numpy
    import pandas

    row_shard, kept = layout
    names = [c for c in meta.columns if c not in kept.columns]
    if len(results) == 1:
        data = {c: results[0][c] for c in names}
    else:
        data = {c: numpy.empty(len(kept), dtype=meta[c].dtype) for c in names}
        for s, out in enumerate(results):
            rows = numpy.flatnonzero(row_shard == s)
            for c in names:
                data[c][rows] = out[c]
    frame = pandas.DataFrame(data, index=kept.index, copy=False)
    if len(kept.columns):
        frame = pandas.concat([kept, frame], axis=1)
    return frame


def _merge(empty: bytes, states: Sequence[bytes]) -> Panel:
    """One panel from the shards' last states."""
    panel = Panel.from_bytes(empty)
    for data in states:
        shard = Panel.from_bytes(data)
        for symbol in shard:
            panel.restore_symbol(symbol, shard.snapshot_symbol(symbol))
    return panel
