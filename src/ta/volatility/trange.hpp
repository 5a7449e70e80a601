// TRANGE: the true range of a bar, the greatest of its own range and its distances from the
// previous close:
//
//   range = high - low
//   up    = |high - previous close|
//   down  = |low - previous close|
//   result = the greatest of range, up and down, in that order (a NaN among them gives NaN)
//
// The first bar has no previous close: its result is NaN (lookback 1), as TA-Lib's.
#pragma once

#include <array>
#include <cmath>

#include "lanes.hpp"
#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

// The greater of a and b, and NaN if either is NaN. Which one wins changes from bar to bar,
// so it is chosen with masks rather than a branch (lanes.hpp).
inline double greater(double a, double b) noexcept {
  return lanes::greater_or_nan(a, b);
}

// The greater of a and b for numbers (b on a tie): what `greater` gives when neither is NaN,
// written as the one comparison that compilers turn into a branch-free maximum.
inline double greater_number(double a, double b) noexcept {
  return a > b ? a : b;
}

// The true range of one bar against the previous close.
QUERNEL_TA_INLINE double true_range(double high, double low, double previous_close) noexcept {
  const double range = high - low;
  const double up = std::fabs(high - previous_close);
  const double down = std::fabs(low - previous_close);
  // Without a NaN among the three, `greater` is the plain maximum: the candidates' order decides
  // nothing but which of two equal values is kept, and equal values have the same bits except
  // for the signs of zeros, which both forms keep alike. The sum is NaN whenever one of them is
  // (and for -inf with +inf, where the exact form gives the same answer): the rare slow path.
  if (std::isnan(range + up + down)) [[unlikely]]
    return greater(greater(range, up), down);
  return greater_number(greater_number(range, up), down);
}

// The same for two bars side by side (lanewise, the same roundings).
inline lanes::Pair true_range(lanes::Pair high, lanes::Pair low,
                              lanes::Pair previous_close) noexcept {
  const lanes::Mask magnitude = ~lanes::bits(lanes::both(-0.0));  // all but the sign bit
  const lanes::Pair range = high - low;
  const lanes::Pair up = lanes::keep(magnitude, high - previous_close);  // |.|: the sign bit off
  const lanes::Pair down = lanes::keep(magnitude, low - previous_close);
  return lanes::greater_or_nan(lanes::greater_or_nan(range, up), down);
}

class TrangeState {
 public:
  Word lookback() const noexcept { return 1; }

  // `count` updates, out[i] = update(high[i], low[i], close[i]) bit for bit, for a batch: every
  // bar after the first of the batch is measured against the close before it in the batch, so
  // the bars are independent and go two at a time.
  void update_many(const std::array<const double*, 3>& x, double* out, Word count) noexcept {
    const double* high = x[0];
    const double* low = x[1];
    const double* close = x[2];
    if (count == 0)
      return;
    out[0] = update(high[0], low[0], close[0]);
    Word i = 1;
    for (; count - i >= 2; i += 2) {
      lanes::store(out + i, true_range(lanes::load(high + i), lanes::load(low + i),
                                       lanes::load(close + i - 1)));
    }
    for (; i < count; ++i) out[i] = true_range(high[i], low[i], close[i - 1]);
    previous_close_ = close[count - 1];
  }

  double update(double high, double low, double close) noexcept {
    const double result = seen_ ? true_range(high, low, previous_close_) : kNaN;
    previous_close_ = close;
    seen_ = true;
    return result;
  }

  void reset() noexcept {
    previous_close_ = 0.0;
    seen_ = false;
  }

  template <class F>
  void fields(F& f) {
    f.real(previous_close_);
    f.flag(seen_);
  }

 private:
  double previous_close_ = 0.0;
  bool seen_ = false;
};

struct TRANGE {
  static constexpr const char* qualified_name = "quernel.ta.TRANGE";
  static constexpr const char* summary = "True Range";
  static constexpr unsigned char tag = 90;
  static constexpr std::array<Parameter, 0> parameters{};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = TrangeState;
  static State create() { return State(); }
  static std::array<double, 0> arguments(const State&) { return {}; }
};

}  // namespace quernel::ta
