// TEMA: the triple exponential moving average (Mulloy), from three chained EMAs of the same
// period, each seeded as EMA is (with the mean of the previous one's first n values):
//
//   e1 = EMA(x), e2 = EMA(e1), e3 = EMA(e2)
//   result = ((3 * e1) - (3 * e2)) + e3, NaN for the first 3 (n - 1) inputs
//
// Period 1 passes every input through unchanged, as TA-Lib's TEMA does. A NaN or an infinity
// stays in the averages until reset.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/averages/exponential_chain.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class TemaState {
 public:
  explicit TemaState(Word period) : chain_(period) {}

  Word period() const noexcept { return chain_.period(); }
  Word lookback() const noexcept { return 3 * (chain_.period() - 1); }

  double update(double x) noexcept {
    if (chain_.period() == 1) [[unlikely]]
      return x;
    if (!chain_.update(x)) [[unlikely]]
      return kNaN;
    const auto& e = chain_.values();
    return ((3.0 * e[0]) - (3.0 * e[1])) + e[2];
  }

  void reset() noexcept { chain_.reset(); }

  template <class F>
  void fields(F& f) {
    chain_.fields(f);
  }

 private:
  ExponentialChain<3> chain_;
};

struct TEMA {
  static constexpr const char* qualified_name = "quernel.ta.TEMA";
  static constexpr const char* summary = "Triple Exponential Moving Average";
  static constexpr unsigned char tag = 68;
  static constexpr std::array parameters{timeperiod(30, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = TemaState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
