// ATR: the average true range, Wilder's average of the true range (ta::WilderAverage) seeded as
// TA-Lib seeds it:
//
//   TR      = ta::true_range(high, low, previous close), from the second bar on
//   seed    = (TR1 + TR2 + ... + TRn) / n, added oldest first     (n = timeperiod)
//   ATR     = (ATR * ((n - 1) / n)) + (TR * (1 / n)), both factors rounded once
//
// Lookback n: the first bar has no true range. Period 1 gives the true range itself. A NaN or
// an infinity that reaches the average stays until reset (period 1: for its bar only).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/wilder.hpp"
#include "ta/volatility/trange.hpp"

namespace quernel::ta {

class AtrState {
 public:
  explicit AtrState(Word period) : average_(period) {}

  Word period() const noexcept { return average_.period(); }
  Word lookback() const noexcept { return average_.period(); }
  bool ready() const noexcept { return average_.ready(); }

  double update(double high, double low, double close) noexcept {
    if (!seen_) [[unlikely]] {
      previous_close_ = close;
      seen_ = true;
      return kNaN;
    }
    const double range = true_range(high, low, previous_close_);
    previous_close_ = close;
    return average_.update(range);
  }

  void reset() noexcept {
    previous_close_ = 0.0;
    seen_ = false;
    average_.reset();
  }

  template <class F>
  void fields(F& f) {
    f.real(previous_close_);
    f.flag(seen_);
    average_.fields(f);
    f.require([this] { return seen_ || average_.seen() == 0; },
              "no true range is averaged before the first bar");
  }

 private:
  double previous_close_ = 0.0;
  bool seen_ = false;
  WilderAverage<WilderStep::scale> average_;
};

struct ATR {
  static constexpr const char* qualified_name = "quernel.ta.ATR";
  static constexpr const char* summary = "Average True Range";
  static constexpr unsigned char tag = 91;
  static constexpr std::array parameters{timeperiod(14, 1)};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = AtrState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
