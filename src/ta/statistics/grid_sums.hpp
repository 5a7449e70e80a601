// The windowed sums behind STDDEV, VAR, BBANDS and the linear regressions, exact: the inputs'
// deviations from an anchor, counted in units of a power of two (the grid) and summed as
// integers, in constant time per input (amortised). Integer sums have no rounding to
// accumulate and no order to keep: the classes' formulas (deviation.hpp, regression.hpp) take
// them exactly and round only at the end.
//
// A ring keeps the last `period` inputs. Each input x of the window stands for the integer
//
//   k = round((x - anchor) * 2**-e)    the deviation in units of q = 2**e, to the nearest
//                                      integer, ties to even (x - anchor rounded as a double
//                                      subtraction; the scaling by a power of two is exact)
//
// and the sums are 128-bit integers (ta/core/int128.hpp):
//
//   s1 = sum of k
//   s2 = sum of k * k
//   w  = sum of position * k, position 0 for the oldest input, period - 1 for the newest
//        (Weights: the regressions)
//
// An input entering a full window in place of `old` (k_in, k_out) changes them by
//   w  += (period - 1) * k_in - (s1 - k_out)     (s1 before the change)
//   s1 += k_in - k_out;   s2 += k_in * k_in - k_out * k_out
// and while the window fills, the input at `position` adds position * k, k and k * k. Once the
// window is full, every update also takes its spread, n * s2 - s1 * s1 (n = period; n**2 times
// the variance in units**2), exactly (in 192 bits beyond period 256), and rounds it once.
//
// The grid keeps every |k| below 2**55, so that the spread and the regression's
// 2 * w - (n - 1) * s1 are exact for any period up to 100000. A rebuild takes the newest input
// as the anchor, the finest grid on which every deviation of the window is below 2**53 units
// (and never finer than 2**-1074, the spacing of the smallest doubles; 2**-1074 for a window
// all at the anchor), and adds the window up afresh. Rebuilds come
//   - at the first input, and when the last NaN or infinity has left the window;
//   - when an input's deviation would reach 2**55 units: the window has moved away from the
//     anchor or spread (a coarser grid about a new anchor);
//   - when the spread falls below that of a standard deviation of 2**40 units, unless the grid
//     is the finest already: the wide inputs have left (a finer grid about a new anchor).
// Right after a rebuild the standard deviation is at least 2**43 units (the window holds its
// anchor, 0 units, and an input at 2**52 or more), so a rebuild never calls for the next one;
// one widens the grid only after the deviations have grown fourfold, one narrows it only
// after the standard deviation has shrunk eightfold, and within the range of doubles their
// number per input is bounded whatever the series. Deviations that overflow (inputs about 1.8e308
// apart) make a rebuild anchor at 0.0.
//
// Exactness: where every deviation is a multiple of q, the sums are exactly those of the
// inputs' deviations, and the results do not depend on the anchor or the grid. Every double is
// a multiple of its own spacing, so this holds whenever the widest deviation is below 2**53
// spacings of the window's smallest input: for prices near 1.1, a window narrower than 2.0;
// near 30000, narrower than 32768. Elsewhere (inputs of very different magnitudes) each
// deviation is off by at most half a unit: 2**-41 of the window's standard deviation at most.
//
// The ring also counts its NaNs and infinities (while there are any, the sums wait and every
// result is NaN) and how many of its newest inputs are equal (`run`): a window of equal inputs
// has exactly zero spread.
//
// Snapshots hold the ring, the anchor, the grid's exponent and the two counters; the sums are
// added up again on load (f.derive). Snapshots of format version 1 held double-double sums
// instead of the exponent: those are read and dropped, and the sums rebuilt about the newest
// input.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ta/core/int128.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/statistics/deviations.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace quernel::ta {

template <bool Weights>
class GridSums {
 public:
  static constexpr int kBits = 55;    // every |k| < 2**kBits
  static constexpr int kFresh = 53;   // after a rebuild, every |k| < 2**kFresh
  static constexpr int kNarrow = 40;  // a standard deviation below 2**kNarrow units: a finer grid
  static constexpr int kFinest = -1074;            // the smallest grid exponent
  static constexpr int kCoarsest = 1024 - kFresh;  // the largest (doubles are below 2**1024)

