// The true-range state: the first bar gives high - low (no absolute value); every later bar
// gives the largest of high - low, |high - previous close| and |low - previous close|, picked
// by fmax in that order. TrueRange is this state alone; AverageTrueRange holds one.
#pragma once

#include <cmath>

#include "bar.hpp"
#include "lanes.hpp"

namespace quernel {

class TrueRangeState {
 public:
  // y when x is NaN or below y, x otherwise: a NaN operand is passed over when the other is a
  // number, two NaNs give NaN, and the first operand wins a tie. Which operand wins depends on
  // the data from bar to bar, so the choice is made with masks, without a branch.
  static double fmax(double x, double y) noexcept { return lanes::greater_passing_nan(x, y); }

  double update(const BarPrices& bar) noexcept {
    double result;
    if (!has_prev_close_) {
      result = bar.high - bar.low;
    } else {
      const double a = bar.high - bar.low;
      const double b = std::fabs(bar.high - prev_close_);
      const double c = std::fabs(bar.low - prev_close_);
      result = fmax(fmax(a, b), c);
    }
    has_prev_close_ = true;
    prev_close_ = bar.close;
    return result;
  }

  // `count` updates from separate series, out[i] = update(bar i) bit for bit, for a batch:
  // after the first, every bar is measured against the close before it in the batch, so the
  // bars are independent and go two at a time.
  void update_many(const double* high, const double* low, const double* close, double* out,
                   std::size_t count) noexcept {
    if (count == 0)
      return;
    out[0] = update(BarPrices{0.0, high[0], low[0], close[0], 0});
    const lanes::Mask magnitude = ~lanes::bits(lanes::both(-0.0));  // all but the sign bit
    std::size_t i = 1;
    for (; count - i >= 2; i += 2) {
      const lanes::Pair h = lanes::load(high + i);
      const lanes::Pair l = lanes::load(low + i);
      const lanes::Pair c = lanes::load(close + i - 1);
      const lanes::Pair a = h - l;
      const lanes::Pair b = lanes::keep(magnitude, h - c);
      const lanes::Pair d = lanes::keep(magnitude, l - c);
      lanes::store(out + i, lanes::greater_passing_nan(lanes::greater_passing_nan(a, b), d));
    }
    for (; i < count; ++i) {
      const double a = high[i] - low[i];
      const double b = std::fabs(high[i] - close[i - 1]);
      const double d = std::fabs(low[i] - close[i - 1]);
      out[i] = fmax(fmax(a, b), d);
    }
    prev_close_ = close[count - 1];
  }

  void reset() noexcept {
    has_prev_close_ = false;
    prev_close_ = 0.0;
  }

 private:
  friend struct StateAccess;  // snapshots: every field, see native/state_access.hpp
  double prev_close_ = 0.0;   // the close of the last bar; meaningful when has_prev_close_
  bool has_prev_close_ = false;
};

}  // namespace quernel
