// AROON: how recent the highest high and the lowest low are, over the last `timeperiod + 1`
// bars (the current bar and `timeperiod` before it), as (aroondown, aroonup). Among equal
// extremes the newest counts (TA-Lib's choice; Ties::newest in core/rolling_extreme.hpp).
//
//   n        = timeperiod; age = how many bars ago the extreme came (0 to n)
//   aroonup   = (100.0 * (n - age of the highest high)) / n
//   aroondown = (100.0 * (n - age of the lowest low)) / n
//
// n - age is a whole number, and so is its product with 100 (exact): each result is the exact
// quotient, rounded once. NaN until n + 1 bars have been seen; each output is NaN while its
// window holds a NaN. (AROONOSC, aroonosc.hpp, shares the state.)
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/rolling_extreme.hpp"

namespace quernel::ta {

class AroonState {
 public:
  explicit AroonState(Word period)
      : highest_(period + 1), lowest_(period + 1), n_(static_cast<double>(period)) {}

  Word period() const noexcept { return highest_.period() - 1; }
  Word lookback() const noexcept { return period(); }

  // (aroondown, aroonup).
  std::array<double, 2> update(double high, double low) noexcept {
    push(high, low);
    if (!highest_.full())
      return {kNaN, kNaN};
    return {score(lowest_.nan(), lowest_.age()), score(highest_.nan(), highest_.age())};
  }

  // For AROONOSC: aroonup - aroondown, as (100.0 * (age of the low - age of the high)) / n.
  double oscillator(double high, double low) noexcept {
    push(high, low);
    if (!highest_.full() || highest_.nan() || lowest_.nan())
      return kNaN;
    const double apart =
        static_cast<double>(lowest_.age()) - static_cast<double>(highest_.age());  // exact
    return (100.0 * apart) / n_;
  }

  void reset() noexcept {
    highest_.reset();
    lowest_.reset();
  }

  template <class F>
  void fields(F& f) {
    highest_.fields(f);
    lowest_.fields(f);
    f.require([this] { return highest_.size() == lowest_.size(); },
              "both windows hold the same bars");
  }

 private:
  void push(double high, double low) noexcept {
    highest_.push(high);
    lowest_.push(low);
  }
  double score(bool nan, Word age) const noexcept {
    return nan ? kNaN : (100.0 * (n_ - static_cast<double>(age))) / n_;
  }

  RollingExtreme<Greatest, Ties::newest> highest_;
  RollingExtreme<Least, Ties::newest> lowest_;
  double n_;
};

struct AROON {
  static constexpr const char* qualified_name = "quernel.ta.AROON";
  static constexpr const char* summary = "Aroon";
  static constexpr unsigned char tag = 87;
  static constexpr std::array parameters{timeperiod(14)};
  static constexpr std::array<const char*, 2> inputs{"high", "low"};
  static constexpr std::array<const char*, 2> outputs{"aroondown", "aroonup"};
  using State = AroonState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
