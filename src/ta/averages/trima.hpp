// TRIMA: the triangular moving average, the simple average of a simple average. Its weights
// over the last n inputs rise by 1 from the oldest to the middle and fall back by 1 to the
// newest (1 2 3 2 1 for n = 5; 1 2 3 3 2 1 for n = 6), as the two periods are
//
//   inner = n / 2 + 1, outer = (n + 1) / 2 (integer division; equal for odd n, inner =
//   outer + 1 for even n; inner + outer = n + 1)
//
// Two rolling sums, each a WindowSum (NaN and infinities exact):
//
//   s1 = the sum of the last `inner` inputs
//   s2 = the sum of the last `outer` values of s1
//   result = s2 / (inner * outer), NaN until n inputs have been seen
//
// A NaN or an infinity is in s1 for `inner` inputs and in s2 for `outer` values of s1: it
// affects exactly the n results whose window holds it. Period 1 passes every input through
// unchanged, as TA-Lib's TRIMA does; period 2 (an outer window of one) takes s2 = s1.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/core/window_sum.hpp"

namespace quernel::ta {

class TrimaState {
 public:
  // The divisor in doubles: inner * outer (about 2.5e9 at most) would overflow a 32-bit word.
  explicit TrimaState(Word period)
      : period_(period),
        inner_(period / 2 + 1),
        outer_((period + 1) / 2),
        divisor_(static_cast<double>(period / 2 + 1) * static_cast<double>((period + 1) / 2)) {}

  Word period() const noexcept { return period_; }
  Word lookback() const noexcept { return period_ - 1; }

  double update(double x) noexcept {
    if (period_ == 1) [[unlikely]]
      return x;
    const double old = inner_.leaving();
    inner_.push(x);
    const double s1 = inner_sum_.update(inner_, x, old);
    if (!inner_.full()) [[unlikely]]
      return kNaN;
    if (period_ == 2) [[unlikely]]
      return s1 / divisor_;  // an outer window of one: s2 is s1
    return outer_step(s1);
  }

  // `count` updates at once, out[i] = update(x[i]) bit for bit. While both sums are on their
  // usual path (core/window_sum.hpp), a block of rows goes through the inner sum into a buffer
  // of s1, then from the buffer through the outer sum; rows where the outer sum leaves its
  // usual path take the rest of their update (the outer step) one by one, and rows where the
  // inner sum does take the whole update.
  void update_many(const std::array<const double*, 1>& in, double* out, Word count) noexcept {
    const double* x = in[0];
    const double divisor = divisor_;
    double s1[kBlock];
    Word i = 0;
    while (i < count) {
      if (period_ > 2 && inner_sum_.steady(inner_) && outer_sum_.steady(outer_)) {
        const Word end = count - i < kBlock ? count : i + kBlock;
        auto keep = [&s1, i](Word row, double s) { s1[row - i] = s; };
        const Word taken = inner_sum_.run(inner_, x, i, end, keep);  // s1[k] for row i + k
        auto mean = [o = out + i, divisor](Word k, double s) { o[k] = s / divisor; };
        for (Word k = outer_sum_.run(outer_, s1, 0, taken - i, mean); k < taken - i; ++k)
          out[i + k] = outer_step(s1[k]);
        i = taken;
        if (i == end)
          continue;
      }
      out[i] = update(x[i]);
      ++i;
    }
  }

  void reset() noexcept {
    inner_.reset();
    inner_sum_.reset();
    outer_.reset();
    outer_sum_.reset();
  }

  template <class F>
  void fields(F& f) {
    inner_.fields(f);
    inner_sum_.fields(f, inner_);
    outer_.fields(f);
    outer_sum_.fields(f, outer_);
    f.require([this] { return inner_.full() || outer_.size() == 0; },
              "the outer sum starts when the inner window is full");
  }

 private:
  static constexpr Word kBlock = 256;  // the rows of a batch that go through both sums at once

  // The rest of an update once the inner window is full: s1 into the outer sum.
  QUERNEL_TA_INLINE double outer_step(double s1) noexcept {
    const double old_s1 = outer_.leaving();
    outer_.push(s1);
    const double s2 = outer_sum_.update(outer_, s1, old_s1);
    return outer_.full() ? s2 / divisor_ : kNaN;
  }

  Word period_;
  Ring inner_;  // the last `inner` inputs
  WindowSum inner_sum_;
  Ring outer_;  // the last `outer` sums of the inner window
  WindowSum outer_sum_;
  double divisor_;
};

struct TRIMA {
  static constexpr const char* qualified_name = "quernel.ta.TRIMA";
  static constexpr const char* summary = "Triangular Moving Average";
  static constexpr unsigned char tag = 69;
  static constexpr std::array parameters{timeperiod(30, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = TrimaState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
