"""The command line: the demo, and quernel compute over CSV files."""

import csv
import io
import math
import os
import stat
import subprocess
import sys

import pytest

import _quernel
import quernel
from quernel import cli, compute_files as compute_module
from conftest import IS_PYPY, MAX_WINDOW, WORD_BITS, python_env, same

SAMPLE = os.path.join(os.path.dirname(quernel.__file__), "data", "sample_ohlcv.csv")


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    code = cli.main(argv, out, err)
    return code, out.getvalue(), err.getvalue()


def test_python_m_quernel_runs_the_demo(tmp_path):
    """The README's first command: a table of every indicator, in a fresh process."""
    result = subprocess.run([sys.executable, "-m", "quernel", "--no-plot"], cwd=tmp_path,
                            env=python_env(), capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "500 bars of bundled sample data" in result.stdout
    assert "SMA crossover (10, 30)" in result.stdout
    assert list(tmp_path.iterdir()) == []


def test_the_demo_matches_next_alone():
    """The demo feeds history in batches and streams the rest; the numbers it shows are those
    of next alone."""
    from quernel import demo

    rows = quernel.load_sample()
    results = demo.run(rows)
    sma, macd, atr = (_quernel.SimpleMovingAverage(20),
                      _quernel.MovingAverageConvergenceDivergence(26, 12, 9),
                      _quernel.AverageTrueRange(14))
    cross = _quernel.SimpleMovingAverageCrossover(10, 30)
    for k, row in enumerate(rows):
        assert same(results["SMA(20)"][k], sma.next(row.close))
        assert same(tuple(results["MACD(26,12,9)"][k]), macd.next(row.close))
        assert same(results["ATR(14)"][k], atr.next(_quernel.Bar(
            row.open, row.high, row.low, row.close, row.volume)))
        assert results["SMAx(10,30)"][k] == cross.next(row.close)


def test_the_demo_draws_a_chart_with_matplotlib(tmp_path):
    pytest.importorskip("matplotlib")
    chart = tmp_path / "chart.png"
    code, out, _ = run(["--plot", str(chart)])
    assert code == 0 and f"chart written to {chart}" in out
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def read_output(text):
    return list(csv.reader(io.StringIO(text)))


def test_compute_on_the_sample_matches_next():
    code, out, err = run(["compute", "--csv", SAMPLE, "-i", "sma:20", "-i", "rsi:14",
                          "-i", "macd:26,12,9", "-i", "atr:14", "-i", "smax:10,30",
                          "-i", "sharpe:20,0.0"])
    assert code == 0, err
    table = read_output(out)
    assert table[0] == ["date", "close", "sma_20", "rsi_14", "macd_26_12_9",
                        "macd_26_12_9_signal", "macd_26_12_9_histogram", "atr_14",
                        "smax_10_30", "sharpe_20_0p0"]
    rows = quernel.load_sample()
    assert len(table) == len(rows) + 1
    sma, rsi = _quernel.SimpleMovingAverage(20), _quernel.RelativeStrengthIndex(14)
    macd, atr = _quernel.MovingAverageConvergenceDivergence(26, 12, 9), _quernel.AverageTrueRange(14)
    cross, sharpe = _quernel.SimpleMovingAverageCrossover(10, 30), _quernel.SharpeRatio(20, 0.0)
    previous = None
    for row, line in zip(rows, table[1:]):
        assert line[0] == row.date and float(line[1]) == row.close
        assert same(float(line[2]), sma.next(row.close))
        assert same(float(line[3]), rsi.next(row.close))
        assert same(tuple(float(v) for v in line[4:7]), macd.next(row.close))
        assert same(float(line[7]), atr.next(_quernel.Bar(0.0, row.high, row.low, row.close, 0)))
        assert line[8] == str(cross.next(row.close))[len("Signal."):]
        if previous is None:
            assert line[9] == ""
        else:
            assert same(float(line[9]), sharpe.next(row.close / previous - 1.0))
        previous = row.close


@pytest.mark.parametrize(
    "text,expected_first",
    [
        ("1.0\n2.0\n3.0\n", ["close", "sma_2"]),
        ("price\n1.0\n2.0\n3.0\n", ["close", "sma_2"]),
        ("2024-01-01,1.0\n2024-01-02,2.0\n2024-01-03,3.0\n", ["date", "close", "sma_2"]),
        ("Date,Open,High,Low,Close,Volume\nd1,9,9,9,1.0,5\nd2,9,9,9,2.0,5\n\nd3,9,9,9,3.0,5\n",
         ["Date", "close", "sma_2"]),  # the file's own names for the columns kept
        ("d1,9,9,9,1.0\nd2,9,9,9,2.0\nd3,9,9,9,3.0\n", ["date", "close", "sma_2"]),
        ("9,9,9,1.0,100\n9,9,9,2.0,100\n9,9,9,3.0,100\n", ["close", "sma_2"]),
    ],
    ids=["bare prices", "price header", "dated prices", "OHLCV header", "dated OHLC",
         "bare OHLCV"],
)
def test_compute_reads_prices_and_bars_with_or_without_a_header(tmp_path, text, expected_first):
    path = tmp_path / "in.csv"
    path.write_text(text)
    code, out, err = run(["compute", "--csv", str(path), "-i", "sma:2"])
    assert code == 0, err
    table = read_output(out)
    assert table[0] == expected_first
    assert [row[-1] for row in table[1:]] == ["1.0", "1.5", "2.5"]


@pytest.mark.parametrize(
    "text,args,message",
    [
        ("close\n1.0\nabc\n", ["-i", "sma:2"], "in.csv:3: column 'close' holds 'abc', not a number"),
        ("1.0\n2.0\n\n x\n", ["-i", "sma:2"], "in.csv:4: column 1 holds 'x', not a number"),
        ("date,close\nd1,1.0\nd2\n", ["-i", "sma:2"], "in.csv:3: expected at least 2 fields, found 1"),
        ("date,volume\nd1,1\n", ["-i", "sma:2"], "in.csv:1: the header names no price column"),
        ("1,2\n", ["-i", "sma:2"], "in.csv:1: cannot tell the columns of a row of 2 numbers"),
        ("close\n", ["-i", "sma:2"], "in.csv: no rows of prices"),
        ("close\n1.0\n", ["-i", "atr:3"], "in.csv: tr and atr need high, low and close columns"),
        ("close\n1.0\n", ["-i", "foo:3"], "unknown indicator 'foo:3'"),
        ("close\n1.0\n", ["-i", "sma"], "'sma': sma takes 1 parameter (period), not 0"),
        ("close\n1.0\n", ["-i", "sma:x"], "'sma:x': period must be a whole number, not 'x'"),
        ("close\n1.0\n", ["-i", "sma:0"], "'sma:0': Period cannot be 0."),
        ("close\n1.0\n", ["-i", "smax:5,2"],
         "'smax:5,2': Short period must be less than long period."),
        # text that is not UTF-8: the first line that is not, wherever the decoder stopped
        (b"date,close\ncaf\xe9,1.0\n", ["-i", "sma:2"],
         "in.csv:2: the file is not UTF-8 text (byte 0xe9: invalid continuation byte); "
         "save it as UTF-8"),
        pytest.param(b"close\n" + b"1.0\n" * 30000 + b"\xe9\n", ["-i", "sma:2"],
                     "in.csv:30002: the file is not UTF-8 text (byte 0xe9", id="late Latin-1"),
        ("close\n1.0\n".encode("utf-16"), ["-i", "sma:2"],
         "in.csv: the file is UTF-16 text, not UTF-8; save it as UTF-8"),
        (b"\xfe\xff" + "close\n1.0\n".encode("utf-16-be"), ["-i", "sma:2"],
         "in.csv: the file is UTF-16 text, not UTF-8"),
        pytest.param("close\n" + "1" * 200_000 + "\n", ["-i", "sma:2"],
                     # (PyPy's csv module names the line itself as well)
                     "in.csv:2: " + ("line 2: " if IS_PYPY else "") + "field larger than field "
                     "limit", id="long field"),
        # windows longer than the machine word allows, refused before the class would panic
        ("close\n1.0\n", ["-i", f"sma:{MAX_WINDOW + 1}"],
         f"'sma:{MAX_WINDOW + 1}': period {MAX_WINDOW + 1} is too large: a window holds at most "
         f"{MAX_WINDOW} values on this machine"),
        ("close\n1.0\n", ["-i", "sma:1152921504606846976"],
         "'sma:1152921504606846976': period 1152921504606846976 is too large"),
        ("close\n1.0\n", ["-i", "sma:100000000000"],
         "'sma:100000000000': not enough memory for a window of 100000000000 values (745.1 GiB)"
         if WORD_BITS == 64 else "'sma:100000000000': period 100000000000 is too large"),
        ("close\n1.0\n", ["-i", f"sharpe:{MAX_WINDOW + 1},0.0"], "period"
         f" {MAX_WINDOW + 1} is too large"),
        ("close\n1.0\n", ["-i", f"smax:1,{MAX_WINDOW + 1}"], "long_period"
         f" {MAX_WINDOW + 1} is too large"),
    ],
)
def test_compute_errors_name_the_line(tmp_path, capfd, text, args, message):
    """Bad input ends in one line naming the cause, status 2: no traceback, no diagnostic."""
    path = tmp_path / "in.csv"
    if isinstance(text, bytes):
        path.write_bytes(text)
    else:
        path.write_text(text)
    code, out, err = run(["compute", "--csv", str(path)] + args)
    assert code == 2
    assert message in err
    assert err.startswith("quernel compute: error: ") and err.count("\n") == 1
    assert capfd.readouterr().err == ""  # nothing written to the descriptor behind our back


def test_a_window_the_allocator_refuses_is_an_error_line(tmp_path, unallocatable):
    path = tmp_path / "in.csv"
    path.write_text("close\n1.0\n")
    code, _, err = run(["compute", "--csv", str(path), "-i", f"min:{unallocatable}"])
    assert code == 2
    assert err.startswith(f"quernel compute: error: 'min:{unallocatable}': not enough memory "
                          f"for a window of {unallocatable} values (")


def test_returns_of_a_zero_close_divide_as_ieee_does(tmp_path, monkeypatch):
    """A close of zero makes an infinite or NaN return, as roc gives, not ZeroDivisionError;
    also across the boundary of two chunks."""
    monkeypatch.setattr(compute_module, "CHUNK_ROWS", 2)
    closes = ["1.0", "0.0", "0.0", "2.0", "-0.0", "3.0", "-0.0", "-4.0", "nan", "0.0"]
    # x / previous - 1.0, with x / 0 as IEEE 754 has it
    returns = [-1.0, math.nan, math.inf, -1.0, -math.inf, -1.0, math.inf, math.nan, math.nan]
    path = tmp_path / "in.csv"
    path.write_text("close\n" + "\n".join(closes) + "\n")
    code, out, err = run(["compute", "--csv", str(path), "-i", "sharpe:3,0.0", "-i", "roc:1"])
    assert code == 0, err
    table = read_output(out)
    sharpe, roc = _quernel.SharpeRatio(3, 0.0), _quernel.RateOfChange(1)
    assert [line[1] for line in table[1:]][0] == ""
    for k, line in enumerate(table[1:]):
        assert same(float(line[2]), roc.next(float(closes[k])))
        if k:
            assert same(float(line[1]), sharpe.next(returns[k - 1]))


def listing(directory):
    return sorted(p.name for p in directory.iterdir())


@pytest.mark.parametrize(
    "input_text,args",
    [
        (None, ["-i", "sma:2"]),  # the input file is missing
        ("close\n" + "1.0\n" * 20 + "x\n", ["-i", "sma:2"]),  # a bad row after two chunks
        (b"close\n1.0\n\xe9\n", ["-i", "sma:2"]),
        ("close\n1.0\n", ["-i", "sma:0"]),
    ],
    ids=["missing input", "bad row late", "not UTF-8", "bad indicator"],
)
def test_a_failed_run_leaves_the_output_file_as_it_was(tmp_path, monkeypatch, input_text, args):
    monkeypatch.setattr(compute_module, "CHUNK_ROWS", 8)
    source = tmp_path / "in.csv"
    if isinstance(input_text, bytes):
        source.write_bytes(input_text)
    elif input_text is not None:
        source.write_text(input_text)
    target = tmp_path / "important.csv"
    target.write_text("precious\n")
    before = listing(tmp_path)
    code, out, err = run(["compute", "--csv", str(source), "-o", str(target)] + args)
    assert code == 2 and err.startswith("quernel compute: error: ")
    assert target.read_text() == "precious\n"
    assert listing(tmp_path) == before  # no temporary file left behind
    target.unlink()
    code, _, _ = run(["compute", "--csv", str(source), "-o", str(target)] + args)
    assert code == 2 and listing(tmp_path) == [n for n in before if n != "important.csv"]


def test_the_output_may_replace_the_input(tmp_path, monkeypatch):
    monkeypatch.setattr(compute_module, "CHUNK_ROWS", 2)
    path = tmp_path / "prices.csv"
    path.write_text("close\n1.0\n2.0\n3.0\n4.0\n5.0\n")
    path.chmod(0o640)
    code, out, err = run(["compute", "--csv", str(path), "-o", str(path), "-i", "sma:2"])
    assert code == 0, err
    assert read_output(path.read_text()) == [["close", "sma_2"], ["1.0", "1.0"], ["2.0", "1.5"],
                                            ["3.0", "2.5"], ["4.0", "3.5"], ["5.0", "4.5"]]
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert listing(tmp_path) == ["prices.csv"]


def test_compute_streams_in_chunks_with_progress(tmp_path, monkeypatch):
    """A file longer than a chunk gives the same results as one batch, writes to --output and
    reports progress on stderr when asked."""
    monkeypatch.setattr(compute_module, "CHUNK_ROWS", 7)
    prices = [100.0 + (k % 13) * 0.25 - (k % 5) for k in range(50)]
    path = tmp_path / "in.csv"
    path.write_text("close\n" + "\n".join(repr(p) for p in prices) + "\n")
    target = tmp_path / "out.csv"
    code, out, err = run(["compute", "--csv", str(path), "-o", str(target), "--progress",
                          "-i", "std:4", "-i", "roc:3", "-i", "sharpe:3,0.01"])
    assert code == 0 and out == ""
    assert "\rquernel: [" in err and "100% 50 rows" in err and "50 rows written to" in err
    table = read_output(target.read_text())
    std, roc, sharpe = (_quernel.StandardDeviation(4), _quernel.RateOfChange(3),
                        _quernel.SharpeRatio(3, 0.01))
    for k, line in enumerate(table[1:]):
        assert same(float(line[1]), std.next(prices[k]))
        assert same(float(line[2]), roc.next(prices[k]))
        if k:
            assert same(float(line[3]), sharpe.next(prices[k] / prices[k - 1] - 1.0))


def test_console_script_help():
    result = subprocess.run([sys.executable, "-m", "quernel", "compute", "--help"],
                            env=python_env(), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0
    assert "macd:long_period,short_period,signal_period" in result.stdout


def test_version(capsys):
    with pytest.raises(SystemExit) as exit:
        cli.main(["--version"])
    assert exit.value.code == 0
    assert capsys.readouterr().out == f"quernel {quernel.__version__}\n"


# ---------------------------------------------------------------------------------------------
# Many symbols, the columns kept, Parquet, the catalogue's names

import quernel.ta as ta  # noqa: E402


def fx_rows(n=300, symbols=("EURUSD", "USDJPY", "XAUUSD"), seed=5):
    """Interleaved rows of several symbols at very different levels (one series running into
    the next would show at once), each with a date and a time."""
    import random

    rng = random.Random(seed)
    level = {"EURUSD": 1.07, "USDJPY": 151.3, "XAUUSD": 2301.0}
    rows = []
    for k in range(n):
        s = symbols[rng.randrange(len(symbols))] if k >= 3 else symbols[k]
        level[s] *= 1 + rng.gauss(0, 0.002)
        close = level[s]
        high, low = close * (1 + abs(rng.gauss(0, 0.001))), close * (1 - abs(rng.gauss(0, 0.001)))
        rows.append({"Date": f"2024-03-{1 + k // 100:02d}", "Time": f"{k % 24:02d}:00",
                     "Symbol": s, "Open": close, "High": high, "Low": low, "Close": close,
                     "Volume": float(rng.randint(1, 5000))})
    return rows


def write_csv(path, rows):
    with open(path, "w", newline="") as handle:
        writer = csv.DictWriter(handle, fieldnames=list(rows[0]))
        writer.writeheader()
        for row in rows:
            writer.writerow({k: repr(v) if isinstance(v, float) else v for k, v in row.items()})


def per_symbol(rows, make, fields):
    """next on a separate object per symbol, row by row."""
    objects, out = {}, []
    for row in rows:
        if row["Symbol"] not in objects:
            objects[row["Symbol"]] = make()
        obj = objects[row["Symbol"]]
        out.append(obj.next(*(row[f] for f in fields)))
    return out


def per_symbol_returns(rows, make):
    objects, previous, out = {}, {}, []
    for row in rows:
        s = row["Symbol"]
        if s in previous:
            obj = objects.setdefault(s, make())
            out.append(obj.next(row["Close"] / previous[s] - 1.0))
        else:
            out.append(None)
        previous[s] = row["Close"]
    return out


MULTI = [  # (option, columns, maker, inputs)
    ("sma:5", ["sma_5"], lambda: _quernel.SimpleMovingAverage(5), ("Close",)),
    ("rsi:4", ["rsi_4"], lambda: _quernel.RelativeStrengthIndex(4), ("Close",)),
    ("ta.rsi:4", ["ta_rsi_4"], lambda: ta.RSI(4), ("Close",)),
    ("bbands:5,2,1.5", ["bbands_5_2_1p5_upperband", "bbands_5_2_1p5_middleband",
                        "bbands_5_2_1p5_lowerband"], lambda: ta.BBANDS(5, 2.0, 1.5), ("Close",)),
    ("ADX:3", ["adx_3"], lambda: ta.ADX(3), ("High", "Low", "Close")),
    ("obv", ["obv"], lambda: ta.OBV(), ("Close", "Volume")),
    ("macd:6,3,2", ["macd_6_3_2", "macd_6_3_2_signal", "macd_6_3_2_histogram"],
     lambda: _quernel.MovingAverageConvergenceDivergence(6, 3, 2), ("Close",)),
]


def check_multi(table, rows):
    head, body = table[0], table[1:]
    assert head[:3] == ["Date", "Time", "Symbol"] and head[3] == "close"
    assert [line[:3] for line in body] == [[r["Date"], r["Time"], r["Symbol"]] for r in rows]
    for option, columns, make, fields in MULTI:
        want = per_symbol(rows, make, fields)
        got = [tuple(float(line[head.index(c)]) for c in columns) for line in body]
        for k, (g, w) in enumerate(zip(got, want)):
            assert same(g if len(g) > 1 else g[0], w), (option, k, g, w)
    want = per_symbol_returns(rows, lambda: _quernel.SharpeRatio(3, 0.0))
    column = head.index("sharpe_3_0p0")
    for line, w in zip(body, want):
        assert line[column] == "" if w is None else same(float(line[column]), w)


def multi_args():
    return [a for option, *_ in MULTI for a in ("-i", option)] + ["-i", "sharpe:3,0.0"]


@pytest.mark.parametrize("chunk", [7, 65536])
def test_compute_groups_rows_by_symbol_and_keeps_dates(tmp_path, monkeypatch, chunk):
    """The report: a multi-symbol CSV ran one symbol's history into the next (an SMA of 748 on
    a 1.07 FX price) and dropped the date column."""
    monkeypatch.setattr(compute_module, "CHUNK_ROWS", chunk)
    rows = fx_rows()
    path = tmp_path / "fx.csv"
    write_csv(path, rows)
    code, out, err = run(["compute", "--csv", str(path)] + multi_args())
    assert code == 0, err
    check_multi(read_output(out), rows)


def test_by_names_the_column_and_warmup_masks(tmp_path):
    rows = fx_rows(120)
    text = "when,pair,price\n" + "".join(f"{r['Date']},{r['Symbol']},{r['Close']!r}\n"
                                          for r in rows)
    path = tmp_path / "in.csv"
    path.write_text(text)
    code, out, err = run(["compute", "--csv", str(path), "--by", "PAIR", "-i", "sma:4",
                          "--warmup", "nan"])
    assert code == 0, err
    table = read_output(out)
    assert table[0] == ["when", "pair", "close", "sma_4"]
    seen = {}
    want = per_symbol(rows, lambda: _quernel.SimpleMovingAverage(4), ("Close",))
    for line, row, w in zip(table[1:], rows, want):
        seen[row["Symbol"]] = seen.get(row["Symbol"], 0) + 1
        assert line[3] == "nan" if seen[row["Symbol"]] < 4 else same(float(line[3]), w)


def test_parquet_in_and_out(tmp_path):
    pyarrow = pytest.importorskip("pyarrow")
    import pyarrow.parquet as pq

    rows = fx_rows(400)
    csv_path = tmp_path / "fx.csv"
    write_csv(csv_path, rows)
    columns = {k: [r[k] for r in rows] for k in rows[0]}
    parquet_path = tmp_path / "fx.parquet"
    table = pyarrow.table(columns)
    table = table.set_column(0, "Date", pyarrow.array(
        [__import__("datetime").date.fromisoformat(d) for d in columns["Date"]]))
    pq.write_table(table, parquet_path, row_group_size=97)
    want = read_output(run(["compute", "--csv", str(csv_path)] + multi_args())[1])
    # Parquet in, CSV out: the same text (the date column is a date there, written alike)
    code, out, err = run(["compute", "--input", str(parquet_path), "--progress"] + multi_args())
    assert code == 0, err
    assert read_output(out) == want
    assert "\rquernel: [" in err and "100% 400 rows" in err
    # CSV and Parquet in, Parquet out: the same values, the kept columns of their kinds
    for source in (csv_path, parquet_path):
        target = tmp_path / "out.parquet"
        code, _, err = run(["compute", "--csv", str(source), "-o", str(target), "-i", "smax:2,4"]
                           + multi_args())
        assert code == 0, err
        got = pq.read_table(target)
        assert got.column_names == want[0][:4] + ["smax_2_4"] + want[0][4:]
        assert got.column("Symbol").to_pylist() == columns["Symbol"]
        for k, name in enumerate(want[0][3:]):
            values = got.column(name).to_pylist()
            expected = [line[3 + k] for line in want[1:]]
            assert [("" if v is None else repr(v)) for v in values] == expected, name
        cross = per_symbol(rows, lambda: _quernel.SimpleMovingAverageCrossover(2, 4), ("Close",))
        assert got.column("smax_2_4").to_pylist() == [str(c)[len("Signal."):] for c in cross]
        assert str(got.schema.field("Date").type) == ("date32[day]" if source == parquet_path
                                                      else "string")


def test_catalogue_names_on_the_sample():
    """Every catalogue class that reads the bundled bars' columns, by its TA-Lib name with its
    defaults: bit for bit the class's next."""
    rows = quernel.load_sample()
    from quernel._registry import CLASSES

    from quernel import indicators

    infos = [i for i in CLASSES if i.standard and "real0" not in i.inputs]
    taken = set(indicators.KINDS) | set(indicators.ALIASES)  # _quernel's names keep theirs
    args = ["compute", "--csv", SAMPLE]
    for info in infos:
        args += ["-i", ("ta." if info.name.lower() in taken else "") + info.name.lower()]
    code, out, err = run(args)
    assert code == 0, err
    table = read_output(out)
    head = table[0]
    for info in infos:
        obj = info.cls()
        fields = ["close" if f == "real" else f for f in info.inputs]
        for k, (row, line) in enumerate(zip(rows, table[1:])):
            value = obj.next(*(getattr(row, f) for f in fields))
            prefix = ("ta_" if info.name.lower() in taken else "") + info.name.lower()
            if info.width == 1:
                assert same(float(line[head.index(prefix)]), value), (info.name, k)
            else:
                got = tuple(float(line[head.index(f"{prefix}_{o}")]) for o in info.outputs)
                assert same(got, value), (info.name, k)


@pytest.mark.parametrize("text,args,message", [
    ("date,symbol,close\nd1,,1.0\n", ["-i", "sma:2"], "in.csv:2: the symbol ('symbol') is empty"),
    ("date,close\nd1,1.0\n", ["-i", "sma:2", "--by", "ticker"],
     "in.csv:1: no column named 'ticker' to group the rows by (--by)"),
    ("d1,1.0\n", ["-i", "sma:2", "--by", "ticker"], "the file has no header row"),
    ("symbol,close\na,1.0\n", ["-i", "obv"], "in.csv: obv needs volume column"),
    ("symbol,close\na,1.0\n", ["-i", "adx:3"], "in.csv: adx_3 needs high and low columns"),
    ("symbol,close,sma_2\na,1.0,3\n", ["-i", "sma:2"],
     "more than one column named 'sma_2'"),
    ("close\n1.0\n", ["-i", "correl"], "CORREL reads two series"),
    ("close\n1.0\n", ["-i", "bbands:20,2,2,0,1"], "BBANDS takes at most 4 parameters"),
    ("close\n1.0\n", ["-i", "ta.rsi:1"], "'ta.rsi:1': RSI(): timeperiod must be between 2"),
    ("close\n1.0\n", ["-i", "bbands:20,two"], "nbdevup must be a number, not 'two'"),
])
def test_multi_symbol_errors(tmp_path, text, args, message):
    path = tmp_path / "in.csv"
    path.write_text(text)
    code, out, err = run(["compute", "--csv", str(path)] + args)
    assert code == 2, err
    assert message in err and err.startswith("quernel compute: error: ") and err.count("\n") == 1


def test_parquet_errors(tmp_path, monkeypatch):
    pyarrow = pytest.importorskip("pyarrow")
    import pyarrow.parquet as pq

    path = tmp_path / "in.parquet"
    pq.write_table(pyarrow.table({"symbol": ["a", None], "close": [1.0, 2.0]}), path)
    assert "in.parquet: row 2: the symbol ('symbol') is null" in run(
        ["compute", "--csv", str(path), "-i", "sma:2"])[2]
    pq.write_table(pyarrow.table({"close": ["1.0"]}), path)
    assert "column 'close' holds string, not numbers" in run(
        ["compute", "--csv", str(path), "-i", "sma:2"])[2]
    path.write_bytes(b"not parquet")
    code, _, err = run(["compute", "--csv", str(path), "-i", "sma:2"])
    assert code == 2 and "in.parquet: not a readable Parquet file" in err
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    code, _, err = run(["compute", "--csv", str(path), "-i", "sma:2"])
    assert code == 2 and "reading Parquet files needs pyarrow" in err
