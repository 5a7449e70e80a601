// SAR: Wilder's parabolic stop and reverse, started as TA-Lib starts it.
//
// Start (the second bar; the first is only kept): the trend is short when the low fell more
// than the high rose and the low did fall (down = low1 - low0 > 0 and down > high1 - high0:
// a minus directional movement), long otherwise. Long: ep = high1, sar = low0; short:
// ep = low1, sar = high0. af = step = min(acceleration, maximum). The second bar is then
// processed as every later one, with itself as the previous bar.
//
// Each bar (high, low), with the previous bar's (prev high, prev low), while long:
//   if low <= sar: reverse. sar = ep, raised to prev high then to high if below them; that is
//                  the result; af = step, ep = low, short;
//                  sar = sar + af * (ep - sar), raised to prev high then to high.
//   otherwise:     the result is sar; if high > ep: ep = high, af = af + step, lowered to
//                  maximum; sar = sar + af * (ep - sar), lowered to prev low then to low.
// While short, the mirror image (reverse when high >= sar; lows for highs, "lowered" for
// "raised"). Every operation rounded once, in the order written.
//
// A NaN in a bar after the first makes the SAR NaN from that bar on, until reset (it is
// recursive); so does a NaN that the arithmetic makes (an infinite price with af = 0).
#pragma once

#include <array>
#include <cmath>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

class SarState {
 public:
  SarState(double acceleration, double maximum)
      : acceleration_(acceleration),
        maximum_(maximum),
        step_(acceleration > maximum ? maximum : acceleration) {}

  double acceleration() const noexcept { return acceleration_; }
  double maximum() const noexcept { return maximum_; }
  Word lookback() const noexcept { return 1; }

  double update(double high, double low) noexcept {
    if (bars_ != 2) [[unlikely]] {
      if (bars_ == 0) {
        high_ = high;
        low_ = low;
        bars_ = 1;
        return kNaN;
      }
      start(high, low);
    }
    if (!(high == high && low == low)) [[unlikely]]
      sar_ = kNaN;  // stays NaN: every comparison with it is false
    const double prev_high = high_;
    const double prev_low = low_;
    high_ = high;
    low_ = low;
    double result;
    if (long_) {
      if (low <= sar_) {
        long_ = false;
        sar_ = at_least(at_least(ep_, prev_high), high);
        result = sar_;
        af_ = step_;
        ep_ = low;
        sar_ = at_least(at_least(sar_ + af_ * (ep_ - sar_), prev_high), high);
      } else {
        result = sar_;
        if (high > ep_) {
          ep_ = high;
          af_ = accelerated();
        }
        sar_ = at_most(at_most(sar_ + af_ * (ep_ - sar_), prev_low), low);
      }
    } else {
      if (high >= sar_) {
        long_ = true;
        sar_ = at_most(at_most(ep_, prev_low), low);
        result = sar_;
        af_ = step_;
        ep_ = high;
        sar_ = at_most(at_most(sar_ + af_ * (ep_ - sar_), prev_low), low);
      } else {
        result = sar_;
        if (low < ep_) {
          ep_ = low;
          af_ = accelerated();
        }
        sar_ = at_least(at_least(sar_ + af_ * (ep_ - sar_), prev_high), high);
      }
    }
    return result;
  }

  void reset() noexcept {
    bars_ = 0;
    long_ = false;
    sar_ = 0.0;
    ep_ = 0.0;
    af_ = 0.0;
    high_ = 0.0;
    low_ = 0.0;
  }

  template <class F>
  void fields(F& f) {
    f.count(bars_, 2);
    f.flag(long_);
    f.real(sar_);
    f.real(ep_);
    f.real(af_);
    f.real(high_);
    f.real(low_);
    f.require(
        [this] {
          return bars_ == 2 ? (af_ >= step_ && af_ <= maximum_)
                            : (!long_ && zero(sar_) && zero(ep_) && zero(af_));
        },
        "a running SAR's factor lies between its step and its maximum; before, all is 0");
    f.require([this] { return bars_ != 0 || (zero(high_) && zero(low_)); },
              "a SAR that has seen no bar holds 0.0");
  }

 private:
  // The first trend, from the first two bars (the first kept in high_, low_).
  void start(double high, double low) noexcept {
    const double up = high - high_;
    const double down = low_ - low;
    long_ = !(down > 0.0 && down > up);
    if (long_) {
      ep_ = high;
      sar_ = low_;
    } else {
      ep_ = low;
      sar_ = high_;
    }
    af_ = step_;
    high_ = high;  // the second bar is its own previous bar
    low_ = low;
    bars_ = 2;
  }

  double accelerated() const noexcept {
    const double af = af_ + step_;
    return af > maximum_ ? maximum_ : af;
  }
  // x raised to `floor` when below it, lowered to `ceiling` when above it (a NaN stays).
  static double at_least(double x, double floor) noexcept { return x < floor ? floor : x; }
  static double at_most(double x, double ceiling) noexcept { return x > ceiling ? ceiling : x; }
  static bool zero(double x) noexcept { return x == 0.0 && !std::signbit(x); }

  double acceleration_;
  double maximum_;
  double step_;        // the factor's start and increment: min(acceleration, maximum)
  Word bars_ = 0;      // bars seen, up to 2 (the first is kept; from the second on, running)
  bool long_ = false;  // the trend
  double sar_ = 0.0;   // the stop for the next bar
  double ep_ = 0.0;    // the extreme point of the trend
  double af_ = 0.0;    // the acceleration factor
  double high_ = 0.0;  // the previous bar's high and low
  double low_ = 0.0;
};

struct SAR {
  static constexpr const char* qualified_name = "quernel.ta.SAR";
  static constexpr const char* summary = "Parabolic SAR";
  static constexpr unsigned char tag = 96;
  static constexpr std::array parameters{real_parameter("acceleration", 0.02, 0.0, kMaxReal),
                                         real_parameter("maximum", 0.2, 0.0, kMaxReal)};
  static constexpr std::array<const char*, 2> inputs{"high", "low"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = SarState;
  static State create(double acceleration, double maximum) { return State(acceleration, maximum); }
  static std::array<double, 2> arguments(const State& s) { return {s.acceleration(), s.maximum()}; }
};

}  // namespace quernel::ta
