// The average gain and the average loss of a price's changes, smoothed as Wilder smooths them
// (RSI, CMO): the first `period` changes are added up and divided by `period`, each later
// change moves the averages by
//
//   average = ((average * (period - 1)) + change) / period
//
// A change is split into its gain and its loss without branches (zero_if_negative): gain =
// change unless change < 0 (then +0.0), loss = -change unless change > 0 (then +0.0). A zero
// change gives 0 to both (one of them may be -0.0, which no sum keeps); a NaN change goes to
// both, so NaN stays in the averages (as any value does, with a weight that shrinks but never
// vanishes) until reset.
//
// The first input has no change: the averages come after `period + 1` inputs.
//
// `Scale` says how the division by `period` is done, as the two indicators differ in it:
// Divide divides by `period`; Reciprocal multiplies by 1.0 / period.
#pragma once

#include <cmath>

#include "ta/core/numbers.hpp"
#include "ta/core/select.hpp"

namespace quernel::ta {

enum class Scale : bool { Divide, Reciprocal };

template <Scale kScale>
class GainLoss {
 public:
  explicit GainLoss(Word period)
      : period_(period),
        weight_(static_cast<double>(period) - 1.0),
        divisor_(kScale == Scale::Divide ? static_cast<double>(period)
                                         : 1.0 / static_cast<double>(period)) {}

  Word period() const noexcept { return period_; }
  Word lookback() const noexcept { return period_; }

  // Moves the averages by one more price; true once they exist (from the `period + 1`-th
  // price on), when gain() and loss() are the averages.
  bool update(double x) noexcept {
    const double change = x - previous_;
    previous_ = x;
    const double gain = zero_if_negative(change);
    const double loss = zero_if_negative(-change);
    if (seen_ > period_) [[likely]] {
      gain_ = scale((gain_ * weight_) + gain);
      loss_ = scale((loss_ * weight_) + loss);
      return true;
    }
    return seed(gain, loss);
  }

  double gain() const noexcept { return gain_; }
  double loss() const noexcept { return loss_; }

  void reset() noexcept {
    previous_ = 0.0;
    gain_ = 0.0;
    loss_ = 0.0;
    seen_ = 0;
  }

  template <class F>
  void fields(F& f) {
    f.real(previous_);
    f.real(gain_);
    f.real(loss_);
    f.count(seen_, period_ + 1);
    f.require([this] { return seen_ > 1 || (zero(gain_) && zero(loss_)); },
              "the sums of gains and losses start at 0.0");
    f.require([this] { return seen_ != 0 || zero(previous_); }, "a fresh state holds no price");
  }

 private:
  double scale(double sum) const noexcept {
    if constexpr (kScale == Scale::Divide)
      return sum / divisor_;
    else
      return sum * divisor_;
  }

  // The first `period + 1` prices: the first has no change; the next `period` are added up,
  // oldest first, and their sums scaled into the first averages.
  bool seed(double gain, double loss) noexcept {
    if (seen_ == 0) {
      seen_ = 1;
      return false;
    }
    gain_ = gain_ + gain;
    loss_ = loss_ + loss;
    ++seen_;
    if (seen_ <= period_)
      return false;
    gain_ = scale(gain_);
    loss_ = scale(loss_);
    return true;
  }

  static bool zero(double x) noexcept { return x == 0.0 && !std::signbit(x); }

  Word period_;
  double weight_;   // period - 1
  double divisor_;  // period, or 1 / period
  double previous_ = 0.0;
  double gain_ = 0.0;  // the sums of the first changes, then the averages
  double loss_ = 0.0;
  Word seen_ = 0;  // prices since the last reset, up to period + 1
};

}  // namespace quernel::ta
