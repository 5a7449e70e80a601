// SMA: the simple moving average, the mean of the last `timeperiod` inputs.
//
//   sum    = the window's sum (WindowSum: sum + (x - old), NaN and infinities exact)
//   result = sum / timeperiod, NaN until `timeperiod` inputs have been seen; for period 1 the
//            input itself (the running sum of a window of one need not be its input)
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/core/window_sum.hpp"

namespace quernel::ta {

class SmaState {
 public:
  explicit SmaState(Word period) : ring_(period), divisor_(static_cast<double>(period)) {}

  Word period() const noexcept { return ring_.period(); }
  Word lookback() const noexcept { return ring_.period() - 1; }

  double update(double x) noexcept {
    const double old = ring_.leaving();
    ring_.push(x);
    const double sum = sum_.update(ring_, x, old);
    if (!ring_.full()) [[unlikely]]
      return kNaN;
    return divisor_ == 1.0 ? x : sum / divisor_;
  }

  // `count` updates at once, out[i] = update(x[i]) bit for bit: the rows on the window sum's
  // usual path in one loop, the others (the window filling, a NaN or an infinity in it, an
  // overflow) one by one.
  void update_many(const std::array<const double*, 1>& in, double* out, Word count) noexcept {
    const double* x = in[0];
    const double divisor = divisor_;
    auto mean = [out, divisor](Word i, double sum) { out[i] = sum / divisor; };
    auto input = [out, x](Word i, double) { out[i] = x[i]; };
    Word i = 0;
    while (i < count) {
      if (sum_.steady(ring_)) {
        i = divisor == 1.0 ? sum_.run(ring_, x, i, count, input)
                           : sum_.run(ring_, x, i, count, mean);
        if (i == count)
          break;
      }
      out[i] = update(x[i]);
      ++i;
    }
  }

  // The current mean, NaN before the window is full (for states that read it).
  double value() const noexcept {
    if (!ring_.full())
      return kNaN;
    return divisor_ == 1.0 ? ring_.newest() : sum_.value(ring_) / divisor_;
  }

  void reset() noexcept {
    ring_.reset();
    sum_.reset();
  }

  template <class F>
  void fields(F& f) {
    ring_.fields(f);
    sum_.fields(f, ring_);
  }

 private:
  Ring ring_;
  WindowSum sum_;
  double divisor_;
};

struct SMA {
  static constexpr const char* qualified_name = "quernel.ta.SMA";
  static constexpr const char* summary = "Simple Moving Average";
  static constexpr unsigned char tag = 64;
  static constexpr std::array parameters{timeperiod(30, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = SmaState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
