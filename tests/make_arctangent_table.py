"""Prints the constants of src/ta/statistics/arctangent.hpp (the arctangent in degrees of
LINEARREG_ANGLE) from 60-digit decimal arithmetic: 180/pi as hi + lo (and hi split in two
halves of 26 bits), the series' terms in degrees, and the table of the reduction, one row per piece of the range. Each hi is the double
nearest to the exact value, each lo the double nearest to the rest.

    python3 tests/make_arctangent_table.py

The pieces: 0 is [0, 2**-5) (no reduction); 1 + 8 * (e + 5) + i, for e = -5 .. 4 and i = 0 .. 7,
is [2**e * (1 + i / 8), 2**e * (1 + (i + 1) / 8)), reduced about its midpoint c; 81 is
[2**5, inf] (atan(t) = 90 - atan(1 / t)).
"""

from decimal import Decimal, getcontext

from decimal_atan import atan, pi

getcontext().prec = 60


def hi_lo(value):
    hi = float(value)
    return hi, float(value - Decimal(hi))


def main():
    degrees = 180 / pi()
    hi, lo = hi_lo(degrees)
    print(f"inline constexpr double kDegreesHi = {hi!r};")
    print(f"inline constexpr double kDegreesLo = {lo!r};")
    scaled = 134217729.0 * hi  # Veltkamp's split of hi: head + tail, 26 bits each
    head = scaled - (scaled - hi)
    print(f"inline constexpr double kDegreesHead = {head!r};")
    print(f"inline constexpr double kDegreesTail = {hi - head!r};")
    terms = ", ".join(repr(float(degrees * (-1) ** (k + 1) / (2 * k + 3))) for k in range(5))
    print(f"inline constexpr double kSeries[5] = {{{terms}}};")
    print("inline constexpr Piece kPiece[82] = {")
    print("    {1.0, 0.0, 0.0, 0.0, 1.0},")
    for k in range(80):
        e, i = -5 + k // 8, k % 8
        c = 2.0**e * (1 + (2 * i + 1) / 16)
        hi, lo = hi_lo(atan(Decimal(c)) * degrees)
        print(f"    {{1.0, {c!r}, {hi!r}, {lo!r}, 0.0}},")
    print("    {0.0, 1.0, 90.0, 0.0, 0.0},")
    print("};")


if __name__ == "__main__":
    main()