  explicit GridSums(Word period)
      : ring_(period),
        last_(static_cast<std::int64_t>(period) - 1),
        // the spread of a window whose standard deviation is 2**kNarrow units
        narrow_(static_cast<double>(period) * static_cast<double>(period) * 0x1p80),
        small_(period <= 256) {}

  Word period() const noexcept { return ring_.period(); }
  bool full() const noexcept { return ring_.full(); }
  // Whether the ring holds a NaN or an infinity.
  bool poisoned() const noexcept { return non_finite_ != 0; }
  // Whether every input of a full ring is equal (exactly zero spread).
  bool flat() const noexcept { return run_ == ring_.period(); }
  double anchor() const noexcept { return anchor_; }
  // The unit of the grid, 2**e.
  double unit() const noexcept { return unit_; }
  // Whether the grid is in the range where the owners' results may divide by a divisor
  // scaled by 2**-e instead of scaling the dividend by 2**e: -480 <= e <= 400, where every
  // such scaling of the sums' values and of divisors below 2**50 is exact (no overflow, no
  // subnormal), so both forms round the same quotient once. 2**-e there: inverse_unit().
  bool plain() const noexcept { return plain_; }
  double inverse_unit() const noexcept { return scale_; }
  const Int128& s1() const noexcept { return s1_; }
  const Int128& w() const noexcept { return w_; }
  // n * s2 - s1 * s1 for a full window of numbers (n**2 times its variance, in units**2),
  // exact and then rounded once.
  double spread() const noexcept { return spread_; }

  // What a batch step hands on: the sums as `update` leaves them after one input.
  struct Step {
    double spread;
    Int128 s1, w;
    bool flat;
  };

  // `update`'s common path for a batch: x[0], x[1], ... (at most kMost of them) entering a full
  // window of numbers, on a grid above the subnormal range, while none needs a rebuild: it
  // stops before the first input that is not a number, does not fit the grid, or leaves the
  // window narrow, and `update` takes that one. emit(i, step) after each input taken. Returns
  // how many it took; the state is as that many updates leave it (the ring written once).
  static constexpr Word kMost = 256;
  template <class Emit>
  QUERNEL_TA_INLINE Word slide_many(const double* x, Word count, Emit&& emit) noexcept {
    if (!ring_.full() || non_finite_ != 0 || tiny_)
      return 0;
    if (count > kMost)
      count = kMost;
    const Word p = ring_.period();
    double old[kMost];
    ring_.leaving_into(x, count < p ? count : p, old);
    Int128 s1 = s1_, s2 = s2_, w = w_;
    double spread = spread_;
    Word run = run_;
    double newest = ring_.newest();
    Word i = 0;
    for (; i < count; ++i) {
      const double v = x[i];
      const double y = (v - anchor_) * scale_;
      if (!(std::fabs(y) < kLimit)) [[unlikely]]
        break;
      const std::int64_t k = units(y);
      const std::int64_t o = units(((i < p ? old[i] : x[i - p]) - anchor_) * scale_);
      Int128 w_next = w;
      if constexpr (Weights)
        w_next = w + (Int128::product(last_, k) - (s1 - Int128(o)));
      const Int128 s1_next = s1 + Int128(k - o);
      const Int128 s2_next = s2 + (Int128::product(k, k) - Int128::product(o, o));
      const double spread_next = spread_of(s1_next, s2_next);
      if (spread_next < narrow_ && exponent_ > kFinest) [[unlikely]]
        break;
      run = v == newest ? (run < p ? run + 1 : run) : 1;
      newest = v;
      s1 = s1_next;
      s2 = s2_next;
      w = w_next;
      spread = spread_next;
      emit(i, Step{spread, s1, w, run == p});
    }
    ring_.push_many(x, i);
    s1_ = s1;
    s2_ = s2;
    w_ = w;
    spread_ = spread;
    run_ = run;
    return i;
  }

  // A batch form's driver: `count` inputs, runs of the common path by slide_many (emit(i, step)
  // after input i), and each input that stops a run by the owner's own update, single(i).
  template <class Emit, class Single>
  QUERNEL_TA_INLINE void run(const double* x, Word count, Emit&& emit, Single&& single) noexcept {
    Word i = 0;
    while (i < count) {
      const Word from = i;
      i += slide_many(x + from, count - from,
                      [&](Word j, const Step& step) { emit(from + j, step); });
      if (i < count) {
        single(i);
        ++i;
      }
    }
  }

