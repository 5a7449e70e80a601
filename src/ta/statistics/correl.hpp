// CORREL: Pearson's correlation coefficient of real0 and real1 over the last `timeperiod`
// pairs. From the sums of the deviations (ta/statistics/co_deviations.hpp), n = timeperiod:
//
//   cxy = central(n, sxy, sx, sy),  cxx = central(n, sxx, sx, sx),  cyy = central(n, syy, sy, sy)
//   r   = cxy / sqrt(cxx * cyy)           (cxy / (sqrt(cxx) * sqrt(cyy)) where the product
//                                          would overflow or fall below the normal range)
//   the result is r held within [-1, 1]
//
// A window where either series is constant (or cxx or cyy is not positive) gives 0.0, as
// TA-Lib does; a window holding a NaN or an infinity gives NaN.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/statistics/co_deviations.hpp"

namespace quernel::ta {

class CorrelState {
 public:
  explicit CorrelState(Word period) : sums_(period) {}

  Word period() const noexcept { return sums_.period(); }
  Word lookback() const noexcept { return sums_.period() - 1; }

  double update(double x, double y) noexcept {
    sums_.update(x, y);
    if (!sums_.full() || sums_.poisoned()) [[unlikely]]
      return kNaN;
    if (sums_.flat_x() || sums_.flat_y())
      return 0.0;
    const double n = static_cast<double>(sums_.period());
    const double cxy = central(n, sums_.sxy(), sums_.sx(), sums_.sy());
    const double cxx = central(n, sums_.sxx(), sums_.sx(), sums_.sx());
    const double cyy = central(n, sums_.syy(), sums_.sy(), sums_.sy());
    if (cxx <= 0.0 || cyy <= 0.0)
      return 0.0;
    const double product = cxx * cyy;
    const double r = (product >= DBL_MIN && product <= DBL_MAX)
                         ? cxy / std::sqrt(product)
                         : cxy / (std::sqrt(cxx) * std::sqrt(cyy));
    return r > 1.0 ? 1.0 : r < -1.0 ? -1.0 : r;
  }

  void reset() noexcept { sums_.reset(); }

  template <class F>
  void fields(F& f) {
    sums_.fields(f);
  }

 private:
  CoDeviations<true, true, false> sums_;
};

struct CORREL {
  static constexpr const char* qualified_name = "quernel.ta.CORREL";
  static constexpr const char* summary = "Pearson's Correlation Coefficient (r)";
  static constexpr unsigned char tag = 178;
  static constexpr std::array parameters{timeperiod(30, 1)};
  static constexpr std::array<const char*, 2> inputs{"real0", "real1"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = CorrelState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
