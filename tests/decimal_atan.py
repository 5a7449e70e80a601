"""The arctangent and pi in decimal arithmetic, to the current context's precision: the
reference of LINEARREG_ANGLE's accuracy test and the source of its table's constants."""

from decimal import Decimal, getcontext


def atan(x):
    """atan(x) for a Decimal x, in radians: halve the angle until it is small, then the series
    (up to the terms below 10**-(precision + 5) of x)."""
    if x < 0:
        return -atan(-x)
    if x > 1:
        return pi() / 2 - atan(1 / x)
    halvings = 0
    while x > Decimal("0.01"):
        x = x / (1 + (1 + x * x).sqrt())
        halvings += 1
    total, power, k, x2 = x, x, 1, x * x
    small = x * Decimal(10) ** -(getcontext().prec + 5)
    while True:
        power *= x2
        k += 2
        term = power / k
        if term <= small:
            break
        total += -term if k % 4 == 3 else term
    return total * 2**halvings


_PI = {}


def pi():
    """pi to the context's precision (Machin's formula), computed once per precision."""
    precision = getcontext().prec
    if precision not in _PI:
        _PI[precision] = 16 * atan(Decimal(1) / 5) - 4 * atan(Decimal(1) / 239)
    return _PI[precision]
