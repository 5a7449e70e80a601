// STOCHF: the fast stochastic oscillator, as TA-Lib computes it:
//
//   fastk = %K of the close in the range of the last `fastk_period` bars (stochastic.hpp:
//           100.0 * ((close - lowest) / (highest - lowest)), 0.0 for a flat window)
//   fastd = the `fastd_matype` average (AnyAverage) of fastk over `fastd_period`, fed from
//           the first fastk on
//   result = (fastk, fastd), both NaN until fastd exists
//
// lookback = (fastk_period - 1) + the average's lookback.
#pragma once

#include <algorithm>
#include <array>

#include "parameters.hpp"
#include "ta/averages/moving_average.hpp"
#include "ta/core/catalogued.hpp"
#include "ta/core/numbers.hpp"
#include "ta/momentum/stochastic.hpp"

namespace quernel::ta {

class StochfState {
 public:
  using Result = std::array<double, 2>;

  StochfState(Word fastk, Word fastd, int fastd_type)
      : window_(fastk),
        fastd_(fastd, fastd_type),
        given_{static_cast<double>(fastk), static_cast<double>(fastd),
               static_cast<double>(fastd_type)} {
    lookback_ = (fastk - 1) + fastd_.lookback();
  }

  const std::array<double, 3>& given() const noexcept { return given_; }
  Word lookback() const noexcept { return lookback_; }

  Result update(double high, double low, double close) noexcept {
    window_.push(high, low);
    if (seen_ < lookback_) [[unlikely]]
      return warm_up(close);
    const double k = stochastic_k(close, window_.highest(), window_.lowest());
    return {k, fastd_.update(k)};
  }

  // The batch form (over_bars): row by row before the first result, and while the windows
  // need it; then a block at a time, %K over the block from the windows' batch form, and the
  // average's own batch form over the block's %K. A NaN close only makes its own %K NaN.
  void update_many(const std::array<const double*, 3>& x, double* out, Word count) noexcept {
    over_bars(
        window_, x[0], x[1], count, [this] { return seen_ < lookback_; },
        [&](Word i) { store_result(out, i, update(x[0][i], x[1][i], x[2][i])); },
        [&](Word i, Word n) {
          std::array<double, kBarBlock> k, d;
          window_.stochastic_many(x[0] + i, x[1] + i, x[2] + i, n, k.data(), d.data());
          fastd_.update_many({k.data()}, d.data(), n);
          store_pairs(out + 2 * i, k.data(), d.data(), n);
        });
  }

  void reset() noexcept {
    window_.reset();
    fastd_.reset();
    seen_ = 0;
  }

  template <class F>
  void fields(F& f) {
    window_.fields(f);
    fastd_.fields(f);
    f.count(seen_, lookback_);
    f.require([this] { return window_holds_what_was_seen(); }, "the window holds the bars counted");
  }

 private:
  // The bars before the first result: the average takes every %K from the first on.
  Result warm_up(double close) noexcept {
    ++seen_;
    if (window_.full())
      fastd_.update(stochastic_k(close, window_.highest(), window_.lowest()));
    return all_nan<Result>();
  }

  bool window_holds_what_was_seen() const noexcept {
    if (seen_ < lookback_)
      return window_.size() == std::min(seen_, window_.period());
    return window_.size() >= std::min(lookback_, window_.period());
  }

  HighLowWindow window_;
  AnyAverage fastd_;
  std::array<double, 3> given_;  // the parameters as given
  Word lookback_ = 0;
  Word seen_ = 0;  // bars since the last reset, up to lookback_
};

struct STOCHF {
  static constexpr const char* qualified_name = "quernel.ta.STOCHF";
  static constexpr const char* summary = "Stochastic Fast";
  static constexpr unsigned char tag = 131;
  static constexpr std::array parameters{
      integer_parameter("fastk_period", 5, 1, kMaxPeriod),
      integer_parameter("fastd_period", 3, 1, kMaxPeriod),
      matype_parameter("fastd_matype"),
  };
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 2> outputs{"fastk", "fastd"};
  using State = StochfState;
  static State create(int fastk, int fastd, int fastd_type) {
    return State(static_cast<Word>(fastk), static_cast<Word>(fastd), fastd_type);
  }
  static std::array<double, 3> arguments(const State& s) { return s.given(); }
};

}  // namespace quernel::ta
