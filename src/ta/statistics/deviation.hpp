// The population variance of a window from its exact sums (ta/statistics/grid_sums.hpp):
// the state of VAR and STDDEV, and the bands' width in BBANDS.
//
//   n = period;  D = n * s2 - s1 * s1, exactly (192-bit integers), rounded once to a double
//   variance = ((D * q) * q) / (n * n)          (q = 2**e, the grid's unit; computed as
//                                                D / ((n * n) * 2**-2e), the same quotient
//                                                rounded once, where that scaling is exact)
//
// A window of equal inputs gives 0.0 exactly; a window holding a NaN or an infinity gives NaN;
// NaN until the ring is full.
#pragma once

#include <array>
#include <cmath>

#include "ta/core/numbers.hpp"
#include "ta/statistics/grid_sums.hpp"

namespace quernel::ta {

class WindowVariance {
 public:
  explicit WindowVariance(Word period) : sums_(period) {}

  Word period() const noexcept { return sums_.period(); }

  QUERNEL_TA_INLINE void update(double x) noexcept { sums_.update(x); }

  // The variance of the window as it is.
  double value() const noexcept {
    if (!sums_.full() || sums_.poisoned()) [[unlikely]]
      return kNaN;
    return variance(sums_.spread(), sums_.flat());
  }

  // A batch (GridSums::run): emit(i, value()) after each input of the common path, single(i)
  // for each other one (the owner's update).
  template <class Emit, class Single>
  QUERNEL_TA_INLINE void run(const double* x, Word count, Emit&& emit, Single&& single) noexcept {
    sums_.run(
        x, count,
        [&](Word i, const GridSums<false>::Step& step) {
          emit(i, variance(step.spread, step.flat));
        },
        single);
  }

  void reset() noexcept { sums_.reset(); }

  template <class F>
  void fields(F& f) {
    sums_.fields(f);
  }

 private:
  QUERNEL_TA_INLINE double variance(double spread, bool flat) const noexcept {
    if (flat)
      return 0.0;
    const double n = static_cast<double>(sums_.period());
    if (sums_.plain()) [[likely]] {  // the same quotient, one step shorter
      const double r = sums_.inverse_unit();
      return spread / ((n * n) * (r * r));
    }
    const double q = sums_.unit();
    return ((spread * q) * q) / (n * n);
  }

  GridSums<false> sums_;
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
    return result(variance_.value());
  }

  // The batch form: the window's common path a run at a time, the other inputs (the window
  // filling or holding a NaN, a rebuild due) by update.
  void update_many(const std::array<const double*, 1>& x, double* out, Word count) noexcept {
    variance_.run(
        x[0], count, [&](Word i, double variance) { out[i] = result(variance); },
        [&](Word i) { out[i] = update(x[0][i]); });
  }

  void reset() noexcept { variance_.reset(); }

  template <class F>
  void fields(F& f) {
    variance_.fields(f);
  }

 private:
  QUERNEL_TA_INLINE double result(double variance) const noexcept {
    if constexpr (Root)
      return std::sqrt(variance) * nbdev_;
    else
      return variance;
  }

  WindowVariance variance_;
  double nbdev_;
};

}  // namespace quernel::ta
