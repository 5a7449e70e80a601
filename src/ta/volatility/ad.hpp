// AD: Chaikin's accumulation/distribution line, the running total of each bar's money flow:
//
//   range = high - low
//   AD    = AD + ((((close - low) - (high - close)) / range) * volume)   when range > 0
//   AD    unchanged                                                     when range <= 0
//
// (a bar without a range, or with its high below its low, moves nothing, as in TA-Lib). The
// total starts at 0.0; lookback 0. A NaN in any input of a bar with a range (or a NaN range)
// makes the total NaN until reset; so does an infinity, once the infinities of both signs
// have met.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

// The accumulation/distribution line after one more bar.
inline double accumulate_distribution(double total, double high, double low, double close,
                                      double volume) noexcept {
  const double range = high - low;
  if (range <= 0.0) [[unlikely]]
    return total;
  return total + ((((close - low) - (high - close)) / range) * volume);
}

class AdState {
 public:
  Word lookback() const noexcept { return 0; }

  double update(double high, double low, double close, double volume) noexcept {
    total_ = accumulate_distribution(total_, high, low, close, volume);
    return total_;
  }

  double value() const noexcept { return total_; }
  void reset() noexcept { total_ = 0.0; }

  template <class F>
  void fields(F& f) {
    f.real(total_);
  }

 private:
  double total_ = 0.0;
};

struct AD {
  static constexpr const char* qualified_name = "quernel.ta.AD";
  static constexpr const char* summary = "Chaikin A/D Line";
  static constexpr unsigned char tag = 94;
  static constexpr std::array<Parameter, 0> parameters{};
  static constexpr std::array<const char*, 4> inputs{"high", "low", "close", "volume"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = AdState;
  static State create() { return State(); }
  static std::array<double, 0> arguments(const State&) { return {}; }
};

}  // namespace quernel::ta
