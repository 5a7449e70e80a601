"""quernel.compute over tables (pandas, polars, pyarrow, mappings, narwhals, Arrow streams),
the pandas accessor and the polars namespaces: bit for bit a loop of next per symbol."""

import math
import subprocess
import sys

import pytest

import _quernel
import quernel
import quernel.ta as ta
from conftest import python_env, same
from quernel._registry import info as class_info
from ta_cases import market_data
from test_panel import ALL_CASES, case_id, default_inputs, make, reference, rows_for


def maker(name, *args, **params):
    cls = getattr(_quernel, name, None) or getattr(ta, name)
    return lambda: cls(*args, **params)


# Five indicators of both sets, one of several inputs, one of several outputs, one strategy.
MAKERS = {
    "sma": maker("SimpleMovingAverage", 5),
    "macd": maker("MACD", 6, 3, 4),
    "atr": maker("ATR", 4),
    "cross": maker("ExponentialMovingAverageCrossover", 2, 5),
    "bands": maker("BBANDS", 5, 2.0, 1.5),
}


def results_per_row(out, name, obj):
    """One indicator's results from a table's result columns, as next gives them."""
    info = class_info(obj)
    columns = [name] if info.width == 1 else [f"{name}_{field}" for field in info.outputs]
    values = [list(map(int if info.signals else float, column(out, c))) for c in columns]
    return values[0] if info.width == 1 else list(zip(*values))


def column(out, name):
    kind = type(out).__module__.split(".")[0]
    if kind == "pyarrow":
        return out.column(name).to_pylist()
    if kind in ("pandas", "polars"):
        return out[name].to_list()
    if kind == "narwhals":
        return out[name].to_list()
    return list(out[name])


def check(out, makers, symbols, columns, warmup="keep"):
    for name, make_one in makers.items():
        info = class_info(make_one())
        inputs = ("high", "low", "close") if info.bars else tuple(
            "close" if f in ("real", "input") else f for f in info.inputs)
        want = reference(make_one, info, inputs, symbols, columns)
        if warmup == "nan":
            warm, seen = quernel.warmup(make_one()), {}
            for r, s in enumerate(symbols):
                seen[s] = seen.get(s, 0) + 1
                if seen[s] < warm:
                    hold = 2 if info.signals else math.nan
                    want[r] = hold if info.width == 1 else (hold,) * info.width
        got = results_per_row(out, name, make_one())
        assert len(got) == len(want)
        for r, (g, w) in enumerate(zip(got, want)):
            assert g == w if info.signals else same(g, w), (name, r, symbols[r], g, w)


def as_pandas(table):
    pandas = pytest.importorskip("pandas")
    return pandas.DataFrame(table)


def as_polars(table):
    polars = pytest.importorskip("polars")
    return polars.DataFrame(table)


def as_arrow(table):
    pyarrow = pytest.importorskip("pyarrow")
    return pyarrow.table(table)


def as_batch(table):
    pyarrow = pytest.importorskip("pyarrow")
    return pyarrow.RecordBatch.from_pydict(table)


def as_narwhals(table):
    narwhals = pytest.importorskip("narwhals")
    return narwhals.from_native(as_polars(table), eager_only=True)


class ArrowStream:
    """A table known only by the Arrow PyCapsule stream interface."""

    def __init__(self, table):
        self.table = as_arrow(table)

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


FORMS = {
    "mapping": dict,
    "pandas": as_pandas,
    "polars": as_polars,
    "pyarrow": as_arrow,
    "record batch": as_batch,
    "narwhals": as_narwhals,
    "arrow stream": ArrowStream,
}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("warmup", ["keep", "nan"])
def test_every_kind_of_table_matches_next_per_symbol(form, warmup):
    symbols, columns = rows_for("tables" + form + warmup, 700, symbols=9)
    table = FORMS[form]({"Symbol": symbols, "date": list(range(len(symbols))),
                         **{c.capitalize(): v for c, v in columns.items()}})
    out = quernel.compute(table, {k: m() for k, m in MAKERS.items()}, warmup=warmup)
    check(out, MAKERS, symbols, columns, warmup)
    # the input's columns come first, unchanged, in their order
    names = ["Symbol", "date", "Open", "High", "Low", "Close", "Volume"]
    result_names = ["sma", "macd_macd", "macd_macdsignal", "macd_macdhist", "atr", "cross",
                    "bands_upperband", "bands_middleband", "bands_lowerband"]
    got_names = list(out.keys()) if isinstance(out, dict) else list(
        out.schema.names if hasattr(out, "schema") and hasattr(out, "num_rows") else out.columns)
    assert got_names == names + result_names
    assert column(out, "Symbol") == symbols and column(out, "date") == list(range(len(symbols)))


