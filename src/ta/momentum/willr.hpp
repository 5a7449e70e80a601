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

  // The batch form (over_bars): row by row while the windows need it, then a block at a time
  // from the windows' batch form. A NaN close only makes its own result NaN, as in update.
  void update_many(const std::array<const double*, 3>& x, double* out, Word count) noexcept {
    over_bars(
        window_, x[0], x[1], count, [] { return false; },
        [&](Word i) { out[i] = update(x[0][i], x[1][i], x[2][i]); },
        [&](Word i, Word n) {
          std::array<double, kBarBlock> greatest, least;
          window_.push_many(x[0] + i, x[1] + i, n, greatest.data(), least.data());
          for (Word k = 0; k < n; ++k) out[i + k] = williams_r(x[2][i + k], greatest[k], least[k]);
        });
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