  QUERNEL_TA_INLINE void update(double x) noexcept {
    const double old = ring_.leaving();  // 0.0 while the ring fills
    const bool slide = ring_.full();
    const Word position = ring_.size();
    if (position > 0 && x == ring_.newest()) {
      if (run_ < ring_.period())
        ++run_;
    } else {
      run_ = 1;
    }
    ring_.push(x);
    const Word before = non_finite_;
    non_finite_ =
        non_finite_ + static_cast<Word>(non_finite(x)) - static_cast<Word>(non_finite(old));
    if (non_finite_ != 0)
      return;  // the sums wait for the ring to hold only numbers again
    const double y = scaled(x);
    if (before != 0 || position == 0 || !(std::fabs(y) < kLimit)) [[unlikely]] {
      rebuild();
      return;
    }
    const std::int64_t k = units(y);
    if (slide) [[likely]] {
      const std::int64_t o = units(scaled(old));
      if constexpr (Weights)
        w_ += Int128::product(last_, k) - (s1_ - Int128(o));
      s1_ += Int128(k - o);
      s2_ += Int128::product(k, k) - Int128::product(o, o);
    } else {
      enter(k, position);
      if (!ring_.full())
        return;
    }
    spread_ = exact_spread();
    if (spread_ < narrow_ && exponent_ > kFinest) [[unlikely]]
      rebuild();  // the window is narrow on this grid: a finer one about a new anchor
  }

  void reset() noexcept {
    ring_.reset();
    anchor_ = 0.0;
    non_finite_ = 0;
    run_ = 0;
    set_grid(0);
    clear_sums();
  }

  template <class F>
  void fields(F& f) {
    ring_.fields(f);
    f.real(anchor_);
    if (snapshot_version(f) == 1) {
      // Version 1: inputs since the last rebuild, the counters, then double-double sums.
      Word since = 0;
      f.count(since, rebuild_interval(ring_.period()) - 1);
      counters(f);
      double dropped = 0.0;
      for (int i = 0; i < 2 * (1 + int{!Weights} + int{Weights}); ++i) f.real(dropped);
      f.require([this] { return !non_finite(anchor_); }, "the anchor of the sums is a number");
      f.derive([this] {
        if (ring_.size() == 0) {
          anchor_ = 0.0;
          set_grid(0);
          clear_sums();
        } else if (non_finite_ == 0) {
          rebuild();
        }
      });
      return;
    }
    Word exponent = static_cast<Word>(exponent_ - kFinest);
    f.count(exponent, static_cast<Word>(kCoarsest - kFinest));
    counters(f);
    f.derive([this, &exponent] {
      set_grid(static_cast<int>(exponent) + kFinest);
      sum_up();
    });
    f.require([this] { return !non_finite(anchor_); }, "the anchor of the sums is a number");
    f.require([this] { return ring_.size() != 0 || (anchor_ == 0.0 && exponent_ == 0); },
              "empty sums have anchor 0.0 and grid exponent 0");
    f.require([this] { return fits_; }, "every deviation of the window fits the sums' grid");
  }

 private:
  static constexpr double kLimit = 0x1p55;  // 2**kBits

  template <class F>
  void counters(F& f) {
    f.count(non_finite_, ring_.period());
    f.count(run_, ring_.period());
    f.require([this] { return non_finite_ == count_non_finite(ring_); },
              "the sums count the non-finite inputs their ring holds");
    f.require([this] { return run_ == equal_run(ring_); },
              "the sums count the equal inputs at the end of their ring");
  }

