// The pieces of Lane's stochastic oscillators (STOCH, STOCHF, STOCHRSI) and Williams' %R
// (WILLR): where the close lies in the range of the last `period` bars.
//
//   highest, lowest = the greatest high and the least low of the window (core/rolling_extreme.hpp,
//                     amortised constant time)
//   %K  = 100.0 * ((close - lowest) / (highest - lowest))
//   %R  = -100.0 * ((highest - close) / (highest - lowest))
//
// A flat window (highest - lowest negligible beside |highest| + |lowest|, negligible.hpp:
// TA-Lib's tolerance) gives 0.0 for both, TA-Lib's value. The quotient is computed either way
// and the rule chooses, so the flat test costs no branch on the data.
//
// NaN: the extremes are NaN while their window holds a NaN (and so is the result); a NaN close
// gives NaN. A range of -inf to +inf, or an infinite extreme, makes the window flat (an
// infinite scale): 0.0, as TA-Lib gives.
#pragma once

#include "ta/core/numbers.hpp"
#include "ta/core/rolling_extreme.hpp"
#include "ta/momentum/negligible.hpp"

namespace quernel::ta {

inline bool flat_range(double highest, double lowest) noexcept {
  return negligible_difference(highest, lowest);
}

// %K of a close in a window's range, 0.0 for a flat window.
inline double stochastic_k(double close, double highest, double lowest) noexcept {
  const double k = 100.0 * ((close - lowest) / (highest - lowest));
  return flat_range(highest, lowest) ? 0.0 : k;
}

// Williams' %R of a close in a window's range (-100 to 0), 0.0 for a flat window.
inline double williams_r(double close, double highest, double lowest) noexcept {
  const double r = -100.0 * ((highest - close) / (highest - lowest));
  return flat_range(highest, lowest) ? 0.0 : r;
}

// The greatest high and the least low of the last `period` bars.
class HighLowWindow {
 public:
  explicit HighLowWindow(Word period) : highest_(period), lowest_(period) {}

  Word period() const noexcept { return highest_.period(); }
  // Whether `period` bars have been seen.
  bool full() const noexcept { return highest_.full(); }
  Word size() const noexcept { return highest_.size(); }

  void push(double high, double low) noexcept {
    highest_.push(high);
    lowest_.push(low);
  }
  // `count` bars at once, for full windows without a NaN and bars without one:
  // greatest[i] and least[i] are highest() and lowest() after the i-th
  // (RollingExtreme::push_many).
  void push_many(const double* high, const double* low, Word count, double* greatest,
                 double* least) noexcept {
    highest_.push_many(high, count, greatest);
    lowest_.push_many(low, count, least);
  }
  // `count` bars at once as push_many takes them, with %K of each bar's close in its window
  // into k[i] (`scratch`: room for `count` doubles).
  void stochastic_many(const double* high, const double* low, const double* close, Word count,
                       double* k, double* scratch) noexcept {
    push_many(high, low, count, k, scratch);
    for (Word i = 0; i < count; ++i) k[i] = stochastic_k(close[i], k[i], scratch[i]);
  }
  // Whether a window holds a NaN.
  bool nan() const noexcept { return highest_.nan() || lowest_.nan(); }
  double highest() const noexcept { return highest_.value(); }
  double lowest() const noexcept { return lowest_.value(); }

  void reset() noexcept {
    highest_.reset();
    lowest_.reset();
  }

  template <class F>
  void fields(F& f) {
    highest_.fields(f);
    lowest_.fields(f);
    f.require([this] { return highest_.size() == lowest_.size(); },
              "both windows hold the same bars");
  }

 private:
  RollingExtreme<Greatest> highest_;
  RollingExtreme<Least> lowest_;
};

// The bars of a batch that go through a HighLowWindow a block at a time: as many as the
// windows' batch form takes at once (shorter blocks cost WILLR a tenth more).
inline constexpr Word kBarBlock = kExtremeRun;

// The batch forms of the classes over a HighLowWindow (WILLR, STOCHF, STOCH): row(i) for the
// bars that go one at a time (while warming(), while the window fills or holds a NaN, and up to
// the last NaN among the highs and lows), then block(i, n) for the rest, n <= kBarBlock bars
// at a time, whose windows the window's batch forms give.
template <class Warming, class Row, class Block>
QUERNEL_TA_INLINE void over_bars(const HighLowWindow& window, const double* high, const double* low,
                                 Word count, Warming warming, Row row, Block block) noexcept {
  const Word numbers = after_last_nan(high, low, count);
  Word i = 0;
  for (; i < count && (i < numbers || warming() || !window.full() || window.nan()); ++i) row(i);
  while (i < count) {
    const Word n = count - i < kBarBlock ? count - i : kBarBlock;
    block(i, n);
    i += n;
  }
}

}  // namespace quernel::ta
