// MIDPRICE: the middle of the highest high and the lowest low of the last `timeperiod` bars.
//
//   result = (highest high + lowest low) / 2.0 over the window (core/rolling_extreme.hpp): the
//            sum rounded, then halved; NaN until `timeperiod` bars have been seen and while
//            either window holds a NaN
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/rolling_extreme.hpp"

namespace quernel::ta {

class MidpriceState {
 public:
  explicit MidpriceState(Word period) : highest_(period), lowest_(period) {}

  Word period() const noexcept { return highest_.period(); }
  Word lookback() const noexcept { return highest_.period() - 1; }

  double update(double high, double low) noexcept {
    highest_.push(high);
    lowest_.push(low);
    return highest_.full() ? (highest_.value() + lowest_.value()) / 2.0 : kNaN;
  }

  // The batch form: row by row while the windows are filling or hold a NaN, and up to the
  // last NaN of the inputs; the rest a run at a time (RollingExtreme::push_many).
  void update_many(const std::array<const double*, 2>& x, double* out, Word count) noexcept {
    const double* high = x[0];
    const double* low = x[1];
    const Word numbers = after_last_nan(high, low, count);
    Word i = 0;
    for (; i < count && (i < numbers || !highest_.full() || highest_.nan() || lowest_.nan()); ++i)
      out[i] = update(high[i], low[i]);
    double greatest[kExtremeRun];
    double least[kExtremeRun];
    while (i < count) {
      const Word n = count - i < kExtremeRun ? count - i : kExtremeRun;
      highest_.push_many(high + i, n, greatest);
      lowest_.push_many(low + i, n, least);
      for (Word k = 0; k < n; ++k) out[i + k] = (greatest[k] + least[k]) / 2.0;
      i += n;
    }
  }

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

struct MIDPRICE {
  static constexpr const char* qualified_name = "quernel.ta.MIDPRICE";
  static constexpr const char* summary = "Midpoint Price over period";
  static constexpr unsigned char tag = 86;
  static constexpr std::array parameters{timeperiod(14)};
  static constexpr std::array<const char*, 2> inputs{"high", "low"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = MidpriceState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