  // (x - anchor) * 2**-e: exact but for the subtraction's rounding (in two steps below
  // e = -1022, where 2**-e is beyond the largest double).
  QUERNEL_TA_INLINE double scaled(double x) const noexcept {
    const double y = (x - anchor_) * scale_;
    return tiny_ ? y * scale_low_ : y;
  }
  // y rounded to the nearest integer, ties to even (|y| < 2**55). x86-64 has one instruction
  // for it (the default rounding mode's, to nearest with ties to even); elsewhere the sum with
  // 2**52 rounds away the fraction in the same way.
  QUERNEL_TA_INLINE static std::int64_t units(double y) noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    return _mm_cvtsd_si64(_mm_set_sd(y));
#else
    const double magic = std::copysign(0x1p52, y);
    const double r = std::fabs(y) < 0x1p52 ? (y + magic) - magic : y;
    return static_cast<std::int64_t>(r);
#endif
  }

  void set_grid(int e) noexcept {
    exponent_ = e;
    unit_ = power_of_two(e);
    tiny_ = e < -1022;
    plain_ = e >= -480 && e <= 400;
    scale_ = tiny_ ? 0x1p1022 : power_of_two(-e);
    scale_low_ = tiny_ ? power_of_two(-e - 1022) : 1.0;
  }
  // 2**e for -1074 <= e <= 1023.
  static double power_of_two(int e) noexcept {
    if (e < -1022)
      return power_of_two(e + 52) * 0x1p-52;  // below the normal range: exact all the same
    const std::uint64_t bits = static_cast<std::uint64_t>(1023 + e) << 52;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  void clear_sums() noexcept {
    s1_ = Int128();
    s2_ = Int128();
    w_ = Int128();
    spread_ = 0.0;
    fits_ = true;
  }

  // The input at `position` enters alone (while the ring fills, and in a rebuild).
  void enter(std::int64_t k, Word position) noexcept {
    if constexpr (Weights)
      w_ += Int128::product(static_cast<std::int64_t>(position), k);
    s1_ += Int128(k);
    s2_ += Int128::product(k, k);
  }

  // The sums of the window on the current anchor and grid, oldest input first.
  void sum_up() noexcept {
    clear_sums();
    if (non_finite_ != 0)
      return;  // they wait
    for (Word i = 0; i < ring_.size(); ++i) {
      const double y = scaled(ring_.age(i));
      if (!(std::fabs(y) < kLimit)) {
        fits_ = false;
        return;
      }
      enter(units(y), i);
    }
    if (ring_.full())
      spread_ = exact_spread();
  }

  // n * s2 - s1 * s1, exactly: in 128 bits up to period 256 (below 2**126 there), in 192
  // beyond; then rounded to a double.
  QUERNEL_TA_INLINE double exact_spread() const noexcept {
    return spread_of(s1_, s2_);
  }
  QUERNEL_TA_INLINE double spread_of(const Int128& s1, const Int128& s2) const noexcept {
    const auto n = static_cast<std::uint64_t>(ring_.period());
    if (small_) [[likely]]
      return (s2.times(n) - s1.squared()).to_double();
    return (Int192::product(s2, n) - Int192::square(s1)).to_double();
  }

  // A new anchor (the newest input) and grid for the window, and its sums.
  void rebuild() noexcept {
    anchor_ = ring_.newest();
    double widest = 0.0;
    for (Word i = 0; i < ring_.size(); ++i) {
      const double d = std::fabs(ring_.age(i) - anchor_);
      widest = d > widest ? d : widest;
    }
    if (non_finite(widest)) {  // deviations overflow: anchor at 0.0
      anchor_ = 0.0;
      widest = 0.0;
      for (Word i = 0; i < ring_.size(); ++i) {
        const double d = std::fabs(ring_.age(i));
        widest = d > widest ? d : widest;
      }
    }
    set_grid(grid_for(widest));
    sum_up();
  }

  // The finest exponent e >= kFinest with widest * 2**-e < 2**kFresh (kFinest for a window
  // all at its anchor: any input that differs then counts at least one unit, or calls for a
  // rebuild).
  static int grid_for(double widest) noexcept {
    if (widest == 0.0)
      return kFinest;
    int e;
    (void)std::frexp(widest, &e);  // widest < 2**e
    e -= kFresh;
    return e < kFinest ? kFinest : e;
  }

  Ring ring_;
  std::int64_t last_;    // period - 1, the weight of the newest input
  double anchor_ = 0.0;  // the newest input at the last rebuild
  int exponent_ = 0;     // the grid: units of 2**exponent_
  double unit_ = 1.0;
  double scale_ = 1.0, scale_low_ = 1.0;
  bool tiny_ = false;
  bool plain_ = true;
  Word non_finite_ = 0;  // NaNs and infinities in the ring
  Word run_ = 0;         // equal inputs at the end of the ring
  // Derived from the ring, the anchor and the grid (not in snapshots):
  double narrow_;  // the spread below which a finer grid is due
  bool small_;     // period <= 256: the spread fits 128 bits
  Int128 s1_, s2_, w_;
  double spread_ = 0.0;  // n * s2 - s1 * s1 of a full window, rounded once
  bool fits_ = true;     // every deviation is below 2**kBits units (false only in a bad snapshot)
};

}  // namespace quernel::ta
