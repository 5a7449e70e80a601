// TRIX: the one-price rate of change, in percent, of a triple exponential average (an EMA of
// an EMA of an EMA of the price, all of `timeperiod`, each seeded with the mean of its first
// `timeperiod` inputs as EMA is), as TA-Lib computes it:
//
//   e      = EMA(EMA(EMA(price)))
//   result = ((e / previous e) - 1) * 100
//
// The first `e` comes with the (3 * (timeperiod - 1) + 1)-th price; the first result one
// price later (lookback 3 * (timeperiod - 1) + 1). A zero previous `e` is divided by as IEEE
// divides (TA-Lib gives 0.0 there).
#pragma once

#include <array>
#include <cmath>

#include "parameters.hpp"
#include "ta/averages/ema.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class TrixState {
 public:
  explicit TrixState(Word period) : first_(period), second_(period), third_(period) {}

  Word period() const noexcept { return first_.period(); }
  Word lookback() const noexcept { return 3 * first_.lookback() + 1; }

  double update(double x) noexcept {
    if (!started_) [[unlikely]]
      return warm_up(x);
    const double e = third_.update(second_.update(first_.update(x)));
    const double result = ((e / previous_) - 1.0) * 100.0;
    previous_ = e;
    return result;
  }

  void reset() noexcept {
    first_.reset();
    second_.reset();
    third_.reset();
    previous_ = 0.0;
    started_ = false;
  }

  template <class F>
  void fields(F& f) {
    first_.fields(f);
    second_.fields(f);
    third_.fields(f);
    f.real(previous_);
    f.flag(started_);
    f.require([this] { return started_ || (previous_ == 0.0 && !std::signbit(previous_)); },
              "a triple average not yet started holds no previous value");
  }

 private:
  // Each average takes the one before's values from its first on.
  double warm_up(double x) noexcept {
    const double a = first_.update(x);
    if (!first_.ready())
      return kNaN;
    const double b = second_.update(a);
    if (!second_.ready())
      return kNaN;
    const double e = third_.update(b);
    if (!third_.ready())
      return kNaN;
    previous_ = e;
    started_ = true;
    return kNaN;
  }

  ExponentialState first_;
  ExponentialState second_;
  ExponentialState third_;
  double previous_ = 0.0;  // the last triple average
  bool started_ = false;   // whether there is one
};

struct TRIX {
  static constexpr const char* qualified_name = "quernel.ta.TRIX";
  static constexpr const char* summary = "1-day Rate-Of-Change (ROC) of a Triple Smooth EMA";
  static constexpr unsigned char tag = 122;
  static constexpr std::array parameters{timeperiod(30, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = TrixState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
