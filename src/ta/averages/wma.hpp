// WMA: the linearly weighted moving average, the newest of the last n inputs weighted n, the
// oldest 1, divided by the sum of the weights n (n + 1) / 2:
//
//   weighted = the window's weighted sum (WindowWeightedSum: (weighted - sum) + (n * x), renewed
//              every n inputs; NaN and infinities exact)
//   result   = weighted / (n (n + 1) / 2), NaN until n inputs have been seen; for period 1 the
//              input itself, as TA-Lib's
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/core/window_weighted_sum.hpp"

namespace quernel::ta {

class WmaState {
 public:
  // The divisor in doubles: n (n + 1) would overflow a 32-bit word for large periods; it is at
  // most about 5e9 here, exact in a double.
  explicit WmaState(Word period)
      : ring_(period),
        sums_(period),
        divisor_(static_cast<double>(period) * (static_cast<double>(period) + 1.0) / 2.0) {}

  Word period() const noexcept { return ring_.period(); }
  Word lookback() const noexcept { return ring_.period() - 1; }

  double update(double x) noexcept {
    if (divisor_ == 1.0) [[unlikely]]
      return x;  // period 1: the input itself (0.0 + (1 * -0.0) would lose the sign of zero)
    const double old = ring_.leaving();
    ring_.push(x);
    const double weighted = sums_.update(ring_, x, old);
    return ring_.full() ? weighted / divisor_ : kNaN;
  }

  // `count` updates at once, out[i] = update(x[i]) bit for bit: the rows on the weighted sum's
  // usual path in one loop, the others (the window filling, a NaN or an infinity in it, an
  // overflow) one by one.
  void update_many(const std::array<const double*, 1>& in, double* out, Word count) noexcept {
    const double* x = in[0];
    const double divisor = divisor_;
    auto mean = [out, divisor](Word i, double weighted) { out[i] = weighted / divisor; };
    Word i = 0;
    while (i < count) {
      if (divisor != 1.0 && sums_.steady(ring_)) {
        i = sums_.run(ring_, x, i, count, mean);
        if (i == count)
          break;
      }
      out[i] = update(x[i]);
      ++i;
    }
  }

  void reset() noexcept {
    ring_.reset();
    sums_.reset();
  }

  template <class F>
  void fields(F& f) {
    ring_.fields(f);
    sums_.fields(f, ring_);
  }

 private:
  Ring ring_;
  WindowWeightedSum sums_;
  double divisor_;
};

struct WMA {
  static constexpr const char* qualified_name = "quernel.ta.WMA";
  static constexpr const char* summary = "Weighted Moving Average";
  static constexpr unsigned char tag = 66;
  static constexpr std::array parameters{timeperiod(30, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = WmaState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
