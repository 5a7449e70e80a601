// MAXINDEX: the position of the greatest of the last `timeperiod` inputs (and, in
// minindex.hpp, MININDEX: of the least), counted from the first row fed since the last reset
// (0), leading rows with a NaN included, as TA-Lib's Python functions count array positions.
// Among equal extremes, TA-Lib's choice (Ties::history in core/rolling_extreme.hpp).
//
//   rows   = rows fed since the reset, skipped leading rows included (a double: exact to 2**53)
//   result = (rows - 1) - age of the extreme, NaN until `timeperiod` inputs have been seen and
//            while the window holds a NaN
//
// A float, where TA-Lib returns integers (0 during its lookback, where this gives NaN).
#pragma once

#include <array>
#include <cstdint>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/rolling_extreme.hpp"

namespace quernel::ta {

template <class Order>
class ExtremeIndexState {
 public:
  explicit ExtremeIndexState(Word period) : extreme_(period) {}

  Word period() const noexcept { return extreme_.period(); }
  Word lookback() const noexcept { return extreme_.period() - 1; }

  // A leading row with a NaN, before the first input: it still takes a position.
  void skip() noexcept { rows_ = rows_ + 1.0; }

  double update(double x) noexcept {
    rows_ = rows_ + 1.0;
    extreme_.push(x);
    if (!extreme_.full() || extreme_.nan())
      return kNaN;
    return (rows_ - 1.0) - static_cast<double>(extreme_.age());
  }

  void reset() noexcept {
    extreme_.reset();
    rows_ = 0.0;
  }

  template <class F>
  void fields(F& f) {
    extreme_.fields(f);
    f.real(rows_);
    f.require(
        [this] { return whole_count(rows_) && rows_ >= static_cast<double>(extreme_.size()); },
        "an index counts whole rows, at least the inputs its window holds");
  }

 private:
  // 0 <= x <= 2**53 and whole (checked before the conversion, which is then exact). Through a
  // signed integer: on 32-bit x86 an unsigned 64-bit one returns to double with an x87 add.
  static bool whole_count(double x) noexcept {
    return x >= 0.0 && x <= 9007199254740992.0 &&
           static_cast<double>(static_cast<std::int64_t>(x)) == x;
  }

  RollingExtreme<Order, Ties::history> extreme_;
  double rows_ = 0.0;  // rows since the reset; stays at 2**53 beyond (x + 1 rounds back to it)
};

struct MAXINDEX {
  static constexpr const char* qualified_name = "quernel.ta.MAXINDEX";
  static constexpr const char* summary = "Index of highest value over a specified period";
  static constexpr unsigned char tag = 82;
  static constexpr std::array parameters{timeperiod(30)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"integer"};
  using State = ExtremeIndexState<Greatest>;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
