// MIDPOINT: the middle of the range of the last `timeperiod` inputs.
//
//   result = (greatest + least) / 2.0 over the window (core/rolling_extreme.hpp): the sum
//            rounded, then halved; NaN until `timeperiod` inputs have been seen and while the
//            window holds a NaN
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/rolling_extreme.hpp"

namespace quernel::ta {

class MidpointState {
 public:
  explicit MidpointState(Word period) : range_(period) {}

  Word period() const noexcept { return range_.period(); }
  Word lookback() const noexcept { return range_.period() - 1; }

  double update(double x) noexcept {
    range_.push(x);
    return range_.full() ? (range_.max() + range_.min()) / 2.0 : kNaN;
  }

  // The batch form: row by row while the window is filling or holds a NaN, and up to the
  // last NaN of the inputs; the rest a run at a time (RollingRange::push_many).
  void update_many(const std::array<const double*, 1>& x, double* out, Word count) noexcept {
    const double* in = x[0];
    const Word numbers = after_last_nan(in, count);
    Word i = 0;
    for (; i < count && (i < numbers || !range_.full() || range_.nan()); ++i)
      out[i] = update(in[i]);
    double range[2 * kExtremeRun];
    while (i < count) {
      const Word n = count - i < kExtremeRun ? count - i : kExtremeRun;
      range_.push_many(in + i, n, range);
      for (Word k = 0; k < n; ++k) out[i + k] = (range[2 * k + 1] + range[2 * k]) / 2.0;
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

struct MIDPOINT {
  static constexpr const char* qualified_name = "quernel.ta.MIDPOINT";
  static constexpr const char* summary = "MidPoint over period";
  static constexpr unsigned char tag = 85;
  static constexpr std::array parameters{timeperiod(14)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = MidpointState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
