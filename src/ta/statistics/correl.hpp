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

#include "lanes.hpp"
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
    return coefficient(static_cast<double>(sums_.period()), sums_.sxy(), sums_.sx(), sums_.sy(),
                       sums_.sxx(), sums_.syy());
  }

  // `count` updates, out[i] = update(x[0][i], x[1][i]) bit for bit: the pairs on the sums'
  // common path go by the passes of CoDeviations::slide, their results two at a time (pass 3),
  // the others by update.
  void update_many(const std::array<const double*, 2>& x, double* out, Word count) noexcept {
    Sums::Block b;
    Word i = 0;
    while (i < count) {
      const Word m = sums_.slide(x[0] + i, nullptr, x[1] + i, nullptr, count - i, b);
      if (m == 0) {
        out[i] = update(x[0][i], x[1][i]);
        ++i;
        continue;
      }
      results(b, m, out + i);
      i += m;
    }
  }

  void reset() noexcept { sums_.reset(); }

  template <class F>
  void fields(F& f) {
    sums_.fields(f);
  }

 private:
  using Sums = CoDeviations<true, true, false>;

  // r from the sums of a full window holding only numbers, whose x and y are not flat.
  static double coefficient(double n, const CompensatedSum& sxy, const CompensatedSum& sx,
                            const CompensatedSum& sy, const CompensatedSum& sxx,
                            const CompensatedSum& syy) noexcept {
    const double cxy = central(n, sxy, sx, sy);
    const double cxx = central(n, sxx, sx, sx);
    const double cyy = central(n, syy, sy, sy);
    if (cxx <= 0.0 || cyy <= 0.0)
      return 0.0;
    const double product = cxx * cyy;
    const double r = (product >= DBL_MIN && product <= DBL_MAX)
                         ? cxy / std::sqrt(product)
                         : cxy / (std::sqrt(cxx) * std::sqrt(cyy));
    return r > 1.0 ? 1.0 : r < -1.0 ? -1.0 : r;
  }

  // Row i's result from the sums after it in a block.
  double result(const Sums::Block& b, Word i) const noexcept {
    if (b.flat[i])
      return 0.0;
    return coefficient(static_cast<double>(sums_.period()), b.sum(Sums::kSxy, i),
                       b.sum(Sums::kSx, i), b.sum(Sums::kSy, i), b.sum(Sums::kSxx, i),
                       b.sum(Sums::kSyy, i));
  }

  // Pass 3: the results of m rows of a block, two at a time where neither window is flat and
  // both take the common formula (cxx and cyy positive, their product a normal number);
  // the other rows by `result`.
  void results(const Sums::Block& b, Word m, double* out) const noexcept {
    using lanes::Pair;
    const Pair n = lanes::both(static_cast<double>(sums_.period()));
    b.results(
        m, out, [&](Word i) { return result(b, i); },
        [&](Word i, double* two) {
          const Pair sx = b.hi_pair(Sums::kSx, i), sx_lo = b.lo_pair(Sums::kSx, i);
          const Pair sy = b.hi_pair(Sums::kSy, i), sy_lo = b.lo_pair(Sums::kSy, i);
          lanes::Mask big{0, 0};
          const Pair cxy = central(n, b.hi_pair(Sums::kSxy, i), b.lo_pair(Sums::kSxy, i), sx, sx_lo,
                                   sy, sy_lo, big);
          const Pair cxx = central(n, b.hi_pair(Sums::kSxx, i), b.lo_pair(Sums::kSxx, i), sx, sx_lo,
                                   sx, sx_lo, big);
          const Pair cyy = central(n, b.hi_pair(Sums::kSyy, i), b.lo_pair(Sums::kSyy, i), sy, sy_lo,
                                   sy, sy_lo, big);
          const Pair product = cxx * cyy;
          const lanes::Mask normal =
              (product >= lanes::both(DBL_MIN)) & (product <= lanes::both(DBL_MAX));
          const lanes::Mask positive = (cxx > lanes::both(0.0)) & (cyy > lanes::both(0.0));
          if (any(big) || !all(normal & positive)) [[unlikely]]
            return false;
          lanes::store(two, clamp(cxy / lanes::sqrt(product)));
          return true;
        });
  }

  // r > 1 ? 1 : r < -1 ? -1 : r, lanewise.
  static lanes::Pair clamp(lanes::Pair r) noexcept {
#if defined(__SSE2__)
    // max(-1, r) is r unless -1 > r (r when NaN); min(1, .) likewise.
    const __m128d low = _mm_max_pd(_mm_set1_pd(-1.0), (__m128d)r);  // NOLINT
    return (lanes::Pair)_mm_min_pd(_mm_set1_pd(1.0), low);          // NOLINT
#else
    const lanes::Pair low = lanes::select(r < lanes::both(-1.0), lanes::both(-1.0), r);
    return lanes::select(low > lanes::both(1.0), lanes::both(1.0), low);
#endif
  }

  Sums sums_;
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
