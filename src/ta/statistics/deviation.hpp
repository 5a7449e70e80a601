// The population variance of a window from its deviations (ta/statistics/deviations.hpp):
// the state of VAR and STDDEV, and the bands' width in BBANDS.
//
//   n = period;  D = central(n, s2, s1, s1) = n * s2 - s1 * s1  (double-double, rounded once)
//   variance = D / (n * n), 0.0 if D is negative
//
// A window of equal inputs gives 0.0 exactly; a window holding a NaN or an infinity gives NaN;
// NaN until the ring is full.
#pragma once

#include <cmath>

#include "ta/core/numbers.hpp"
#include "ta/statistics/deviations.hpp"

namespace quernel::ta {

class WindowVariance {
 public:
  explicit WindowVariance(Word period) : sums_(period) {}

  Word period() const noexcept { return sums_.period(); }

  void update(double x) noexcept { sums_.update(x); }

  // The variance of the window as it is.
  double value() const noexcept {
    if (!sums_.full() || sums_.poisoned()) [[unlikely]]
      return kNaN;
    if (sums_.flat())
      return 0.0;
    const double n = static_cast<double>(sums_.period());
    const double variance = central(n, sums_.s2(), sums_.s1(), sums_.s1()) / (n * n);
    return variance < 0.0 ? 0.0 : variance;
  }

  void reset() noexcept { sums_.reset(); }

  template <class F>
  void fields(F& f) {
    sums_.fields(f);
  }

 private:
  Deviations<true, false> sums_;
};

// VAR's and STDDEV's state: the variance, or its square root times `nbdev`.
template <bool Root>
class DeviationState {
 public:
  DeviationState(Word period, double nbdev) : variance_(period), nbdev_(nbdev) {}

  Word period() const noexcept { return variance_.period(); }
  double nbdev() const noexcept { return nbdev_; }
  Word lookback() const noexcept { return variance_.period() - 1; }

  double update(double x) noexcept {
    variance_.update(x);
    const double variance = variance_.value();
    if constexpr (Root)
      return std::sqrt(variance) * nbdev_;
    else
      return variance;
  }

  void reset() noexcept { variance_.reset(); }

  template <class F>
  void fields(F& f) {
    variance_.fields(f);
  }

 private:
  WindowVariance variance_;
  double nbdev_;
};

}  // namespace quernel::ta