def test_pandas_keeps_index_and_leaves_the_input_alone():
    pandas = pytest.importorskip("pandas")
    symbols, columns = rows_for("index", 300, symbols=4)
    index = pandas.DatetimeIndex(
        [pandas.Timestamp("2024-01-01") + pandas.Timedelta(minutes=r // 3) for r in
         range(len(symbols))], name="time")  # three rows share each time: a repeated index
    frame = pandas.DataFrame({"ticker": pandas.Categorical(symbols), "close": columns["close"]},
                             index=index)
    before = frame.copy()
    out = quernel.compute(frame, {"sma": quernel.SimpleMovingAverage(3)}, by="ticker")
    assert out.index.equals(index) and out.index.name == "time"
    assert list(out.columns) == ["ticker", "close", "sma"]
    pandas.testing.assert_frame_equal(frame, before)
    pandas.testing.assert_frame_equal(out[["ticker", "close"]], before)
    out.loc[:, "close"] = 0.0  # the result is its own frame: changing it leaves the input
    pandas.testing.assert_frame_equal(frame, before)
    check(out, {"sma": maker("SimpleMovingAverage", 3)}, symbols, columns)


def test_pandas_symbols_in_the_index():
    pandas = pytest.importorskip("pandas")
    symbols, columns = rows_for("levels", 300, symbols=4)
    index = pandas.MultiIndex.from_arrays([list(range(300)), symbols], names=["t", "Ticker"])
    frame = pandas.DataFrame({"close": columns["close"]}, index=index)
    out = quernel.compute(frame, {"sma": quernel.SimpleMovingAverage(3)}, by="ticker")
    assert out.index.equals(index) and list(out.columns) == ["close", "sma"]
    check(out, {"sma": maker("SimpleMovingAverage", 3)}, symbols, columns)


def test_one_series_and_the_mapping_of_inputs():
    _, columns = rows_for("one", 200, symbols=1)
    data = {"Adj Close": columns["close"], "Close": [0.0] * 200}
    out = quernel.compute(data, {"rsi": ta.RSI(5)}, by=None, inputs={"close": "adj close"})
    want = [ta.RSI(5)] * 1
    assert all(same(g, want[0].next(x)) for g, x in zip(out["rsi"].tolist(), columns["close"]))
    assert out["Adj Close"] is data["Adj Close"]


def test_real_market_data_interleaved_by_time():
    """GOOG, EURUSD and BTCUSD from the backtesting package as one long table, their rows
    merged in one order."""
    numpy = pytest.importorskip("numpy")
    sets = {name: market_data(name) for name in ("GOOG", "EURUSD", "BTCUSD")}
    if any(v is None for v in sets.values()):
        pytest.skip("the backtesting package (its market data) is not installed")
    pandas = pytest.importorskip("pandas")
    frames = [pandas.DataFrame({"symbol": name, "order": numpy.linspace(0, 1, len(v["close"])),
                                **v}) for name, v in sets.items()]
    frame = pandas.concat(frames).sort_values("order", kind="stable").reset_index(drop=True)
    makers = {
        "sma": maker("SimpleMovingAverage", 20),
        "ema": maker("EMA", 20),
        "rsi": maker("RelativeStrengthIndex", 14),
        "macd": maker("MovingAverageConvergenceDivergence", 26, 12, 9),
        "std": maker("StandardDeviation", 20),
        "adx": maker("ADX", 14),
    }
    for warmup in ("keep", "nan"):
        out = quernel.compute(frame, {k: m() for k, m in makers.items()}, warmup=warmup)
        symbols = frame["symbol"].tolist()
        cols = {c: frame[c].tolist() for c in ("open", "high", "low", "close", "volume")}
        check(out, makers, symbols, cols, warmup)


def test_column_matching_and_its_errors():
    data = {"SYMBOL": ["a", "b"], "Close": [1.0, 2.0], "High": [1.0, 2.0], "HIGH": [1.0, 2.0],
            "low": [1.0, 2.0]}
    out = quernel.compute(data, {"s": ta.SMA(1)})  # Close for close, SYMBOL for symbol
    assert out["s"].tolist() == [1.0, 2.0]
    out = quernel.compute(data, {"m": ta.MEDPRICE()}, inputs={"high": "HIGH"})
    assert out["m"].tolist() == [1.0, 2.0]
    cases = [
        ({"tr": ta.TRANGE()}, {}, "symbol", "input 'high': several columns match 'high' "
                                            "ignoring case"),
        ({"s": ta.SMA(2)}, {"open": "x"}, "symbol", "inputs names 'open', which no indicator"),
        ({"s": ta.SMA(2)}, {"close": "nope"}, "symbol", "input 'close': no column named 'nope'"),
        ({"v": ta.OBV()}, {}, "symbol", "no column named 'volume'.*inputs=\\{'volume'"),
        ({"s": ta.SMA(2)}, {}, "ticker", "by: no column named 'ticker'.*by=None"),
        ({"Close": ta.SMA(2)}, {}, "symbol", "result column 'Close' would replace"),
    ]
    for indicators, inputs, by, text in cases:
        with pytest.raises(ValueError, match=text):
            quernel.compute(data, indicators, by=by, inputs=inputs)
    with pytest.raises(ValueError, match="columns differ in length"):
        quernel.compute({"symbol": ["a"], "close": [1.0, 2.0]}, {"s": ta.SMA(2)})
    with pytest.raises(TypeError, match="compute takes a pandas or polars DataFrame"):
        quernel.compute([[1.0]], {"s": ta.SMA(2)})
    with pytest.raises(ValueError, match="warmup must be"):
        quernel.compute(data, {"s": ta.SMA(2)}, warmup="drop")


def test_library_objects_that_are_not_tables():
    pandas = pytest.importorskip("pandas")
    polars = pytest.importorskip("polars")
    with pytest.raises(TypeError, match="not a Series"):
        quernel.compute(pandas.Series([1.0]), {"s": ta.SMA(2)})
    with pytest.raises(TypeError, match="not a LazyFrame: collect"):
        quernel.compute(polars.LazyFrame({"close": [1.0]}), {"s": ta.SMA(2)}, by=None)
    with pytest.raises(ValueError, match="more than one column named 'close'"):
        quernel.compute(pandas.DataFrame([[1.0, 2.0]], columns=["close", "close"]),
                        {"s": ta.SMA(2)}, by=None)


def test_accessor_and_namespaces_are_registered_only_when_asked():
    """quernel imports no table library; `import quernel.pandas` registers df.quernel, and
    compute registers it on a first pandas frame."""
    pytest.importorskip("pandas")
    script = (
        "import sys, quernel, quernel.ta\n"
        "out = quernel.compute({'symbol': ['a'], 'close': [1.0]}, {'s': quernel.ta.SMA(1)})\n"
        "assert not {'pandas', 'polars', 'pyarrow', 'narwhals'} & set(sys.modules), sys.modules\n"
        "import pandas\n"
        "assert not hasattr(pandas.DataFrame, 'quernel')\n"
        "import quernel.pandas\n"
        "frame = pandas.DataFrame({'symbol': ['a'], 'close': [2.0]})\n"
        "print(frame.quernel.compute({'s': quernel.ta.SMA(1)})['s'].tolist())\n"
    )
    result = subprocess.run([sys.executable, "-c", script], env=python_env(),
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[2.0]"


def test_polars_expressions_in_a_fresh_interpreter():
    """polars runs the groups' functions in threads at once: the first to import NumPy must not
    hand the others a half-made module."""
    pytest.importorskip("polars")
    script = (
        "import sys, polars as pl, quernel, quernel.polars\n"
        "assert 'numpy' not in sys.modules\n"
        "df = pl.DataFrame({'symbol': ['a', 'b'] * 20, 'close': [float(k) for k in range(40)]})\n"
        "out = df.with_columns(m=pl.col('close').quernel.MACD(3, 5, 2).over('symbol'))\n"
        "print(out.height)\n"
    )
    result = subprocess.run([sys.executable, "-c", script], env=python_env(),
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "40"


def test_polars_frame_namespace():
    polars = pytest.importorskip("polars")
    import quernel.polars  # noqa: F401

    symbols, columns = rows_for("namespace", 300, symbols=5)
    frame = polars.DataFrame({"symbol": symbols, **columns})
    out = frame.quernel.compute({k: m() for k, m in MAKERS.items()})
    check(out, MAKERS, symbols, columns)


def polars_expression(polars, obj, info):
    """The indicator as an expression on the columns it reads by default."""
    names = ("high", "low", "close") if info.bars else tuple(
        "close" if f in ("real", "input") else f for f in info.inputs)
    if info.inputs == ("real0", "real1"):
        names = ("close", "open")
    head, *rest = names
    return polars.col(head).quernel.feed(obj, *rest), names


@pytest.mark.parametrize("case", ALL_CASES, ids=case_id)
def test_polars_expressions_over_symbols(case):
    """Every class as an expression with .over('symbol'): what Panel.feed gives (itself bit for
    bit next per symbol), with and without the warm-up masked."""
    numpy = pytest.importorskip("numpy")
    polars = pytest.importorskip("polars")
    import quernel.polars  # noqa: F401

    prototype = make(case)
    info = class_info(prototype)
    symbols, columns = rows_for("expr" + case_id(case), 240, symbols=4)
    frame = polars.DataFrame({"symbol": symbols, **columns})
    expr, names = polars_expression(polars, prototype, info)
    nan_expr = polars_expression(polars, prototype, info)[0]
    out = frame.with_columns(x=expr.over("symbol"), y=polars.col("close").quernel.feed(
        ta.SMA(2)).over("symbol"))
    spec = (prototype, names) if default_inputs(prototype) or info.bars else prototype
    for mode, column_name, expression in (("keep", "x", None), ("nan", "z", nan_expr)):
        if expression is not None:
            expression = polars.col(names[0]).quernel.feed(prototype, *names[1:], warmup=mode)
            out = out.with_columns(z=expression.over("symbol"))
        want = quernel.Panel({"x": spec}, warmup=mode).feed(
            symbol=symbols, **{c: columns[c] for c in names})
        if info.width == 1:
            got = out[column_name].to_numpy()
            assert numpy.array_equal(got.view("u8") if got.dtype == "f8" else got,
                                     want["x"].view("u8") if want["x"].dtype == "f8" else want["x"])
        else:
            for field in info.outputs:
                got = out[column_name].struct.field(field).to_numpy()
                assert numpy.array_equal(got.view("u8"), want[f"x_{field}"].view("u8"))


def test_polars_expressions_by_name():
    polars = pytest.importorskip("polars")
    import quernel.polars  # noqa: F401

    symbols, columns = rows_for("names", 300, symbols=5)
    frame = polars.DataFrame({"symbol": symbols, **columns})
    out = frame.with_columns(
        sma=polars.col("close").quernel.SimpleMovingAverage(5).over("symbol"),
        atr=polars.col("high").quernel.ATR("low", polars.col("close"), timeperiod=4)
        .over("symbol"),
        macd=polars.col("close").quernel.MACD(6, 3, 4).over("symbol"),
    ).with_columns(polars.col("macd").struct.unnest().name.prefix("macd_"))
    check(out, {k: MAKERS[k] for k in ("sma", "atr", "macd")}, symbols, columns)
    grouped = frame.group_by("symbol", maintain_order=True).agg(
        polars.col("close").quernel.SMA(3))
    for s, values in zip(grouped["symbol"], grouped["close"]):
        sma = ta.SMA(3)
        mine = [c for sym, c in zip(symbols, columns["close"]) if sym == s]
        assert all(same(g, sma.next(x)) for g, x in zip(values, mine))
    with pytest.raises(AttributeError, match="no indicator 'SMAA'"):
        polars.col("close").quernel.SMAA(3)
    with pytest.raises(TypeError, match="ATR reads 3 inputs"):
        polars.col("high").quernel.ATR(14)
    with pytest.raises(ValueError, match="warmup must be"):
        polars.col("close").quernel.SMA(3, warmup="later")


def test_arrow_symbol_columns():
    """Dictionary-encoded and chunked symbols, factorised by pyarrow; a null symbol refused."""
    numpy = pytest.importorskip("numpy")
    pyarrow = pytest.importorskip("pyarrow")
    symbols, columns = rows_for("arrow symbols", 400, symbols=6)
    want = quernel.compute({"symbol": symbols, "close": columns["close"]},
                           {"s": quernel.SimpleMovingAverage(4)})["s"]
    for form in (pyarrow.array(symbols).dictionary_encode(),
                 pyarrow.chunked_array([symbols[:150], symbols[150:]])):
        out = quernel.compute(pyarrow.table({"symbol": form, "close": columns["close"]}),
                              {"s": quernel.SimpleMovingAverage(4)})
        assert numpy.array_equal(out.column("s").to_numpy().view("u8"), want.view("u8"))
    with pytest.raises(ValueError, match="symbol column is null at row 1"):
        quernel.compute(pyarrow.table({"symbol": ["a", None], "close": [1.0, 2.0]}),
                        {"s": ta.SMA(1)})
