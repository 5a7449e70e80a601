// TA-Lib's tolerance for a difference that stands for zero: the oscillators whose result is a
// ratio give a fixed value (0.0) when its divisor vanishes, and TA-Lib takes a divisor (or a
// change) as vanished when it is at most 1e-14 times the size of the numbers it comes from.
// Rounding leaves such residues where the exact value is 0 (the highest and the lowest of a
// window of equal RSI values, computed in different orders, differ in the last bit), and
// TA-Lib treats them as zero; so do these classes (STOCH, STOCHF, STOCHRSI, WILLR, CCI, MFI).
//
//   negligible(difference, scale)  =  |difference| <= 1e-14 * scale
//
// The tolerance is relative: it does not depend on the unit of the prices. Measured on TA-Lib's
// outputs, where the boundary lies between 1.9999e-14 and 2.0001e-14 times a price for a
// difference of two prices (the scale being the sum of their magnitudes), and between 1.00e-14
// and 1.02e-14 times the mean for CCI's deviations (the scale being the mean's magnitude).
//
// With an infinite scale every number is negligible (inf <= inf), and a NaN never is: a NaN
// goes on into the ratio and its result.
#pragma once

#include <cmath>

namespace quernel::ta {

inline constexpr double kNegligible = 1e-14;

inline bool negligible(double difference, double scale) noexcept {
  return std::fabs(difference) <= kNegligible * scale;
}

// Whether a - b stands for zero beside a and b: |a - b| <= 1e-14 * (|a| + |b|).
inline bool negligible_difference(double a, double b) noexcept {
  return negligible(a - b, std::fabs(a) + std::fabs(b));
}

}  // namespace quernel::ta
