// WILLR: Williams' %R, where the close lies below the highest high of the last `timeperiod`
// bars, as a share of their range (-100 to 0), as TA-Lib computes it:
//
//   result = -100.0 * ((highest - close) / (highest - lowest)) (stochastic.hpp), 0.0 for a
//            flat window; NaN until `timeperiod` bars have been seen
//
// lookback = timeperiod - 1.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/momentum/stochastic.hpp"

namespace quernel::ta {

class WillrState {
 public:
  explicit WillrState(Word period) : window_(period) {}

  Word period() const noexcept { return window_.period(); }
  Word lookback() const noexcept { return window_.period() - 1; }

  double update(double high, double low, double close) noexcept {
    window_.push(high, low);
    if (!window_.full()) [[unlikely]]
      return kNaN;
    return williams_r(close, window_.highest(), window_.lowest());
  }

  // The batch form: row by row while the windows are filling or hold a NaN, and up to the
  // last NaN among the highs and lows; the rest a run at a time (HighLowWindow::push_many).
  // A NaN close only makes its own result NaN, in the formula as in update.
  void update_many(const std::array<const double*, 3>& x, double* out, Word count) noexcept {
    const double* high = x[0];
    const double* low = x[1];
    const double* close = x[2];
    const Word numbers = after_last_nan(high, low, count);
    Word i = 0;
    for (; i < count && (i < numbers || !window_.full() || window_.nan()); ++i)
      out[i] = update(high[i], low[i], close[i]);
    double greatest[kExtremeRun];
    double least[kExtremeRun];
    while (i < count) {
      const Word n = count - i < kExtremeRun ? count - i : kExtremeRun;
      window_.push_many(high + i, low + i, n, greatest, least);
      for (Word k = 0; k < n; ++k) out[i + k] = williams_r(close[i + k], greatest[k], least[k]);
      i += n;
    }
  }

  void reset() noexcept { window_.reset(); }

  template <class F>
  void fields(F& f) {
    window_.fields(f);
  }

 private:
  HighLowWindow window_;
};

struct WILLR {
  static constexpr const char* qualified_name = "quernel.ta.WILLR";
  static constexpr const char* summary = "Williams' %R";
  static constexpr unsigned char tag = 133;
  static constexpr std::array parameters{timeperiod(14)};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = WillrState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
