"""quernel.dask on a LocalCluster of two worker processes: bit for bit one process's Panel, with
a worker killed mid-run."""

import os
import signal

import pytest

pytest.importorskip("pandas")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

import dask  # noqa: E402
import numpy  # noqa: E402
import pandas  # noqa: E402

import quernel.dask as qd  # noqa: E402
from cluster_cases import assert_same, indicators, next_loop, one_process, rows  # noqa: E402
from conftest import python_env  # noqa: E402
from quernel.panel import Panel  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def client():
    # The workers are new processes: they find quernel, and this module for the plugin below,
    # where this process does.
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join([python_env()["PYTHONPATH"], HERE])
    try:
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           dashboard_address=None, host="127.0.0.1")
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved
    with cluster, distributed.Client(cluster) as client:
        yield client


def frames(data, cuts, symbols=lambda s: s, volume="float64"):
    """The rows as pandas partitions cut at the given rows (equal cuts make an empty one)."""
    table = pandas.DataFrame({**data, "symbol": symbols(data["symbol"])}).set_index("t")
    table["volume"] = table["volume"].astype(volume)
    bounds = [0, *cuts, len(table)]
    return [table.iloc[a:b] for a, b in zip(bounds, bounds[1:])]


def from_frames(parts):
    divisions = [int(p.index[0]) for p in parts if len(p)] + [int(parts[-1].index[-1])]
    if any(not len(p) for p in parts):
        divisions = [None] * (len(parts) + 1)
    return dd.from_delayed([dask.delayed(p) for p in parts], meta=parts[0].iloc[:0],
                           divisions=divisions, verify_meta=False)


def results(frame, columns):
    return {c: frame[c].tolist() for c in columns}


DATA = rows("dask", 3000)
CUTS = [400, 1100, 1100, 1900, 2500]  # six partitions, one of them empty


@pytest.mark.parametrize("symbols, volume, shards", [
    (list, "float64", None),
    (lambda s: pandas.Series(s, dtype="category"), "Float64", 3),  # volume: pandas' own floats
    (lambda s: [int(x[1:]) for x in s], "float64", 1),
], ids=["strings", "categorical", "integers"])
def test_matches_one_process(client, symbols, volume, shards):
    specs = indicators()
    data = {**DATA, "symbol": list(symbols(DATA["symbol"]))}
    want, _ = one_process(specs, data)
    ddf = from_frames(frames(data, CUTS, volume=volume))
    out = qd.compute(ddf, specs, by="symbol", keep=["close"], shards=shards)
    assert out.npartitions == ddf.npartitions and out.divisions == ddf.divisions
    got = out.compute()
    assert list(got.columns) == ["close", *want]
    assert got.index.tolist() == DATA["t"] and got["close"].equals(pandas.Series(
        DATA["close"], index=got.index, name="close"))
    assert_same(results(got, want), want)
    assert got["cross"].dtype == numpy.uint8


def test_one_process_is_a_loop_of_next():
    data = rows("dask", 800)
    assert_same(one_process(indicators(), data)[0], next_loop(indicators(), data))


class KillOnce(distributed.WorkerPlugin):
    """Kills the worker it runs in as soon as that worker has finished a shard's task of the
    given partition; only once, however many workers and restarts there are."""

    def __init__(self, marker, partition):
        self.marker, self.partition = marker, partition

    def transition(self, key, start, finish, **kwargs):
        if (finish == "memory" and isinstance(key, tuple) and str(key[0]).endswith("-step")
                and key[1] == self.partition):
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            except FileExistsError:
                return
            os.kill(os.getpid(), signal.SIGKILL)


# Dask warns when one compute mixes a Delayed (the panel) with a DataFrame; the work is shared.
@pytest.mark.filterwarnings("ignore:Computing mixed collections")
def test_a_worker_killed_mid_run(client, tmp_path):
    specs = indicators()
    want, panel = one_process(specs, DATA)
    ddf = from_frames(frames(DATA, [500, 1000, 1500, 2000, 2500]))
    marker = str(tmp_path / "killed")
    client.register_plugin(KillOnce(marker, 2), name="kill-once")
    try:
        out, final = qd.compute(ddf, specs, shards=4, panel=True)
        got, final = dask.compute(out, final)
    finally:
        client.unregister_worker_plugin("kill-once")
        client.wait_for_workers(2, timeout=60)
    assert os.path.exists(marker), "no worker was killed"
    assert_same(results(got, want), want)
    assert sorted(final.symbols) == sorted(panel.symbols)
    assert all(final.snapshot_symbol(s) == panel.snapshot_symbol(s) for s in panel)


def test_carries_on_from_a_panel(client):
    """History in two runs: the second starts from the first's last states, and asks for the
    warm-up masked."""
    specs = indicators()
    want, _ = one_process(specs, DATA, warmup="nan")
    half = 1700
    first = {c: v[:half] for c, v in DATA.items()}
    second = {c: v[half:] for c, v in DATA.items()}
    _, between = qd.compute(from_frames(frames(first, [600])), specs, shards=2, panel=True,
                            warmup="nan")
    between = between.compute()
    assert isinstance(between, Panel)
    got = qd.compute(from_frames(frames(second, [300, 900])), between).compute()
    assert_same(results(got, want), {c: v[half:] for c, v in want.items()})


@pytest.mark.parametrize("call, error, text", [
    (lambda ddf: qd.compute(ddf, indicators(), by="ticker"), ValueError, "no column 'ticker'"),
    (lambda ddf: qd.compute(ddf.drop(columns=["volume", "open"]), indicators()), ValueError,
     "no columns 'open', 'volume'"),
    (lambda ddf: qd.compute(ddf, indicators(), keep=["sma"]), ValueError, "no column 'sma'"),
    (lambda ddf: qd.compute(ddf, indicators(), shards=0), ValueError, "shards must be"),
    (lambda ddf: qd.compute(ddf, {}), TypeError, "non-empty mapping"),
])
def test_refuses_before_running(call, error, text):
    with pytest.raises(error, match=text):
        call(from_frames(frames(DATA, [1000])))


def test_a_null_symbol_names_its_row():
    data = {c: v[:50] for c, v in DATA.items()}
    data["symbol"] = [None if r == 37 else s for r, s in enumerate(data["symbol"])]
    out = qd.compute(from_frames(frames(data, [30])), indicators(), shards=2)
    with pytest.raises(ValueError, match="null at row 7 of a partition"):
        out.compute(scheduler="sync")
