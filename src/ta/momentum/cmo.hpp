// CMO: Chande's momentum oscillator, as TA-Lib computes it: from the average gain and loss
// smoothed as RSI's (not Chande's plain sums over the window):
//
//   average gain g and average loss l over `timeperiod` changes (GainLoss, dividing by
//   timeperiod)
//   result = 100 * ((g - l) / (g + l)), and 0.0 when g + l == 0 (no movement: TA-Lib's value)
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/momentum/gain_loss.hpp"

namespace quernel::ta {

class CmoState {
 public:
  explicit CmoState(Word period) : averages_(period) {}

  Word period() const noexcept { return averages_.period(); }
  Word lookback() const noexcept { return averages_.lookback(); }

  double update(double x) noexcept {
    if (!averages_.update(x)) [[unlikely]]
      return kNaN;
    const double gain = averages_.gain();
    const double loss = averages_.loss();
    const double total = gain + loss;
    const double oscillator = 100.0 * ((gain - loss) / total);
    return total == 0.0 ? 0.0 : oscillator;
  }

  void reset() noexcept { averages_.reset(); }

  template <class F>
  void fields(F& f) {
    averages_.fields(f);
  }

 private:
  GainLoss<Scale::Divide> averages_;
};

struct CMO {
  static constexpr const char* qualified_name = "quernel.ta.CMO";
  static constexpr const char* summary = "Chande Momentum Oscillator";
  static constexpr unsigned char tag = 111;
  static constexpr std::array parameters{timeperiod(14, 2)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = CmoState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
