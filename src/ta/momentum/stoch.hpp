// STOCH: the slow stochastic oscillator, as TA-Lib computes it:
//
//   fastk = %K of the close in the range of the last `fastk_period` bars (stochastic.hpp:
//           100.0 * ((close - lowest) / (highest - lowest)), 0.0 for a flat window)
//   slowk = the `slowk_matype` average (AnyAverage) of fastk over `slowk_period`, fed from the
//           first fastk on
//   slowd = the `slowd_matype` average of slowk over `slowd_period`, fed from the first slowk on
//   result = (slowk, slowd), both NaN until slowd exists
//
// lookback = (fastk_period - 1) + slowk's lookback + slowd's lookback.
#pragma once

#include <algorithm>
#include <array>

#include "parameters.hpp"
#include "ta/averages/moving_average.hpp"
#include "ta/core/catalogued.hpp"
#include "ta/core/numbers.hpp"
#include "ta/momentum/stochastic.hpp"

namespace quernel::ta {

class StochState {
 public:
  using Result = std::array<double, 2>;

  StochState(Word fastk, Word slowk, int slowk_type, Word slowd, int slowd_type)
      : window_(fastk),
        slowk_(slowk, slowk_type),
        slowd_(slowd, slowd_type),
        given_{static_cast<double>(fastk), static_cast<double>(slowk),
               static_cast<double>(slowk_type), static_cast<double>(slowd),
               static_cast<double>(slowd_type)} {
    k_start_ = fastk - 1;
    d_start_ = k_start_ + slowk_.lookback();
    lookback_ = d_start_ + slowd_.lookback();
  }

  const std::array<double, 5>& given() const noexcept { return given_; }
  Word lookback() const noexcept { return lookback_; }

  Result update(double high, double low, double close) noexcept {
    window_.push(high, low);
    if (seen_ < lookback_) [[unlikely]]
      return warm_up(close);
    const double fast = stochastic_k(close, window_.highest(), window_.lowest());
    const double slow = slowk_.update(fast);
    return {slow, slowd_.update(slow)};
  }

  // The batch form: row by row before the first result, while the windows hold a NaN and up
  // to the last NaN among the highs and lows; the rest a block at a time, fastk over the block
  // from the windows' batch form (HighLowWindow::push_many), then each average's own batch
  // form over the block. A NaN close only makes its own fastk NaN, as in update.
  void update_many(const std::array<const double*, 3>& x, double* out, Word count) noexcept {
    const double* high = x[0];
    const double* low = x[1];
    const double* close = x[2];
    const Word numbers = after_last_nan(high, low, count);
    Word i = 0;
    for (; i < count && (i < numbers || seen_ < lookback_ || !window_.full() || window_.nan());
         ++i) {
      store_result(out, i, update(high[i], low[i], close[i]));
    }
    constexpr Word kBlock = 128;
    std::array<double, kBlock> greatest;
    std::array<double, kBlock> least;
    std::array<double, kBlock> slow;
    while (i < count) {
      const Word n = count - i < kBlock ? count - i : kBlock;
      window_.stochastic_many(high + i, low + i, close + i, n, greatest.data(), least.data());
      slowk_.update_many({greatest.data()}, slow.data(), n);
      slowd_.update_many({slow.data()}, least.data(), n);
      for (Word k = 0; k < n; ++k, ++i) {
        out[2 * i] = slow[k];
        out[2 * i + 1] = least[k];
      }
    }
  }

  void reset() noexcept {
    window_.reset();
    slowk_.reset();
    slowd_.reset();
    seen_ = 0;
  }

  template <class F>
  void fields(F& f) {
    window_.fields(f);
    slowk_.fields(f);
    slowd_.fields(f);
    f.count(seen_, lookback_);
    f.require([this] { return window_holds_what_was_seen(); }, "the window holds the bars counted");
  }

 private:
  // The bars before the first result: each average takes its input from the first one on.
  Result warm_up(double close) noexcept {
    const Word at = seen_++;
    if (at >= k_start_) {
      const double slow = slowk_.update(stochastic_k(close, window_.highest(), window_.lowest()));
      if (at >= d_start_)
        slowd_.update(slow);
    }
    return all_nan<Result>();
  }

  bool window_holds_what_was_seen() const noexcept {
    if (seen_ < lookback_)
      return window_.size() == std::min(seen_, window_.period());
    return window_.size() >= std::min(lookback_, window_.period());
  }

  HighLowWindow window_;
  AnyAverage slowk_;
  AnyAverage slowd_;
  std::array<double, 5> given_;  // the parameters as given
  Word k_start_ = 0;             // the bar (from 0) with the first fastk
  Word d_start_ = 0;             // the bar with the first slowk
  Word lookback_ = 0;
  Word seen_ = 0;  // bars since the last reset, up to lookback_
};

struct STOCH {
  static constexpr const char* qualified_name = "quernel.ta.STOCH";
  static constexpr const char* summary = "Stochastic";
  static constexpr unsigned char tag = 130;
  static constexpr std::array parameters{
      integer_parameter("fastk_period", 5, 1, kMaxPeriod),
      integer_parameter("slowk_period", 3, 1, kMaxPeriod),
      matype_parameter("slowk_matype"),
      integer_parameter("slowd_period", 3, 1, kMaxPeriod),
      matype_parameter("slowd_matype"),
  };
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 2> outputs{"slowk", "slowd"};
  using State = StochState;
  static State create(int fastk, int slowk, int slowk_type, int slowd, int slowd_type) {
    return State(static_cast<Word>(fastk), static_cast<Word>(slowk), slowk_type,
                 static_cast<Word>(slowd), slowd_type);
  }
  static std::array<double, 5> arguments(const State& s) { return s.given(); }
};

}  // namespace quernel::ta
