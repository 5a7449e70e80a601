// STOCHRSI: the stochastic oscillator of the RSI, as TA-Lib computes it (the fast stochastic,
// STOCHF, with the RSI as high, low and close):
//
//   rsi   = RSI(timeperiod) of the price (rsi.hpp, TA-Lib's seeding)
//   fastk = %K of the rsi in the range of the last `fastk_period` rsi values (stochastic.hpp:
//           100.0 * ((rsi - lowest) / (highest - lowest)), 0.0 for a flat window)
//   fastd = the `fastd_matype` average (AnyAverage) of fastk over `fastd_period`, fed from the
//           first fastk on
//   result = (fastk, fastd), both NaN until fastd exists
//
// lookback = timeperiod + (fastk_period - 1) + the average's lookback.
#pragma once

#include <algorithm>
#include <array>
#include <type_traits>

#include "parameters.hpp"
#include "ta/averages/moving_average.hpp"
#include "ta/core/catalogued.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/rolling_extreme.hpp"
#include "ta/momentum/rsi.hpp"
#include "ta/momentum/stochastic.hpp"

namespace quernel::ta {

class StochrsiState {
 public:
  using Result = std::array<double, 2>;

  StochrsiState(Word period, Word fastk, Word fastd, int fastd_type)
      : rsi_(period),
        range_(fastk),
        fastd_(fastd, fastd_type),
        given_{static_cast<double>(period), static_cast<double>(fastk), static_cast<double>(fastd),
               static_cast<double>(fastd_type)} {
    rsi_start_ = rsi_.lookback();
    k_start_ = rsi_start_ + (fastk - 1);
    lookback_ = k_start_ + fastd_.lookback();
  }

  const std::array<double, 4>& given() const noexcept { return given_; }
  Word lookback() const noexcept { return lookback_; }

  Result update(double x) noexcept {
    const double rsi = rsi_.update(x);
    if (seen_ < lookback_) [[unlikely]]
      return warm_up(rsi);
    range_.push(rsi);
    const double k = stochastic_k(rsi, range_.max(), range_.min());
    return {k, fastd_.update(k)};
  }

  // The batch form: row by row before the first result; then a block at a time, the RSI of
  // the block on a local copy, the window row by row while it holds a NaN and up to the last
  // NaN among the block's RSI values, the rest from the window's batch form
  // (RollingRange::push_many), and the average's own batch form over the block's %K.
  void update_many(const std::array<const double*, 1>& x, double* out, Word count) noexcept {
    Word i = 0;
    for (; i < count && seen_ < lookback_; ++i) store_result(out, i, update(x[0][i]));
    constexpr Word kBlock = 128;
    static_assert(kBlock <= kExtremeRun);
    std::array<double, kBlock> rsi;
    std::array<double, 2 * kBlock> range;
    std::array<double, kBlock> k;
    std::array<double, kBlock> d;
    while (i < count) {
      const Word n = count - i < kBlock ? count - i : kBlock;
      if constexpr (std::is_trivially_copyable_v<RsiState>) {
        update_locally(rsi_, std::array<const double*, 1>{x[0] + i}, rsi.data(), n);
      } else {
        for (Word j = 0; j < n; ++j) rsi[j] = rsi_.update(x[0][i + j]);
      }
      const Word numbers = after_last_nan(rsi.data(), n);
      Word j = 0;
      for (; j < n && (j < numbers || !range_.full() || range_.nan()); ++j, ++i) {
        range_.push(rsi[j]);
        const double fast = stochastic_k(rsi[j], range_.max(), range_.min());
        out[2 * i] = fast;
        out[2 * i + 1] = fastd_.update(fast);
      }
      const Word m = n - j;
      if (m == 0)
        continue;
      range_.push_many(rsi.data() + j, m, range.data());
      for (Word r = 0; r < m; ++r) k[r] = stochastic_k(rsi[j + r], range[2 * r + 1], range[2 * r]);
      fastd_.update_many({k.data()}, d.data(), m);
      store_pairs(out + 2 * i, k.data(), d.data(), m);
      i += m;
    }
  }

  void reset() noexcept {
    rsi_.reset();
    range_.reset();
    fastd_.reset();
    seen_ = 0;
  }

  template <class F>
  void fields(F& f) {
    rsi_.fields(f);
    range_.fields(f);
    fastd_.fields(f);
    f.count(seen_, lookback_);
    f.require([this] { return range_holds_what_was_seen(); },
              "the window holds the RSI values counted");
  }

 private:
  // The prices before the first result: the window takes every RSI value from the first on,
  // the average every %K.
  Result warm_up(double rsi) noexcept {
    const Word at = seen_++;
    if (at >= rsi_start_) {
      range_.push(rsi);
      if (at >= k_start_)
        fastd_.update(stochastic_k(rsi, range_.max(), range_.min()));
    }
    return all_nan<Result>();
  }

  bool range_holds_what_was_seen() const noexcept {
    const Word values = seen_ > rsi_start_ ? seen_ - rsi_start_ : 0;
    if (seen_ < lookback_)
      return range_.size() == std::min(values, range_.period());
    return range_.size() >= std::min(values, range_.period());
  }

  RsiState rsi_;
  RollingRange<> range_;
  AnyAverage fastd_;
  std::array<double, 4> given_;  // the parameters as given
  Word rsi_start_ = 0;           // the price (from 0) with the first RSI value
  Word k_start_ = 0;             // the price with the first %K
  Word lookback_ = 0;
  Word seen_ = 0;  // prices since the last reset, up to lookback_
};

struct STOCHRSI {
  static constexpr const char* qualified_name = "quernel.ta.STOCHRSI";
  static constexpr const char* summary = "Stochastic Relative Strength Index";
  static constexpr unsigned char tag = 132;
  static constexpr std::array parameters{
      timeperiod(14, 2),
      integer_parameter("fastk_period", 5, 1, kMaxPeriod),
      integer_parameter("fastd_period", 3, 1, kMaxPeriod),
      matype_parameter("fastd_matype"),
  };
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 2> outputs{"fastk", "fastd"};
  using State = StochrsiState;
  static State create(int period, int fastk, int fastd, int fastd_type) {
    return State(static_cast<Word>(period), static_cast<Word>(fastk), static_cast<Word>(fastd),
                 fastd_type);
  }
  static std::array<double, 4> arguments(const State& s) { return s.given(); }
};

}  // namespace quernel::ta
