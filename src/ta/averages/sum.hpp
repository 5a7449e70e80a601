// SUM: TA-Lib's summation operator, the sum of the last `timeperiod` inputs.
//
//   result = the window's sum (WindowSum: sum + (x - old), NaN and infinities exact), NaN
//            until `timeperiod` inputs have been seen
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/core/window_sum.hpp"

namespace quernel::ta {

class SumState {
 public:
  explicit SumState(Word period) : ring_(period) {}

  Word period() const noexcept { return ring_.period(); }
  Word lookback() const noexcept { return ring_.period() - 1; }

  double update(double x) noexcept {
    const double old = ring_.leaving();
    ring_.push(x);
    const double sum = sum_.update(ring_, x, old);
    return ring_.full() ? sum : kNaN;
  }

  // `count` updates at once, out[i] = update(x[i]) bit for bit: the rows on the window sum's
  // usual path in one loop, the others (the window filling, a NaN or an infinity in it, an
  // overflow) one by one.
  void update_many(const std::array<const double*, 1>& in, double* out, Word count) noexcept {
    const double* x = in[0];
    auto sum = [out](Word i, double s) { out[i] = s; };
    Word i = 0;
    while (i < count) {
      if (sum_.steady(ring_)) {
        i = sum_.run(ring_, x, i, count, sum);
        if (i == count)
          break;
      }
      out[i] = update(x[i]);
      ++i;
    }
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
};

struct SUM {
  static constexpr const char* qualified_name = "quernel.ta.SUM";
  static constexpr const char* summary = "Summation";
  static constexpr unsigned char tag = 73;
  static constexpr std::array parameters{timeperiod(30)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = SumState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
