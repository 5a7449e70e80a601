// The arctangent in degrees, from + - * / only, in a fixed order (the same bits on every
// host: no library atan). Used by LINEARREG_ANGLE.
//
// For t = |x|: if t > 1, t is replaced by v = 1 / t and atan(t) = 90 - atan(v) (degrees).
// v (or t) in [0, 1] is reduced about the nearest c_j = tan(j * 180 / 16 degrees), j = 0..4,
// the nearest one chosen by comparing with tan((2j + 1) * 180 / 32 degrees):
//
//   u = (t - c_j) / (1 + t * c_j),  |u| <= tan(5.625 degrees) ~ 0.0985 (u = t for j = 0)
//   atan(t) = atan(c_j) + atan(u)
//
// atan(u) = u + u * (z * P(z)), z = u * u, with P the first eight terms of the Taylor series
// (-1/3 + z/5 - z^2/7 + ... + z^7/17, Horner's scheme; the next term is below 1e-19 of u).
// It is turned into degrees exactly: (p, e) = 57.29577951308232 * u exactly, plus the
// rounding of 180/pi and the polynomial's part:
//
//   small = e + (K_lo * u + K_hi * (u * (z * P)))       (K = 180/pi = K_hi + K_lo)
//   (s, es) = base_hi +- p exactly  (base = atan(c_j) in degrees, or 90 minus it for t > 1,
//                                    both as hi + lo, each hi the nearest double)
//   result = s + ((es + base_lo) +- small)
//
// and the sign of x is put back. The error is about one unit in the last place over the
// whole range (tests/test_statistics.py measures it against 50-digit arithmetic). NaN gives
// NaN, +-inf gives +-90.
#pragma once

#include <cmath>

#include "ta/statistics/exact_sums.hpp"

namespace quernel::ta {

namespace arctangent {

// tan(j * pi / 16), j = 0..4, as doubles.
inline constexpr double kCenter[5] = {0.0, 0.198912367379658, 0.41421356237309503,
                                      0.6681786379192989, 1.0};
// tan((2j + 1) * pi / 32), j = 0..3: the midpoints between the centres.
inline constexpr double kBound[4] = {0.09849140335716425, 0.3033466836073424, 0.5345111359507917,
                                     0.8206787908286604};
// atan(kCenter[j]) in degrees (of the double kCenter[j]), as hi + lo.
inline constexpr double kNearHi[5] = {0.0, 11.25, 22.5, 33.75, 45.0};
inline constexpr double kNearLo[5] = {0.0, -4.6251449742557324e-17, -7.017560055664394e-16,
                                      -1.6257238287222556e-15, 0.0};
// 90 - atan(kCenter[j]) in degrees, as hi + lo.
inline constexpr double kFarHi[5] = {90.0, 78.75, 67.5, 56.25, 45.0};
inline constexpr double kFarLo[5] = {0.0, 4.6251449742557324e-17, 7.017560055664394e-16,
                                     1.6257238287222556e-15, 0.0};
// 180 / pi as hi + lo.
inline constexpr double kDegreesHi = 57.29577951308232;
inline constexpr double kDegreesLo = -1.9878495670576283e-15;

}  // namespace arctangent

inline double atan_degrees(double x) noexcept {
  using namespace arctangent;
  if (x != x)
    return x;
  double t = std::fabs(x);
  const bool far = t > 1.0;
  if (far)
    t = 1.0 / t;
  const int j = t <= kBound[0]   ? 0
                : t <= kBound[1] ? 1
                : t <= kBound[2] ? 2
                : t <= kBound[3] ? 3
                                 : 4;
  const double u = j == 0 ? t : (t - kCenter[j]) / (1.0 + t * kCenter[j]);
  const double z = u * u;
  double poly = 1.0 / 17.0;
  poly = poly * z + -1.0 / 15.0;
  poly = poly * z + 1.0 / 13.0;
  poly = poly * z + -1.0 / 11.0;
  poly = poly * z + 1.0 / 9.0;
  poly = poly * z + -1.0 / 7.0;
  poly = poly * z + 1.0 / 5.0;
  poly = poly * z + -1.0 / 3.0;
  double p, e;
  two_product(kDegreesHi, u, p, e);
  const double small = e + (kDegreesLo * u + kDegreesHi * (u * (z * poly)));
  double s, es, result;
  if (far) {
    two_sum(kFarHi[j], -p, s, es);
    result = s + ((es + kFarLo[j]) - small);
  } else {
    two_sum(kNearHi[j], p, s, es);
    result = s + ((es + kNearLo[j]) + small);
  }
  return std::signbit(x) ? -result : result;
}

}  // namespace quernel::ta
