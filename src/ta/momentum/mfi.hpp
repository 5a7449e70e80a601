// MFI: the money flow index, as TA-Lib computes it: the share of the money that flowed in on
// rising typical prices, over the last `timeperiod` bars.
//
//   tp     = ((high + low) + close) / 3.0
//   flow   = tp * volume
//   change = tp - previous tp                                     (from the second bar on)
//   the flow is positive when change > 0, negative when change < 0, and neither when the
//   change is negligible beside the two prices (negligible.hpp: |change| <= 1e-14 * (|tp| +
//   |previous tp|), TA-Lib's rule) or zero; a NaN flow or change goes to both sides as NaN
//   positive, negative = the sums of the last `timeperiod` positive and negative flows
//                        (WindowTotal: 0.0 exactly while a side has none)
//   total  = positive + negative
//   result = 100.0 * (positive / total), 0.0 when total == 0 (no money flow: TA-Lib's value)
//
// lookback = timeperiod (the first bar has no change).
#pragma once

#include <array>
#include <cmath>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/select.hpp"
#include "ta/momentum/negligible.hpp"
#include "ta/core/window_total.hpp"

namespace quernel::ta {

class MfiState {
 public:
  explicit MfiState(Word period) : positive_(period), negative_(period) {}

  Word period() const noexcept { return positive_.period(); }
  Word lookback() const noexcept { return positive_.period(); }

  double update(double high, double low, double close, double volume) noexcept {
    const double tp = ((high + low) + close) / 3.0;
    if (!seen_) [[unlikely]] {
      previous_ = tp;
      seen_ = true;
      return kNaN;
    }
    const double flow = tp * volume;
    const double change = tp - previous_;
    const bool unknown = flow != flow || change != change;
    const bool moved = !negligible(change, std::fabs(tp) + std::fabs(previous_));
    previous_ = tp;
    const double carried = unknown ? kNaN : flow;
    const double positive = positive_.push(keep_if(unknown || (moved && change > 0.0), carried));
    const double negative = negative_.push(keep_if(unknown || (moved && change < 0.0), carried));
    if (!positive_.full()) [[unlikely]]
      return kNaN;
    const double total = positive + negative;
    const double index = 100.0 * (positive / total);
    return total == 0.0 ? 0.0 : index;
  }

  void reset() noexcept {
    positive_.reset();
    negative_.reset();
    previous_ = 0.0;
    seen_ = false;
  }

  template <class F>
  void fields(F& f) {
    f.real(previous_);
    f.flag(seen_);
    positive_.fields(f);
    negative_.fields(f);
    f.require([this] { return seen_ || (previous_ == 0.0 && !std::signbit(previous_)); },
              "a fresh state holds no price");
    f.require([this] { return positive_.size() == negative_.size(); },
              "both sides hold the same bars");
    f.require([this] { return seen_ || positive_.size() == 0; }, "flows come after a price");
  }

 private:
  WindowTotal positive_;
  WindowTotal negative_;
  double previous_ = 0.0;  // the previous typical price
  bool seen_ = false;
};

struct MFI {
  static constexpr const char* qualified_name = "quernel.ta.MFI";
  static constexpr const char* summary = "Money Flow Index";
  static constexpr unsigned char tag = 136;
  static constexpr std::array parameters{timeperiod(14)};
  static constexpr std::array<const char*, 4> inputs{"high", "low", "close", "volume"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = MfiState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
