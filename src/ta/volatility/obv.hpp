// OBV: on balance volume, the running total of the volume signed by the close's direction:
//
//   first bar: OBV = volume
//   then:      OBV = OBV + volume if close > previous close,
//                    OBV - volume if close < previous close,
//                    OBV          if they are equal
//
// Lookback 0. A NaN close (or previous close) leaves the direction unknown: the total becomes
// NaN, as does a NaN volume that is added or subtracted, and stays NaN until reset.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class ObvState {
 public:
  Word lookback() const noexcept { return 0; }

  double update(double close, double volume) noexcept {
    if (!seen_) [[unlikely]] {
      total_ = volume;
      seen_ = true;
    } else if (close > previous_close_) {
      total_ = total_ + volume;
    } else if (close < previous_close_) {
      total_ = total_ - volume;
    } else if (close != previous_close_) [[unlikely]] {
      total_ = kNaN;  // a NaN close or previous close
    }
    previous_close_ = close;
    return total_;
  }

  void reset() noexcept {
    total_ = 0.0;
    previous_close_ = 0.0;
    seen_ = false;
  }

  template <class F>
  void fields(F& f) {
    f.real(total_);
    f.real(previous_close_);
    f.flag(seen_);
  }

 private:
  double total_ = 0.0;
  double previous_close_ = 0.0;
  bool seen_ = false;
};

struct OBV {
  static constexpr const char* qualified_name = "quernel.ta.OBV";
  static constexpr const char* summary = "On Balance Volume";
  static constexpr unsigned char tag = 93;
  static constexpr std::array<Parameter, 0> parameters{};
  static constexpr std::array<const char*, 2> inputs{"real", "volume"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = ObvState;
  static State create() { return State(); }
  static std::array<double, 0> arguments(const State&) { return {}; }
};

}  // namespace quernel::ta
