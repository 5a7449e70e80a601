// EMA: the exponential moving average, seeded as TA-Lib seeds it: the first result (after
// `timeperiod` inputs) is the simple mean of those inputs, and each later one moves towards
// the input by the factor k = 2 / (timeperiod + 1):
//
//   seed    = (x1 + x2 + ... + xn) / n, added oldest first   (n = timeperiod; x1 for n = 1)
//   current = ((x - current) * k) + current   (x itself when k = 1, that is for period 1)
//
// A NaN or an infinity stays in the average: every later result is NaN (or infinite) until
// reset.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

// The exponential average with an explicit factor (MACDFIX and T3 give their own).
class ExponentialState {
 public:
  ExponentialState(Word period, double factor) : period_(period), k_(factor) {}
  explicit ExponentialState(Word period) : ExponentialState(period, ema_factor(period)) {}

  Word period() const noexcept { return period_; }
  double factor() const noexcept { return k_; }
  Word lookback() const noexcept { return period_ - 1; }
  bool ready() const noexcept { return seen_ >= period_; }

  double update(double x) noexcept {
    if (seen_ >= period_) [[likely]] {
      // k = 1 (period 1) is the input itself: ((x - current) * 1) + current need not be x
      // (it loses x beside a much larger current, and overflows between opposite huge values).
      current_ = k_ == 1.0 ? x : ((x - current_) * k_) + current_;
      return current_;
    }
    current_ = current_ + x;  // the seed's sum so far
    ++seen_;
    if (seen_ < period_)
      return kNaN;
    current_ = period_ == 1 ? x : current_ / static_cast<double>(period_);  // 0.0 + -0.0 is 0.0
    return current_;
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
              "an average that has seen no input holds 0.0");
  }

 private:
  Word period_;
  double k_;
  double current_ = 0.0;  // the seed's running sum until `period_` inputs, then the average
  Word seen_ = 0;         // inputs since the last reset, up to `period_`
};

struct EMA {
  static constexpr const char* qualified_name = "quernel.ta.EMA";
  static constexpr const char* summary = "Exponential Moving Average";
  static constexpr unsigned char tag = 65;
  static constexpr std::array parameters{timeperiod(30, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = ExponentialState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
