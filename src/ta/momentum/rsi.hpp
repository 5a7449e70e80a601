// RSI: Wilder's relative strength index, as TA-Lib computes it:
//
//   average gain g and average loss l over `timeperiod` changes (GainLoss, the division done
//   as a multiplication by 1.0 / timeperiod)
//   result = 100 * (g / (g + l)), and 0.0 when g + l == 0 (no movement: TA-Lib's value)
//
// 100 * g / (g + l) is Wilder's 100 - 100 / (1 + g / l), written without the division by l.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/momentum/gain_loss.hpp"

namespace quernel::ta {

class RsiState {
 public:
  explicit RsiState(Word period) : averages_(period) {}

  Word period() const noexcept { return averages_.period(); }
  Word lookback() const noexcept { return averages_.lookback(); }

  double update(double x) noexcept {
    if (!averages_.update(x)) [[unlikely]]
      return kNaN;
    const double gain = averages_.gain();
    const double total = gain + averages_.loss();
    const double index = 100.0 * (gain / total);
    return total == 0.0 ? 0.0 : index;
  }

  void reset() noexcept { averages_.reset(); }

  template <class F>
  void fields(F& f) {
    averages_.fields(f);
  }

 private:
  GainLoss<Scale::Reciprocal> averages_;
};

struct RSI {
  static constexpr const char* qualified_name = "quernel.ta.RSI";
  static constexpr const char* summary = "Relative Strength Index";
  static constexpr unsigned char tag = 110;
  static constexpr std::array parameters{timeperiod(14, 2)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = RsiState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
