"""Writes valid snapshots of every class with a state (the registry's), fresh and after a few
inputs, as a fuzzing corpus."""

import os
import sys

import quernel as q
from quernel._registry import CLASSES

# Small parameters for _quernel's classes; the catalogue's are made with their defaults.
CORE = {
    "AverageTrueRange": (3,), "ExponentialMovingAverage": (4,), "Maximum": (3,),
    "Minimum": (3,), "MovingAverageConvergenceDivergence": (5, 2, 3), "RateOfChange": (3,),
    "RelativeStrengthIndex": (3,), "SharpeRatio": (3, 0.01), "SimpleMovingAverage": (3,),
    "StandardDeviation": (3,), "TrueRange": (), "ExponentialMovingAverageCrossover": (2, 4),
    "SimpleMovingAverageCrossover": (2, 4),
}


def main(directory: str) -> None:
    os.makedirs(directory, exist_ok=True)
    for info in CLASSES:
        for n in (0, 1, 2, 5, 40):
            obj = info.cls(*CORE[info.name]) if not info.standard else info.cls()
            q.feed(obj, *([1.0 + 0.5 * i + k for i in range(n)] for k in range(len(info.inputs))))
            with open(os.path.join(directory, f"seed-{info.name}-{n}"), "wb") as out:
                out.write(q.snapshot(obj))


if __name__ == "__main__":
    main(sys.argv[1])
