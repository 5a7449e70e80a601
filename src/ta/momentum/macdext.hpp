// MACDEXT: MACD with an average of any `matype` for the fast line, the slow line and the
// signal (AnyAverage), as TA-Lib computes it.
//
// A fast period above the slow one is swapped with it, together with its type, as TA-Lib
// swaps them. The two averages give their first value together: with `start` the greater of
// their lookbacks, each lets `start - its own lookback` prices pass before it starts (so an
// exponential average is seeded with the mean of the prices that end where the other's seed
// ends, as MACD's fast average). Then
//
//   line   = fast - slow
//   signal = the signal's average of the lines, from the first one on
//   result = (line, signal, line - signal), NaN until the signal exists
//
// lookback = start + the signal's lookback.
#pragma once

#include <algorithm>
#include <array>
#include <utility>

#include "parameters.hpp"
#include "ta/averages/moving_average.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class MacdextState {
 public:
  using Result = std::array<double, 3>;

  // fast <= slow (the caller swaps them).
  MacdextState(Word fast, int fast_type, Word slow, int slow_type, Word signal, int signal_type)
      : fast_(fast, fast_type), slow_(slow, slow_type), signal_(signal, signal_type) {
    start_ = std::max(fast_.lookback(), slow_.lookback());
    fast_delay_ = start_ - fast_.lookback();
    slow_delay_ = start_ - slow_.lookback();
    lookback_ = start_ + signal_.lookback();
  }

  Word lookback() const noexcept { return lookback_; }

  Result update(double x) noexcept {
    if (seen_ < lookback_) [[unlikely]]
      return warm_up(x);
    const double line = fast_.update(x) - slow_.update(x);
    const double signal = signal_.update(line);
    return {line, signal, line - signal};
  }

  // `count` updates at once, out[3 i ...] = update(x[i]) bit for bit: past the lookback, the
  // three averages each run their own batch form over a block of rows (the signal's over the
  // block's lines), chosen once per block instead of once per row.
  void update_many(const std::array<const double*, 1>& in, double* out, Word count) noexcept {
    const double* x = in[0];
    Word i = 0;
    for (; i < count && seen_ < lookback_; ++i) {
      const Result r = update(x[i]);
      std::copy(r.begin(), r.end(), out + 3 * i);
    }
    constexpr Word kBlock = 128;
    std::array<double, kBlock> fast, slow, signal;
    while (i < count) {
      const Word n = count - i < kBlock ? count - i : kBlock;
      fast_.update_many({x + i}, fast.data(), n);
      slow_.update_many({x + i}, slow.data(), n);
      for (Word k = 0; k < n; ++k) fast[k] = fast[k] - slow[k];  // the lines
      signal_.update_many({fast.data()}, signal.data(), n);
      for (Word k = 0; k < n; ++k, ++i) {
        out[3 * i] = fast[k];
        out[3 * i + 1] = signal[k];
        out[3 * i + 2] = fast[k] - signal[k];
      }
    }
  }

  void reset() noexcept {
    fast_.reset();
    slow_.reset();
    signal_.reset();
    seen_ = 0;
  }

  template <class F>
  void fields(F& f) {
    fast_.fields(f);
    slow_.fields(f);
    signal_.fields(f);
    f.count(seen_, lookback_);
  }

 private:
  // The prices before the first result: each average starts at its own place.
  Result warm_up(double x) noexcept {
    const Word at = seen_++;
    const double fast = at >= fast_delay_ ? fast_.update(x) : kNaN;
    const double slow = at >= slow_delay_ ? slow_.update(x) : kNaN;
    if (at >= start_)
      signal_.update(fast - slow);
    return all_nan<Result>();
  }

  AnyAverage fast_;
  AnyAverage slow_;
  AnyAverage signal_;
  Word start_ = 0;       // the price (from 0) with the first line
  Word fast_delay_ = 0;  // the prices each average lets pass before it starts
  Word slow_delay_ = 0;
  Word lookback_ = 0;
  Word seen_ = 0;  // prices since the last reset, up to lookback_
};

struct MACDEXT {
  static constexpr const char* qualified_name = "quernel.ta.MACDEXT";
  static constexpr const char* summary = "MACD with controllable MA type";
  static constexpr unsigned char tag = 118;
  static constexpr std::array parameters{
      integer_parameter("fastperiod", 12, 2, kMaxPeriod),  matype_parameter("fastmatype"),
      integer_parameter("slowperiod", 26, 2, kMaxPeriod),  matype_parameter("slowmatype"),
      integer_parameter("signalperiod", 9, 1, kMaxPeriod), matype_parameter("signalmatype"),
  };
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 3> outputs{"macd", "macdsignal", "macdhist"};
  struct State : MacdextState {
    State(Word fast, int fast_type, Word slow, int slow_type, Word signal, int signal_type)
        : MacdextState(fast <= slow ? fast : slow, fast <= slow ? fast_type : slow_type,
                       fast <= slow ? slow : fast, fast <= slow ? slow_type : fast_type, signal,
                       signal_type),
          given{static_cast<double>(fast),   static_cast<double>(fast_type),
                static_cast<double>(slow),   static_cast<double>(slow_type),
                static_cast<double>(signal), static_cast<double>(signal_type)} {}
    std::array<double, 6> given;  // the parameters as given
  };
  static State create(int fast, int fast_type, int slow, int slow_type, int signal,
                      int signal_type) {
    return State(static_cast<Word>(fast), fast_type, static_cast<Word>(slow), slow_type,
                 static_cast<Word>(signal), signal_type);
  }
  static std::array<double, 6> arguments(const State& s) { return s.given; }
};

}  // namespace quernel::ta
