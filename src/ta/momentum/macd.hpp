// MACD: the moving average convergence/divergence of Appel, as TA-Lib computes it: the
// difference of a fast and a slow exponential average, its exponential average (the signal)
// and the difference of the two (the histogram).
//
// The periods are taken in order: a fast period above the slow one is swapped with it, as
// TA-Lib swaps them. The two averages start together: the slow one is seeded with the mean of
// the first `slow` prices, the fast one with the mean of the last `fast` of those same prices
// (prices slow - fast + 1 to slow), so that both give their first value with the `slow`-th
// price. Then
//
//   fast   = ((x - fast) * kf) + fast,  slow = ((x - slow) * ks) + slow
//   line   = fast - slow
//   signal = the exponential average of the line over `signal` values, seeded with the mean
//            of the first `signal` lines
//   result = (line, signal, line - signal), NaN until the signal exists
//
// kf = 2 / (fast + 1) and ks = 2 / (slow + 1); MACDFIX gives 0.15 and 0.075 instead.
#pragma once

#include <algorithm>
#include <array>

#include "parameters.hpp"
#include "ta/averages/ema.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class MacdState {
 public:
  using Result = std::array<double, 3>;

  // fast <= slow (the caller swaps them); the factors belong to the fast and the slow average.
  MacdState(Word fast, Word slow, Word signal, double fast_factor, double slow_factor)
      : fast_(fast, fast_factor), slow_(slow, slow_factor), signal_(signal), delay_(slow - fast) {}

  Word lookback() const noexcept { return slow_.lookback() + signal_.lookback(); }

  Result update(double x) noexcept {
    const double slow = slow_.update(x);
    if (waited_ < delay_) [[unlikely]] {
      ++waited_;
      return all_nan<Result>();
    }
    const double line = fast_.update(x) - slow;
    if (!slow_.ready()) [[unlikely]]
      return all_nan<Result>();
    const double signal = signal_.update(line);
    if (!signal_.ready()) [[unlikely]]
      return all_nan<Result>();
    return {line, signal, line - signal};
  }

  void reset() noexcept {
    fast_.reset();
    slow_.reset();
    signal_.reset();
    waited_ = 0;
  }

  template <class F>
  void fields(F& f) {
    fast_.fields(f);
    slow_.fields(f);
    signal_.fields(f);
    f.count(waited_, delay_);
  }

 private:
  ExponentialState fast_;
  ExponentialState slow_;
  ExponentialState signal_;
  Word delay_;       // slow - fast: the prices the fast average lets pass before it starts
  Word waited_ = 0;  // of those, the ones seen, up to delay_
};

struct MACD {
  static constexpr const char* qualified_name = "quernel.ta.MACD";
  static constexpr const char* summary = "Moving Average Convergence/Divergence";
  static constexpr unsigned char tag = 117;
  static constexpr std::array parameters{
      integer_parameter("fastperiod", 12, 2, kMaxPeriod),
      integer_parameter("slowperiod", 26, 2, kMaxPeriod),
      integer_parameter("signalperiod", 9, 1, kMaxPeriod),
  };
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 3> outputs{"macd", "macdsignal", "macdhist"};
  struct State : MacdState {
    State(Word fast, Word slow, Word signal)
        : MacdState(std::min(fast, slow), std::max(fast, slow), signal,
                    ema_factor(std::min(fast, slow)), ema_factor(std::max(fast, slow))),
          periods{static_cast<double>(fast), static_cast<double>(slow),
                  static_cast<double>(signal)} {}
    std::array<double, 3> periods;  // as given
  };
  static State create(int fast, int slow, int signal) {
    return State(static_cast<Word>(fast), static_cast<Word>(slow), static_cast<Word>(signal));
  }
  static std::array<double, 3> arguments(const State& s) { return s.periods; }
};

}  // namespace quernel::ta
