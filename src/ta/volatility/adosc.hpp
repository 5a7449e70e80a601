// ADOSC: Chaikin's A/D oscillator, a fast minus a slow exponential average of the A/D line
// (ad.hpp). Both averages are seeded as TA-Lib seeds them here: with the first bar's A/D value
// itself (not a mean), and then, with k = 2 / (period + 1),
//
//   average = (k * AD) + ((1 - k) * average)
//
// The result is fast - slow from the max(fastperiod, slowperiod)-th bar on (lookback
// max - 1). A NaN or an infinity in the A/D line stays in both averages until reset.
#pragma once

#include <algorithm>
#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/volatility/ad.hpp"

namespace quernel::ta {

class AdoscState {
 public:
  AdoscState(Word fast, Word slow)
      : fast_period_(fast),
        slow_period_(slow),
        lookback_(std::max(fast, slow) - 1),
        fast_k_(ema_factor(fast)),
        fast_keep_(1.0 - fast_k_),
        slow_k_(ema_factor(slow)),
        slow_keep_(1.0 - slow_k_) {}

  Word fast_period() const noexcept { return fast_period_; }
  Word slow_period() const noexcept { return slow_period_; }
  Word lookback() const noexcept { return lookback_; }

  double update(double high, double low, double close, double volume) noexcept {
    ad_ = accumulate_distribution(ad_, high, low, close, volume);
    if (seen_ == 0) [[unlikely]] {
      fast_ = ad_;
      slow_ = ad_;
    } else {
      fast_ = (fast_k_ * ad_) + (fast_keep_ * fast_);
      slow_ = (slow_k_ * ad_) + (slow_keep_ * slow_);
    }
    if (seen_ < lookback_) [[unlikely]] {
      ++seen_;
      return kNaN;
    }
    seen_ = lookback_ + 1;
    return fast_ - slow_;
  }

  void reset() noexcept {
    ad_ = 0.0;
    fast_ = 0.0;
    slow_ = 0.0;
    seen_ = 0;
  }

  template <class F>
  void fields(F& f) {
    f.real(ad_);
    f.real(fast_);
    f.real(slow_);
    f.count(seen_, lookback_ + 1);
    f.require([this] { return seen_ != 0 || (ad_ == 0.0 && fast_ == 0.0 && slow_ == 0.0); },
              "an oscillator that has seen no bar holds 0.0");
  }

 private:
  Word fast_period_;
  Word slow_period_;
  Word lookback_;
  double fast_k_;
  double fast_keep_;
  double slow_k_;
  double slow_keep_;
  double ad_ = 0.0;    // the A/D line
  double fast_ = 0.0;  // the two averages of it
  double slow_ = 0.0;
  Word seen_ = 0;  // bars since the last reset, up to lookback + 1
};

struct ADOSC {
  static constexpr const char* qualified_name = "quernel.ta.ADOSC";
  static constexpr const char* summary = "Chaikin A/D Oscillator";
  static constexpr unsigned char tag = 95;
  static constexpr std::array parameters{integer_parameter("fastperiod", 3, 2, kMaxPeriod),
                                         integer_parameter("slowperiod", 10, 2, kMaxPeriod)};
  static constexpr std::array<const char*, 4> inputs{"high", "low", "close", "volume"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = AdoscState;
  static State create(int fast, int slow) {
    return State(static_cast<Word>(fast), static_cast<Word>(slow));
  }
  static std::array<double, 2> arguments(const State& s) {
    return {static_cast<double>(s.fast_period()), static_cast<double>(s.slow_period())};
  }
};

}  // namespace quernel::ta
