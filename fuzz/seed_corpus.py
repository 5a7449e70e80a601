"""Writes the seed corpus of the snapshot fuzzer (fuzz/snapshot_fuzzer.cpp): valid snapshots of
every class, fresh and after a few inputs; states at the edges of what the loader accepts
(extremes that are NaN, tied or left by a reset; rings just full); and every kind of bytes it
refuses, from tests/snapshot_bytes.py, which differ from valid ones in one field or rule."""

import math
import os
import sys

import quernel as q

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from snapshot_bytes import HOSTILE  # noqa: E402

FACTORIES = [
    lambda: q.AverageTrueRange(3), lambda: q.ExponentialMovingAverage(4), lambda: q.Maximum(3),
    lambda: q.Minimum(3), lambda: q.MovingAverageConvergenceDivergence(5, 2, 3),
    lambda: q.RateOfChange(3), lambda: q.RelativeStrengthIndex(3), lambda: q.SharpeRatio(3, 0.01),
    lambda: q.SimpleMovingAverage(3), lambda: q.StandardDeviation(3), lambda: q.TrueRange(),
    lambda: q.ExponentialMovingAverageCrossover(2, 4), lambda: q.SimpleMovingAverageCrossover(2, 4),
]

NAN, INF = math.nan, math.inf
# Inputs that leave an extreme at the edges of the loader's rules: NaN in slot 0, equal values
# (zeros of both signs among them), a reset that keeps both indices, infinities.
EXTREME_STREAMS = [
    [NAN, 5.0, 3.0],
    [5.0, 1.0, 4.0, 1.0],
    [0.0, -0.0, 5.0],
    [5.0, 1.0, None, NAN],
    [2.0, None, NAN, INF, -INF],
    [1.0, 1.0, 1.0, 1.0, 1.0],
]


def write(directory: str, name: str, data: bytes) -> None:
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


def main(directory: str) -> None:
    os.makedirs(directory, exist_ok=True)
    for number, make in enumerate(FACTORIES):
        for n in (0, 1, 2, 3, 4, 5):
            obj = make()
            if isinstance(obj, (q.TrueRange, q.AverageTrueRange)):
                q.feed(obj, [1.0 + i for i in range(n)], [0.5] * n, [0.7 + i for i in range(n)])
            else:
                q.feed(obj, [1.0 + 0.5 * i for i in range(n)])
            write(directory, f"seed-{number}-{n}", q.snapshot(obj))
    for number, stream in enumerate(EXTREME_STREAMS):
        for cls in (q.Minimum, q.Maximum):
            obj = cls(3)
            for x in stream:
                obj.reset() if x is None else obj.next(x)
            write(directory, f"seed-extreme-{cls.__name__}-{number}", q.snapshot(obj))
    for number, (data, _) in enumerate(HOSTILE):
        write(directory, f"seed-refused-{number}", data)


if __name__ == "__main__":
    main(sys.argv[1])
