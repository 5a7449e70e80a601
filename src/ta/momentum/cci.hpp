// CCI: Lambert's commodity channel index, as TA-Lib computes it: how far the typical price
// lies from its mean over the last `timeperiod` bars, in units of 0.015 times their mean
// absolute deviation.
//
//   tp        = ((high + low) + close) / 3.0, kept in a ring of `timeperiod` slots
//   sum       = the ring's slots added in slot order (slot 0 first), afresh for every bar
//   mean      = sum / timeperiod
//   deviation = (|slot - mean| added in slot order) / timeperiod
//   distance  = tp - mean
//   result    = distance / (0.015 * deviation); 0.0 when the distance or the deviation is
//               negligible beside |mean| (negligible.hpp: at most 1e-14 * |mean|, TA-Lib's
//               rule for a flat window and for a price at its mean); NaN until `timeperiod`
//               bars have been seen
//
// The ring is written from slot 0 on after the first bar, so slot order is the order TA-Lib
// adds its circular buffer in. The mean absolute deviation needs every slot once the mean is
// known: O(timeperiod) per bar, by definition; memory `timeperiod` doubles. A NaN or an
// infinity affects exactly the `timeperiod` results whose window holds it.
#pragma once

#include <array>
#include <cmath>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/momentum/negligible.hpp"

namespace quernel::ta {

class CciState {
 public:
  explicit CciState(Word period) : ring_(period), divisor_(static_cast<double>(period)) {}

  Word period() const noexcept { return ring_.period(); }
  Word lookback() const noexcept { return ring_.period() - 1; }

  double update(double high, double low, double close) noexcept {
    const double tp = ((high + low) + close) / 3.0;
    ring_.push(tp);
    if (!ring_.full()) [[unlikely]]
      return kNaN;
    const Word n = ring_.period();
    double sum = 0.0;
    for (Word i = 0; i < n; ++i) sum = sum + ring_.slot(i);
    const double mean = sum / divisor_;
    double deviation = 0.0;
    for (Word i = 0; i < n; ++i) deviation = deviation + std::fabs(ring_.slot(i) - mean);
    deviation = deviation / divisor_;
    const double distance = tp - mean;
    const double scale = std::fabs(mean);
    const double index = distance / (0.015 * deviation);
    return negligible(distance, scale) || negligible(deviation, scale) ? 0.0 : index;
  }

  void reset() noexcept { ring_.reset(); }

  template <class F>
  void fields(F& f) {
    ring_.fields(f);
  }

 private:
  Ring ring_;
  double divisor_;  // timeperiod
};

struct CCI {
  static constexpr const char* qualified_name = "quernel.ta.CCI";
  static constexpr const char* summary = "Commodity Channel Index";
  static constexpr unsigned char tag = 134;
  static constexpr std::array parameters{timeperiod(14)};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = CciState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
