// MACDFIX: MACD with the periods fixed at 12 and 26 and Appel's factors 0.15 and 0.075 for
// the fast and the slow average in place of 2 / 13 and 2 / 27 (both still seeded with their
// means, as MACD's). Only the signal's period is chosen. See macd.hpp.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/momentum/macd.hpp"

namespace quernel::ta {

struct MACDFIX {
  static constexpr const char* qualified_name = "quernel.ta.MACDFIX";
  static constexpr const char* summary = "Moving Average Convergence/Divergence Fix 12/26";
  static constexpr unsigned char tag = 119;
  static constexpr std::array parameters{integer_parameter("signalperiod", 9, 1, kMaxPeriod)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 3> outputs{"macd", "macdsignal", "macdhist"};
  struct State : MacdState {
    explicit State(Word signal) : MacdState(12, 26, signal, 0.15, 0.075), signal_period(signal) {}
    Word signal_period;
  };
  static State create(int signal) { return State(static_cast<Word>(signal)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.signal_period)};
  }
};

}  // namespace quernel::ta
