// NATR: the normalized average true range, the ATR as a percentage of the close:
//
//   NATR = (ATR / close) * 100, and 0 for a close of 0 (as TA-Lib gives it)
//
// Lookback n, as ATR. A NaN or an infinity in the ATR stays until reset; a NaN close gives NaN
// for its bar (and, through the next true range, the ATR's NaN from then on).
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/volatility/atr.hpp"

namespace quernel::ta {

class NatrState {
 public:
  explicit NatrState(Word period) : atr_(period) {}

  Word period() const noexcept { return atr_.period(); }
  Word lookback() const noexcept { return atr_.lookback(); }

  double update(double high, double low, double close) noexcept {
    const double atr = atr_.update(high, low, close);
    if (!atr_.ready()) [[unlikely]]
      return kNaN;
    return close == 0.0 ? 0.0 : (atr / close) * 100.0;
  }

  void reset() noexcept { atr_.reset(); }

  template <class F>
  void fields(F& f) {
    atr_.fields(f);
  }

 private:
  AtrState atr_;
};

struct NATR {
  static constexpr const char* qualified_name = "quernel.ta.NATR";
  static constexpr const char* summary = "Normalized Average True Range";
  static constexpr unsigned char tag = 92;
  static constexpr std::array parameters{timeperiod(14, 1)};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = NatrState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
