// BBANDS: Bollinger Bands. The middle band is the moving average of `matype` over
// `timeperiod` inputs (ta::AnyAverage); the bands lie `nbdevup` and `nbdevdn` population
// standard deviations of the same window above and below it. As in TA-Lib, the deviation is
// that of the window about its own mean, whatever the average:
//
//   middle = average(x)
//   dev    = sqrt(variance of the window)   (ta/statistics/deviation.hpp)
//   upper  = middle + nbdevup * dev
//   lower  = middle - nbdevdn * dev
//
// The lookback is the average's (at least timeperiod - 1, the deviation's).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "parameters.hpp"
#include "ta/averages/moving_average.hpp"
#include "ta/core/catalogued.hpp"
#include "ta/core/numbers.hpp"
#include "ta/statistics/deviation.hpp"

namespace quernel::ta {

class BbandsState {
 public:
  BbandsState(Word period, double nbdevup, double nbdevdn, int matype)
      : average_(period, matype), variance_(period), nbdevup_(nbdevup), nbdevdn_(nbdevdn) {}

  Word period() const noexcept { return variance_.period(); }
  double nbdevup() const noexcept { return nbdevup_; }
  double nbdevdn() const noexcept { return nbdevdn_; }
  int matype() const noexcept { return average_.matype(); }
  Word lookback() const noexcept { return std::max(average_.lookback(), variance_.period() - 1); }

  std::array<double, 3> update(double x) noexcept {
    const double middle = average_.update(x);
    variance_.update(x);
    const double dev = std::sqrt(variance_.value());
    return {middle + nbdevup_ * dev, middle, middle - nbdevdn_ * dev};
  }

  // The batch form: the middle band of a block by the average's own batch form, the
  // variance's common path a run at a time (WindowVariance::run) and its other inputs
  // by update; each row then as update combines them.
  void update_many(const std::array<const double*, 1>& x, double* out, Word count) noexcept {
    constexpr Word kBlock = 256;
    std::array<double, kBlock> middle;
    for (Word at = 0; at < count; at += kBlock) {
      const double* in = x[0] + at;
      const Word n = count - at < kBlock ? count - at : kBlock;
      average_.update_many({in}, middle.data(), n);
      const auto bands = [&](Word i, double variance) {
        const double dev = std::sqrt(variance);
        const double m = middle[i];
        store_result(out, at + i, std::array<double, 3>{m + nbdevup_ * dev, m, m - nbdevdn_ * dev});
      };
      variance_.run(in, n, bands, [&](Word i) {
        variance_.update(in[i]);
        bands(i, variance_.value());
      });
    }
  }

  void reset() noexcept {
    average_.reset();
    variance_.reset();
  }

  template <class F>
  void fields(F& f) {
    average_.fields(f);
    variance_.fields(f);
  }

 private:
  AnyAverage average_;
  WindowVariance variance_;
  double nbdevup_;
  double nbdevdn_;
};

struct BBANDS {
  static constexpr const char* qualified_name = "quernel.ta.BBANDS";
  static constexpr const char* summary = "Bollinger Bands";
  static constexpr unsigned char tag = 172;
  static constexpr std::array parameters{
      timeperiod(20, 2), real_parameter("nbdevup", 2.0, -kMaxReal, kMaxReal),
      real_parameter("nbdevdn", 2.0, -kMaxReal, kMaxReal), matype_parameter()};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 3> outputs{"upperband", "middleband", "lowerband"};
  using State = BbandsState;
  static State create(int period, double nbdevup, double nbdevdn, int matype) {
    return State(static_cast<Word>(period), nbdevup, nbdevdn, matype);
  }
  static std::array<double, 4> arguments(const State& s) {
    return {static_cast<double>(s.period()), s.nbdevup(), s.nbdevdn(),
            static_cast<double>(s.matype())};
  }
};

}  // namespace quernel::ta
