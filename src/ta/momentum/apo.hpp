// APO: the absolute price oscillator, the difference of a fast and a slow average of the
// same `matype` (AnyAverage), as TA-Lib computes it:
//
//   result = fast - slow
//
// A fast period above the slow one is swapped with it, as TA-Lib swaps them. Unlike MACD's,
// the two averages both start with the first price (an exponential fast average is seeded
// with the mean of the first `fast` prices). lookback = the greater of the two lookbacks.
#pragma once

#include <algorithm>
#include <array>

#include "parameters.hpp"
#include "ta/averages/moving_average.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

// Formula: a type with `static double of(double fast, double slow) noexcept`.
template <class Formula>
class OscillatorState {
 public:
  OscillatorState(Word fast, Word slow, int matype)
      : fast_(std::min(fast, slow), matype),
        slow_(std::max(fast, slow), matype),
        given_{static_cast<double>(fast), static_cast<double>(slow), static_cast<double>(matype)} {}

  const std::array<double, 3>& given() const noexcept { return given_; }
  Word lookback() const noexcept { return std::max(fast_.lookback(), slow_.lookback()); }

  // NaN until both averages exist: either one's NaN carries into the result.
  double update(double x) noexcept {
    const double fast = fast_.update(x);
    return Formula::of(fast, slow_.update(x));
  }

  // `count` updates at once, out[i] = update(x[i]) bit for bit: each average runs its own
  // batch form over a block of rows, chosen once per block instead of once per row.
  void update_many(const std::array<const double*, 1>& in, double* out, Word count) noexcept {
    constexpr Word kBlock = 128;
    std::array<double, kBlock> slow;
    for (Word i = 0; i < count;) {
      const Word n = count - i < kBlock ? count - i : kBlock;
      fast_.update_many({in[0] + i}, out + i, n);
      slow_.update_many({in[0] + i}, slow.data(), n);
      for (Word k = 0; k < n; ++k, ++i) out[i] = Formula::of(out[i], slow[k]);
    }
  }

  void reset() noexcept {
    fast_.reset();
    slow_.reset();
  }

  template <class F>
  void fields(F& f) {
    fast_.fields(f);
    slow_.fields(f);
  }

 private:
  AnyAverage fast_;
  AnyAverage slow_;
  std::array<double, 3> given_;  // the parameters as given
};

// APO's and PPO's parameters: TA-Lib's default type is 1 (EMA).
inline constexpr std::array kOscillatorParameters{
    integer_parameter("fastperiod", 12, 2, kMaxPeriod),
    integer_parameter("slowperiod", 26, 2, kMaxPeriod),
    integer_parameter("matype", kEma, kSma, kT3),
};

struct APO {
  static constexpr const char* qualified_name = "quernel.ta.APO";
  static constexpr const char* summary = "Absolute Price Oscillator";
  static constexpr unsigned char tag = 120;
  static constexpr const auto& parameters = kOscillatorParameters;
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  struct Formula {
    static double of(double fast, double slow) noexcept { return fast - slow; }
  };
  using State = OscillatorState<Formula>;
  static State create(int fast, int slow, int matype) {
    return State(static_cast<Word>(fast), static_cast<Word>(slow), matype);
  }
  static std::array<double, 3> arguments(const State& s) { return s.given(); }
};

}  // namespace quernel::ta
