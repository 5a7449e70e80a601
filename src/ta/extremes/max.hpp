// MAX: the greatest of the last `timeperiod` inputs (and, in min.hpp, MIN: the least).
//
//   result = the window's extreme (core/rolling_extreme.hpp), NaN until `timeperiod` inputs
//            have been seen and while the window holds a NaN
//
// Amortised constant time per input, never a rescan of the window; of equal extremes (0.0 and
// -0.0) the oldest.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/rolling_extreme.hpp"

namespace quernel::ta {

template <class Order>
class WindowExtremeState {
 public:
  explicit WindowExtremeState(Word period) : extreme_(period) {}

  Word period() const noexcept { return extreme_.period(); }
  Word lookback() const noexcept { return extreme_.period() - 1; }

  double update(double x) noexcept {
    extreme_.push(x);
    return extreme_.full() ? extreme_.value() : kNaN;
  }

  // The batch form: row by row while the window is filling or holds a NaN, and up to the
  // last NaN of the inputs; the rest at once (RollingExtreme::push_many), where the result is
  // the extreme itself.
  void update_many(const std::array<const double*, 1>& x, double* out, Word count) noexcept {
    const double* in = x[0];
    const Word numbers = after_last_nan(in, count);
    Word i = 0;
    for (; i < count && (i < numbers || !extreme_.full() || extreme_.nan()); ++i)
      out[i] = update(in[i]);
    extreme_.push_many(in + i, count - i, out + i);
  }

  void reset() noexcept { extreme_.reset(); }

  template <class F>
  void fields(F& f) {
    extreme_.fields(f);
  }

 private:
  RollingExtreme<Order> extreme_;
};

struct MAX {
  static constexpr const char* qualified_name = "quernel.ta.MAX";
  static constexpr const char* summary = "Highest value over a specified period";
  static constexpr unsigned char tag = 80;
  static constexpr std::array parameters{timeperiod(30)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = WindowExtremeState<Greatest>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
