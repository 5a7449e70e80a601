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

#include "lanes.hpp"
#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/statistics/co_deviations.hpp"

namespace quernel::ta {

class BetaState {
  using Sums = CoDeviations<false, false, true>;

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
    return ratio(static_cast<double>(sums_.period()), sums_.sxy(), sums_.sx(), sums_.sy(),
                 sums_.sxx());
  }

  // `count` updates, out[i] = update(x[0][i], x[1][i]) bit for bit: per block of rows on the
  // sums' common path, the returns of every row first (two series in lanes), then the sums by
  // the passes of CoDeviations::slide, then the results two rows at a time (pass 3); the other
  // rows by update.
  void update_many(const std::array<const double*, 2>& x, double* out, Word count) noexcept {
    const double* price0 = x[0];
    const double* price1 = x[1];
    Sums::Block b;
    double r0[Sums::kBlock], r0_lo[Sums::kBlock], r1[Sums::kBlock], r1_lo[Sums::kBlock];
    Word i = 0;
    while (i < count) {
      Word m = seen_ && sums_.slides() ? Sums::kBlock : 0;
      if (m > count - i)
        m = count - i;
      if (m != 0) {
        returns(price0 + i, price1 + i, m, r0, r0_lo, r1, r1_lo);
        m = sums_.slide(r0, r0_lo, r1, r1_lo, m, b);
      }
      if (m == 0) {
        out[i] = update(price0[i], price1[i]);
        ++i;
        continue;
      }
      results(b, m, out + i);
      previous0_ = price0[i + m - 1];
      previous1_ = price1[i + m - 1];
      i += m;
    }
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

  // The returns of m rows, from the previous prices on: both series' return of a row in lanes,
  // each as `change` (the rows whose split would need scaling by `change` itself).
  void returns(const double* price0, const double* price1, Word m, double* r0, double* r0_lo,
               double* r1, double* r1_lo) const noexcept {
    using lanes::Pair;
    Pair previous = lanes::pair(previous0_, previous1_);
    for (Word i = 0; i < m; ++i) {
      const Pair price = lanes::pair(price0[i], price1[i]);
      Pair d, d_lo, q, mq, me;
      two_sum(price, -previous, d, d_lo);
      q = d / previous;  // two_quotient(d, d_lo, previous)
      lanes::Mask big{0, 0};
      two_product(q, previous, mq, me, big);
      Pair r_lo = (((d - mq) - me) + d_lo) / previous;
      if (any(big)) [[unlikely]] {
        change(price0[i], i == 0 ? previous0_ : price0[i - 1], r0[i], r0_lo[i]);
        change(price1[i], i == 0 ? previous1_ : price1[i - 1], r1[i], r1_lo[i]);
        previous = price;
        continue;
      }
      const lanes::Mask moved = previous != lanes::both(0.0);  // 0.0 after a price of 0
      r_lo = lanes::keep(moved & (r_lo - r_lo == lanes::both(0.0)), r_lo);  // numbers only
      q = lanes::keep(moved, q);
      r0[i] = q[0];
      r1[i] = q[1];
      r0_lo[i] = r_lo[0];
      r1_lo[i] = r_lo[1];
      previous = price;
    }
  }

  // beta from the sums of a full window holding only numbers, whose x and y are not flat.
  static double ratio(double n, const CompensatedSum& sxy, const CompensatedSum& sx,
                      const CompensatedSum& sy, const CompensatedSum& sxx) noexcept {
    const double denominator = central(n, sxx, sx, sx);
    if (denominator <= 0.0)
      return 0.0;
    return central(n, sxy, sx, sy) / denominator;
  }

  // Row i's result from the sums after it in a block.
  double result(const Sums::Block& b, Word i) const noexcept {
    if (b.flat[i])
      return 0.0;
    return ratio(static_cast<double>(sums_.period()), b.sum(Sums::kSxy, i), b.sum(Sums::kSx, i),
                 b.sum(Sums::kSy, i), b.sum(Sums::kSxx, i));
  }

  // Pass 3: the results of m rows of a block, two at a time where neither window is flat and
  // both denominators are positive; the other rows by `result`.
  void results(const Sums::Block& b, Word m, double* out) const noexcept {
    using lanes::Pair;
    const Pair n = lanes::both(static_cast<double>(sums_.period()));
    b.results(
        m, out, [&](Word i) { return result(b, i); },
        [&](Word i, double* two) {
          const Pair sx = b.hi_pair(Sums::kSx, i), sx_lo = b.lo_pair(Sums::kSx, i);
          const Pair sy = b.hi_pair(Sums::kSy, i), sy_lo = b.lo_pair(Sums::kSy, i);
          lanes::Mask big{0, 0};
          const Pair denominator = central(n, b.hi_pair(Sums::kSxx, i), b.lo_pair(Sums::kSxx, i),
                                           sx, sx_lo, sx, sx_lo, big);
          const Pair numerator = central(n, b.hi_pair(Sums::kSxy, i), b.lo_pair(Sums::kSxy, i), sx,
                                         sx_lo, sy, sy_lo, big);
          if (any(big) || !all(denominator > lanes::both(0.0))) [[unlikely]]
            return false;
          lanes::store(two, numerator / denominator);
          return true;
        });
  }

  Sums sums_;  // x: real0's returns, y: real1's, as hi + lo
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
