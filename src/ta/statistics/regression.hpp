// The least-squares line through the last `timeperiod` inputs, the state of LINEARREG,
// LINEARREG_SLOPE, LINEARREG_INTERCEPT, LINEARREG_ANGLE and TSF. The inputs stand at
// positions 0 (the oldest) to n - 1 (the newest), n = timeperiod, as in TA-Lib.
//
// From the exact sums of the deviations (ta/statistics/grid_sums.hpp: s1 = sum of k,
// w = sum of position * k, k the deviation from the anchor in units of q = 2**e), with
// h = (n - 1) / 2, the mean position:
//
//   c     = 2 * w - (n - 1) * s1, exactly (twice the sum of (position - h) * k)
//   slope = (c * q) / (n * (n * n - 1) / 6)   (c rounded once; the divisor is exact:
//                                              n <= 100000)
//   mean  = (s1 * q) / n                       (s1 rounded once: the mean deviation)
//   LINEARREG           = anchor + (mean + slope * h)          the line at position n - 1
//   TSF                 = anchor + (mean + slope * (h + 1))    the line at position n
//   LINEARREG_INTERCEPT = anchor + (mean - slope * h)          the line at position 0
//   LINEARREG_SLOPE     = slope
//   LINEARREG_ANGLE     = atan(slope) in degrees (ta/statistics/arctangent.hpp)
//
// A window of equal inputs gives slope 0 and angle 0 exactly, and the input itself for the
// three points of the line. A window holding a NaN or an infinity gives NaN; NaN until the
// ring is full.
#pragma once

#include <array>

#include "ta/core/numbers.hpp"
#include "ta/statistics/arctangent.hpp"
#include "ta/statistics/grid_sums.hpp"

namespace quernel::ta {

enum class LineOutput { value, slope, intercept, angle, forecast };

template <LineOutput Output>
class RegressionState {
 public:
  explicit RegressionState(Word period)
      : sums_(period),
        n_(static_cast<double>(period)),
        h_(static_cast<double>(period - 1) / 2.0),
        divisor_(n_ * (n_ * n_ - 1.0) / 6.0) {}

  Word period() const noexcept { return sums_.period(); }
  Word lookback() const noexcept { return sums_.period() - 1; }

  double update(double x) noexcept {
    sums_.update(x);
    if (!sums_.full() || sums_.poisoned()) [[unlikely]]
      return kNaN;
    return line(sums_.s1(), sums_.w(), sums_.flat(), x);
  }

  // The batch form: the window's common path a run at a time (GridSums::run), the
  // other inputs (the window filling or holding a NaN, a rebuild due) by update.
  void update_many(const std::array<const double*, 1>& x, double* out, Word count) noexcept {
    const double* in = x[0];
    sums_.run(
        in, count,
        [&](Word i, const GridSums<true>::Step& step) {
          out[i] = line(step.s1, step.w, step.flat, in[i]);
        },
        [&](Word i) { out[i] = update(in[i]); });
  }

  void reset() noexcept { sums_.reset(); }

  template <class F>
  void fields(F& f) {
    sums_.fields(f);
  }

 private:
  // The result for a full window of numbers with these sums, x its newest input.
  QUERNEL_TA_INLINE double line(const Int128& s1, const Int128& w, bool flat,
                                double x) const noexcept {
    if (flat) {
      if constexpr (Output == LineOutput::slope || Output == LineOutput::angle)
        return 0.0;
      else
        return x;
    }
    const Int128 c = (w + w) - s1.times(static_cast<std::uint64_t>(sums_.period() - 1));
    // (c * q) / divisor, and below (s1 * q) / n; where the grid allows, as the same quotients
    // c / (divisor * 2**-e) and s1 / (n * 2**-e), one step shorter.
    const bool plain = sums_.plain();
    const double r = sums_.inverse_unit();
    const double q = sums_.unit();
    const double slope = plain ? c.to_double() / (divisor_ * r) : (c.to_double() * q) / divisor_;
    if constexpr (Output == LineOutput::slope) {
      return slope;
    } else if constexpr (Output == LineOutput::angle) {
      return atan_degrees(slope);
    } else {
      const double mean = plain ? s1.to_double() / (n_ * r) : (s1.to_double() * q) / n_;
      if constexpr (Output == LineOutput::value)
        return sums_.anchor() + (mean + slope * h_);
      else if constexpr (Output == LineOutput::forecast)
        return sums_.anchor() + (mean + slope * (h_ + 1.0));
      else
        return sums_.anchor() + (mean - slope * h_);
    }
  }

  GridSums<true> sums_;
  double n_;        // timeperiod
  double h_;        // (timeperiod - 1) / 2, the mean position
  double divisor_;  // twice the sum of the squared distances of the positions from h
};

// The description that the five classes share, but for their names.
template <LineOutput Output>
struct RegressionDescription {
  static constexpr std::array parameters{timeperiod(14, 2)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = RegressionState<Output>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
