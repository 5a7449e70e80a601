"""Writes the seed corpus of the snapshot fuzzer (fuzz/snapshot_fuzzer.cpp): valid snapshots of
every class with a state (the registry's: _quernel's and the standard catalogue's), fresh and
after a few inputs; states at the edges of what the loader accepts (extremes that are NaN, tied
or left by a reset; rings just full); and every kind of bytes it refuses, from
tests/snapshot_bytes.py, which differ from valid ones in one field or rule."""

import math
import os
import sys

import quernel as q
from quernel._registry import CLASSES

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from snapshot_bytes import HOSTILE  # noqa: E402

# Small parameters for _quernel's classes; the catalogue's are made with their defaults.
CORE = {
    "AverageTrueRange": (3,), "ExponentialMovingAverage": (4,), "Maximum": (3,),
    "Minimum": (3,), "MovingAverageConvergenceDivergence": (5, 2, 3), "RateOfChange": (3,),
    "RelativeStrengthIndex": (3,), "SharpeRatio": (3, 0.01), "SimpleMovingAverage": (3,),
    "StandardDeviation": (3,), "TrueRange": (), "ExponentialMovingAverageCrossover": (2, 4),
    "SimpleMovingAverageCrossover": (2, 4),
}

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
    for info in CLASSES:
        for n in (0, 1, 2, 3, 4, 5, 40):
            obj = info.cls(*CORE[info.name]) if not info.standard else info.cls()
            q.feed(obj, *([1.0 + 0.5 * i + k for i in range(n)] for k in range(len(info.inputs))))
            write(directory, f"seed-{info.name}-{n}", q.snapshot(obj))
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
