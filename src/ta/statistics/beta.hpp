// BETA: the beta of two series over the last `timeperiod` returns, as TA-Lib computes it: the
// slope of the least-squares regression of real1's returns on real0's, that is the
// covariance of the two returns over the variance of real0's. A return is
//
//   r = (price - previous) / previous,  0.0 when the previous price is 0
//
// carried as hi + lo to twice a double's precision (see change() below), so that the
// rounding of a return costs no accuracy where the beta is ill-conditioned. From the
// unanchored split sums of the returns (ta/statistics/co_deviations.hpp, x = real0's returns,
// y = real1's), n = timeperiod:
//
//   beta = central(n, sxy, sx, sy) / central(n, sxx, sx, sx)
//
// 0.0 where either series of returns is constant over the window, or the denominator is not
// positive (TA-Lib gives 0.0 there too). The first value comes with the (timeperiod + 1)-th
// pair of prices (lookback `timeperiod`). A NaN or an infinity among the prices makes the two
// returns it enters NaN (or infinite), and every window holding one of them NaN.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/statistics/co_deviations.hpp"

namespace quernel::ta {

class BetaState {
 public:
  explicit BetaState(Word period) : sums_(period) {}

  Word period() const noexcept { return sums_.period(); }
  Word lookback() const noexcept { return sums_.period(); }

  double update(double price0, double price1) noexcept {
    if (!seen_) [[unlikely]] {
      previous0_ = price0;
      previous1_ = price1;
      seen_ = true;
      return kNaN;
    }
    double r0, r0_lo, r1, r1_lo;
    change(price0, previous0_, r0, r0_lo);
    change(price1, previous1_, r1, r1_lo);
    previous0_ = price0;
    previous1_ = price1;
    sums_.update(r0, r0_lo, r1, r1_lo);
    if (!sums_.full() || sums_.poisoned()) [[unlikely]]
      return kNaN;
    if (sums_.flat_x() || sums_.flat_y())
      return 0.0;
    const double n = static_cast<double>(sums_.period());
    const double denominator = central(n, sums_.sxx(), sums_.sx(), sums_.sx());
    if (denominator <= 0.0)
      return 0.0;
    return central(n, sums_.sxy(), sums_.sx(), sums_.sy()) / denominator;
  }

  void reset() noexcept {
    sums_.reset();
    previous0_ = 0.0;
    previous1_ = 0.0;
    seen_ = false;
  }

  template <class F>
  void fields(F& f) {
    f.real(previous0_);
    f.real(previous1_);
    f.flag(seen_);
    sums_.fields(f);
    f.require([this] { return seen_ || (previous0_ == 0.0 && previous1_ == 0.0); },
              "a beta that has seen no prices holds 0.0 for them");
    f.require([this] { return seen_ || !sums_.started(); },
              "a beta that has seen no prices has no returns");
  }

 private:
  // The return from `previous` to `price` as hi + lo: (d, d_lo) = price - previous exactly,
  // then two_quotient(d, d_lo, previous); 0.0 when `previous` is 0. A low part that is not a
  // number (prices beyond about 1e299, where the exact product overflows) is dropped.
  static void change(double price, double previous, double& r, double& r_lo) noexcept {
    if (previous == 0.0) {
      r = 0.0;
      r_lo = 0.0;
      return;
    }
    double d, d_lo;
    two_sum(price, -previous, d, d_lo);
    two_quotient(d, d_lo, previous, r, r_lo);
    if (non_finite(r_lo))
      r_lo = 0.0;
  }

  CoDeviations<false, false, true> sums_;  // x: real0's returns, y: real1's, as hi + lo
  double previous0_ = 0.0;
  double previous1_ = 0.0;
  bool seen_ = false;
};

struct BETA {
  static constexpr const char* qualified_name = "quernel.ta.BETA";
  static constexpr const char* summary = "Beta";
  static constexpr unsigned char tag = 179;
  static constexpr std::array parameters{timeperiod(5, 1)};
  static constexpr std::array<const char*, 2> inputs{"real0", "real1"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = BetaState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
