// MINMAX: the least and the greatest of the last `timeperiod` inputs, as (min, max).
//
//   result = (window's minimum, window's maximum) (core/rolling_extreme.hpp), both NaN until
//            `timeperiod` inputs have been seen and while the window holds a NaN
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/rolling_extreme.hpp"

namespace quernel::ta {

class MinmaxState {
 public:
  explicit MinmaxState(Word period) : range_(period) {}

  Word period() const noexcept { return range_.period(); }
  Word lookback() const noexcept { return range_.period() - 1; }

  std::array<double, 2> update(double x) noexcept {
    range_.push(x);
    if (!range_.full())
      return {kNaN, kNaN};
    return {range_.min(), range_.max()};
  }

  // The batch form: row by row while the window is filling or holds a NaN, and up to the
  // last NaN of the inputs; the rest a run at a time (RollingRange::push_many).
  void update_many(const std::array<const double*, 1>& x, double* out, Word count) noexcept {
    const double* in = x[0];
    const Word numbers = after_last_nan(in, count);
    Word i = 0;
    for (; i < count && (i < numbers || !range_.full() || range_.nan()); ++i) {
      const std::array<double, 2> r = update(in[i]);
      out[2 * i] = r[0];
      out[2 * i + 1] = r[1];
    }
    while (i < count) {
      const Word n = count - i < kExtremeRun ? count - i : kExtremeRun;
      range_.push_many(in + i, n, out + 2 * i);
      i += n;
    }
  }

  void reset() noexcept { range_.reset(); }

  template <class F>
  void fields(F& f) {
    range_.fields(f);
  }

 private:
  RollingRange<> range_;
};

struct MINMAX {
  static constexpr const char* qualified_name = "quernel.ta.MINMAX";
  static constexpr const char* summary = "Lowest and highest values over a specified period";
  static constexpr unsigned char tag = 84;
  static constexpr std::array parameters{timeperiod(30)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 2> outputs{"min", "max"};
  using State = MinmaxState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
