// The state of the indicators that compare each price with the one `timeperiod` prices
// earlier (MOM, ROC, ROCP, ROCR, ROCR100): a ring of the last `timeperiod` prices, and a
// formula of the price and that earlier one. The first result comes with the
// `timeperiod + 1`-th price (lookback `timeperiod`).
//
// A NaN or an infinity takes part in exactly two results: when it comes, and `timeperiod`
// prices later as the earlier price. A zero earlier price is divided by as IEEE divides (an
// infinity, or NaN for 0 / 0): see each class's page.
#pragma once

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

  void reset() noexcept { ring_.reset(); }

  template <class F>
  void fields(F& f) {
    ring_.fields(f);
  }

 private:
  Ring ring_;
};

}  // namespace quernel::ta
