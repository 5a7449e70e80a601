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

  // The batch form (over_bars): row by row before the first result, and while the windows
  // need it; then a block at a time, fastk over the block from the windows' batch form, and
  // each average's own batch form over the block. A NaN close only makes its own fastk NaN.
  void update_many(const std::array<const double*, 3>& x, double* out, Word count) noexcept {
    over_bars(
        window_, x[0], x[1], count, [this] { return seen_ < lookback_; },
        [&](Word i) { store_result(out, i, update(x[0][i], x[1][i], x[2][i])); },
        [&](Word i, Word n) {
          std::array<double, kBarBlock> fast, slow, scratch;
          window_.stochastic_many(x[0] + i, x[1] + i, x[2] + i, n, fast.data(), scratch.data());
          slowk_.update_many({fast.data()}, slow.data(), n);
          slowd_.update_many({slow.data()}, scratch.data(), n);
          store_pairs(out + 2 * i, slow.data(), scratch.data(), n);
        });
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
