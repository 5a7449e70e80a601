// Wilder's smoothing, in the two forms his book gives it and TA-Lib computes it (New Concepts
// in Technical Trading Systems, 1978):
//
// The running total (his TR14 and +DM14): the sum of the first n - 1 inputs, then, for each
// later input, the previous total less an n-th of it, plus the input:
//
//   seed  = x1 + x2 + ... + x(n-1), added oldest first       (n = period)
//   total = (total - (total / n)) + x
//
// The average (ATR, ADX): the mean of the first n inputs, then the previous average times
// n - 1, plus the input, divided by n:
//
//   seed    = (x1 + x2 + ... + xn) / n, added oldest first
//   average = ((average * (n - 1)) + x) / n                      (WilderStep::divide)
//
// or, the same average with two factors rounded once at construction, so that each step waits
// for one multiplication and one addition instead of a division (ATR's: about three times
// faster in a batch, where the average is all the work):
//
//   average = (average * ((n - 1) / n)) + (x * (1 / n))         (WilderStep::scale)
//
// With period 1 both are the input itself (no memory). Otherwise a NaN or an infinity that
// reaches either stays in it (NaN, or the infinity until the other one comes) until reset.
#pragma once

#include <cmath>

#include "ta/core/numbers.hpp"

namespace quernel::ta {

class WilderSum {
 public:
  explicit WilderSum(Word period) : period_(period), divisor_(static_cast<double>(period)) {}

  Word period() const noexcept { return period_; }
  // The inputs seen since the last reset, up to the period.
  Word seen() const noexcept { return seen_; }
  // Whether the seed is complete: n - 1 inputs (one for period 1).
  bool ready() const noexcept { return seen_ + 1 >= period_ && seen_ != 0; }

  // Takes one input and returns the total (a partial seed sum until ready()).
  double update(double x) noexcept { return update(x, shed()); }

  // The share of the total that the next update takes off, total / n (for a caller that
  // divides two totals at once), and the update given it.
  double shed() const noexcept { return total_ / divisor_; }
  double divisor() const noexcept { return divisor_; }
  double update(double x, double shed) noexcept {
    if (seen_ + 1 >= period_) [[likely]] {
      total_ = period_ == 1 ? x : (total_ - shed) + x;
    } else {
      total_ = total_ + x;
    }
    if (seen_ < period_)
      ++seen_;
    return total_;
  }

  double total() const noexcept { return total_; }

  void reset() noexcept {
    total_ = 0.0;
    seen_ = 0;
  }

  template <class F>
  void fields(F& f) {
    f.real(total_);
    f.count(seen_, period_);
    f.require([this] { return seen_ != 0 || (total_ == 0.0 && !std::signbit(total_)); },
              "a Wilder total that has seen no input holds 0.0");
  }

 private:
  Word period_;
  double divisor_;
  double total_ = 0.0;
  Word seen_ = 0;  // inputs since the last reset, up to period_
};

enum class WilderStep { divide, scale };

template <WilderStep Step = WilderStep::divide>
class WilderAverage {
 public:
  explicit WilderAverage(Word period)
      : period_(period),
        divisor_(static_cast<double>(period)),
        keep_(static_cast<double>(period) - 1.0),
        retain_(keep_ / divisor_),
        share_(1.0 / divisor_) {}

  Word period() const noexcept { return period_; }
  Word lookback() const noexcept { return period_ - 1; }
  // The inputs seen since the last reset, up to the period.
  Word seen() const noexcept { return seen_; }
  bool ready() const noexcept { return seen_ >= period_; }

  // Takes one input and returns the average, NaN until `period` inputs have been seen.
  double update(double x) noexcept {
    if (seen_ >= period_) [[likely]] {
      if (period_ == 1) [[unlikely]]
        current_ = x;
      else if constexpr (Step == WilderStep::divide)
        current_ = ((current_ * keep_) + x) / divisor_;
      else
        current_ = (current_ * retain_) + (x * share_);
      return current_;
    }
    current_ = current_ + x;  // the seed's sum so far
    ++seen_;
    if (seen_ < period_)
      return kNaN;
    current_ = current_ / divisor_;
    return current_;
  }

  // Counts an input that adds nothing: during the seed it takes a place (the seed is still
  // divided by the period), after it the average stays as it is. Returns the average.
  double leave_out() noexcept {
    if (seen_ < period_) {
      ++seen_;
      if (seen_ == period_)
        current_ = current_ / divisor_;
    }
    return value();
  }

  // The current average, NaN before the seed.
  double value() const noexcept { return ready() ? current_ : kNaN; }

  void reset() noexcept {
    current_ = 0.0;
    seen_ = 0;
  }

  template <class F>
  void fields(F& f) {
    f.real(current_);
    f.count(seen_, period_);
    f.require([this] { return seen_ != 0 || (current_ == 0.0 && !std::signbit(current_)); },
              "a Wilder average that has seen no input holds 0.0");
  }

 private:
  Word period_;
  double divisor_;
  double keep_;           // period - 1
  double retain_;         // (period - 1) / period
  double share_;          // 1 / period
  double current_ = 0.0;  // the seed's running sum until `period_` inputs, then the average
  Word seen_ = 0;         // inputs since the last reset, up to period_
};

}  // namespace quernel::ta
