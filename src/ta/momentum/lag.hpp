// The state of the indicators that compare each price with the one `timeperiod` prices
// earlier (MOM, ROC, ROCP, ROCR, ROCR100): a ring of the last `timeperiod` prices, and a
// formula of the price and that earlier one. The first result comes with the
// `timeperiod + 1`-th price (lookback `timeperiod`).
//
// A NaN or an infinity takes part in exactly two results: when it comes, and `timeperiod`
// prices later as the earlier price. A zero earlier price is divided by as IEEE divides (an
// infinity, or NaN for 0 / 0): see each class's page.
#pragma once

#include <array>

#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"

namespace quernel::ta {

// Formula: a type with `static double of(double price, double earlier) noexcept`.
template <class Formula>
class LagState {
 public:
  explicit LagState(Word period) : ring_(period) {}

  Word period() const noexcept { return ring_.period(); }
  Word lookback() const noexcept { return ring_.period(); }

  double update(double x) noexcept {
    const double earlier = ring_.leaving();
    const bool full = ring_.full();
    ring_.push(x);
    const double result = Formula::of(x, earlier);
    return full ? result : kNaN;
  }

  // `count` updates at once, out[i] = update(x[i]) bit for bit: once the ring has been passed
  // (from the `period`-th row of the batch on) the earlier price is the batch's own, and the
  // rows are independent.
  void update_many(const std::array<const double*, 1>& in, double* out, Word count) noexcept {
    const double* x = in[0];
    const Word period = ring_.period();
    const Word head = count < period ? count : period;
    for (Word i = 0; i < head; ++i) out[i] = update(x[i]);
    if (count == head)
      return;
    for (Word i = head; i < count; ++i) out[i] = Formula::of(x[i], x[i - period]);
    ring_.push_many(x + head, count - head);
  }

  void reset() noexcept { ring_.reset(); }

  template <class F>
  void fields(F& f) {
    ring_.fields(f);
  }

 private:
  Ring ring_;
};

}  // namespace quernel::ta
