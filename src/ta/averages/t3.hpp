// T3: Tillson's T3 moving average. Tillson's generalized DEMA of volume factor a,
// GD(x) = EMA(x) (1 + a) - EMA(EMA(x)) a, applied three times: six chained EMAs of the same
// period, e1 = EMA(x), e2 = EMA(e1), ..., e6 = EMA(e5), each seeded as EMA is (with the mean of
// the previous one's first n values), then moving as ((1 - k) * e) + (k * v) (TA-Lib's form
// for T3, which also keeps the chain's latency short), combined with Tillson's coefficients:
//
//   a2 = a * a, a3 = a2 * a
//   c1 = -a3
//   c2 = (3 * a2) + (3 * a3)
//   c3 = ((-6 * a2) - (3 * a)) - (3 * a3)
//   c4 = ((1 + (3 * a)) + a3) + (3 * a2)
//   result = (((c1 * e6) + (c2 * e5)) + (c3 * e4)) + (c4 * e3), NaN for the first 6 (n - 1)
//
// Period 1 passes every input through unchanged, as TA-Lib's T3 does. A NaN or an infinity
// stays in the averages until reset.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/averages/exponential_chain.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class T3State {
 public:
  T3State(Word period, double vfactor) : chain_(period), vfactor_(vfactor) {
    const double a = vfactor;
    const double a2 = a * a;
    const double a3 = a2 * a;
    c1_ = -a3;
    c2_ = (3.0 * a2) + (3.0 * a3);
    c3_ = ((-6.0 * a2) - (3.0 * a)) - (3.0 * a3);
    c4_ = ((1.0 + (3.0 * a)) + a3) + (3.0 * a2);
  }

  Word period() const noexcept { return chain_.period(); }
  double vfactor() const noexcept { return vfactor_; }
  Word lookback() const noexcept { return 6 * (chain_.period() - 1); }

  double update(double x) noexcept {
    if (chain_.period() == 1) [[unlikely]]
      return x;
    if (!chain_.update(x)) [[unlikely]]
      return kNaN;
    const auto& e = chain_.values();
    return (((c1_ * e[5]) + (c2_ * e[4])) + (c3_ * e[3])) + (c4_ * e[2]);
  }

  // `count` updates at once, out[i] = update(x[i]) bit for bit: the chain's steps in one loop
  // once it is warm.
  void update_many(const std::array<const double*, 1>& in, double* out, Word count) noexcept {
    const double* x = in[0];
    Word i = 0;
    for (; i < count && (chain_.period() == 1 || !chain_.ready()); ++i) out[i] = update(x[i]);
    const double c1 = c1_, c2 = c2_, c3 = c3_, c4 = c4_;
    auto combine = [o = out + i, c1, c2, c3, c4](Word k, const std::array<double, 6>& e) {
      o[k] = (((c1 * e[5]) + (c2 * e[4])) + (c3 * e[3])) + (c4 * e[2]);
    };
    chain_.run(x + i, count - i, combine);
  }

  void reset() noexcept { chain_.reset(); }

  template <class F>
  void fields(F& f) {
    chain_.fields(f);
  }

 private:
  ExponentialChain<6, EmaForm::blend> chain_;
  double vfactor_;
  double c1_, c2_, c3_, c4_;  // Tillson's coefficients, from vfactor
};

struct T3 {
  static constexpr const char* qualified_name = "quernel.ta.T3";
  static constexpr const char* summary = "Triple Exponential Moving Average (T3)";
  static constexpr unsigned char tag = 71;
  static constexpr std::array parameters{timeperiod(5, 1), real_parameter("vfactor", 0.7, 0, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = T3State;
  static State create(int period, double vfactor) {
    return State(static_cast<Word>(period), vfactor);
  }
  static std::array<double, 2> arguments(const State& s) {
    return {static_cast<double>(s.period()), s.vfactor()};
  }
};

}  // namespace quernel::ta
