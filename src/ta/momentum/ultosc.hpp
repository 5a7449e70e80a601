// ULTOSC: Williams' ultimate oscillator, as TA-Lib computes it: the buying pressure of the
// last bars as a share of their true range, over three windows, the shortest weighted most.
//
//   true low  = the lesser of low and the previous close
//   true high = the greater of high and the previous close
//   bp = close - true low;  tr = true high - true low          (from the second bar on)
//   a_i = (sum of bp) / (sum of tr) over the last p_i bars, 0.0 when the sum of tr is 0
//         (TA-Lib's value)
//   result = 100.0 * ((((4.0 * a_1) + (2.0 * a_2)) + a_3) / 7.0)
//
// p_1 <= p_2 <= p_3 are the three periods sorted, as TA-Lib sorts them: the shortest gets the
// weight 4 whichever parameter names it. lookback = p_3 (the first bar has no previous close).
// The lesser and the greater keep a NaN; a NaN affects the results whose longest window holds
// its bar (or, for a NaN close, the next bar).
//
// The sums are those of core/window_total.hpp (a running sum = sum + (x - old), taken afresh
// while the window holds a NaN or an infinity, exactly 0.0 while it holds only zeros), for
// three nested windows over one ring of p_3 values per series.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "lanes.hpp"
#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"

namespace quernel::ta {

// The sums of the last p_1, p_2 and p_3 inputs (p_1 <= p_2 <= p_3) of K series fed in step,
// over one ring of p_3 per series: for each series and window, the sum of
// core/window_total.hpp, bit for bit (a running sum = sum + (x - old), taken afresh while the
// window holds a NaN or an infinity, exactly 0.0 while it holds only zeros).
//
// Instead of counts: a running sum is not finite while its window holds a NaN or an infinity
// (it took x - old with x or old not finite, and is renewed only from a window of numbers),
// so finite running sums need no check of the inputs; and the age of each series' newest input
// that is not zero (0 for the newest input, p_3 for none) says which windows hold only zeros.
// Once the rings are full, the inputs leaving the two shorter windows are read at slots that
// move with the rings'.
template <std::size_t K>
class NestedWindowSums {
 public:
  using Sums = std::array<std::array<double, 3>, K>;  // by series, by window

  explicit NestedWindowSums(const std::array<Word, 3>& periods)
      : rings_(make_rings(periods[2], std::make_index_sequence<K>())), periods_(periods) {
    reset();
  }

  Word size() const noexcept { return rings_[0].size(); }
  bool full() const noexcept { return rings_[0].full(); }

  // Takes one input of each series; the sums are then sums().
  QUERNEL_TA_INLINE void push(const std::array<double, K>& x) noexcept {
    if (!rings_[0].full()) [[unlikely]]
      return push_while_filling(x);
    double check = 0.0;
    bool quiet = false;
    for (std::size_t s = 0; s < K; ++s) {
      check = check + slide(rings_[s], running_[s], lag_, x[s]);
      age(s, x[s]);
      quiet = quiet || live_age_[s] >= periods_[0];
    }
    lag_[0] = rings_[0].next_slot(lag_[0]);
    lag_[1] = rings_[0].next_slot(lag_[1]);
    // Finite running sums, and a number that is not zero in every shortest window: the sums
    // are the running sums.
    if (non_finite(check) || quiet) [[unlikely]]
      settle();
  }

  // push(in(i)) for i below count, on full rings, then emit(i, sums()): as many pushes, in one
  // loop that keeps the running sums, the ages and the slots in locals (stores through emit
  // cannot reach them), the rare renewal on settle as in push.
  template <class In, class Emit>
  QUERNEL_TA_INLINE void push_many(Word count, In in, Emit emit) noexcept {
    Sums running = running_;
    std::array<Word, K> live = live_age_;
    std::array<Word, 2> lag = lag_;
    const Word p0 = periods_[0];
    const Word top = rings_[0].period();
    for (Word i = 0; i < count; ++i) {
      const std::array<double, K> x = in(i);
      double check = 0.0;
      bool quiet = false;
      for (std::size_t s = 0; s < K; ++s) {
        check = check + slide(rings_[s], running[s], lag, x[s]);
        live[s] = x[s] != 0.0 ? 0 : live[s] + static_cast<Word>(live[s] < top);
        quiet = quiet || live[s] >= p0;
      }
      lag[0] = rings_[0].next_slot(lag[0]);
      lag[1] = rings_[0].next_slot(lag[1]);
      if (non_finite(check) || quiet) [[unlikely]] {
        running_ = running;
        live_age_ = live;
        settle();
        running = running_;
      }
      emit(i, running);
    }
    running_ = running;
    live_age_ = live;
    lag_ = lag;
  }

  const Sums& sums() const noexcept { return running_; }

  void reset() noexcept {
    for (Ring& ring : rings_) ring.reset();
    for (auto& r : running_) r.fill(0.0);
    live_age_.fill(rings_[0].period());
    lag_ = {0, 0};
  }

  // The ages and the slots are not stored: they are the rings'.
  template <class F>
  void fields(F& f) {
    for (std::size_t s = 0; s < K; ++s) {
      rings_[s].fields(f);
      for (double& r : running_[s]) f.real(r);
    }
    f.require([this] { return in_step(); }, "the series hold the same number of inputs");
    f.derive([this] { rebuild(); });
    f.require([this] { return quiet_windows_sum_to_zero(); }, "a window of zeros sums to 0.0");
    f.require([this] { return odd_windows_are_not_numbers(); },
              "a window sum is not a number while its window holds a NaN or an infinity");
  }

 private:
  // One series' input on full rings: stored, and its three running sums moved by it and the
  // inputs leaving each window (the two shorter ones at the slots `lag`). Returns the three
  // sums added up, whose finiteness tells whether all three are numbers.
  QUERNEL_TA_INLINE static double slide(Ring& ring, std::array<double, 3>& r,
                                        const std::array<Word, 2>& lag, double x) noexcept {
    const double old0 = ring.slot(lag[0]);
    const double old1 = ring.slot(lag[1]);
    const double old2 = ring.leaving();
    ring.push(x);
    r[0] = r[0] + (x - old0);
    r[1] = r[1] + (x - old1);
    r[2] = r[2] + (x - old2);
    return (r[0] + r[1]) + r[2];
  }

  template <std::size_t... I>
  static std::array<Ring, K> make_rings(Word period, std::index_sequence<I...>) {
    return {((void)I, Ring(period))...};
  }

  void push_while_filling(const std::array<double, K>& x) noexcept {
    const Word held = rings_[0].size();
    for (std::size_t s = 0; s < K; ++s) {
      Ring& ring = rings_[s];
      std::array<double, 3> old;
      for (int i = 0; i < 3; ++i) {
        const Word p = periods_[i];
        old[i] = held >= p ? ring.age(held - p) : 0.0;
      }
      ring.push(x[s]);
      for (int i = 0; i < 3; ++i) running_[s][i] = running_[s][i] + (x[s] - old[i]);
      age(s, x[s]);
    }
    if (rings_[0].full())
      place_lags();
    settle();
  }

  void age(std::size_t s, double x) noexcept {
    const Word top = rings_[0].period();
    live_age_[s] = x != 0.0 ? 0 : live_age_[s] + static_cast<Word>(live_age_[s] < top);
  }

  // Each window's sum, as core/window_total.hpp takes it: the running sum while it is a
  // number; otherwise the window added afresh, which is not a number either while the window
  // holds a NaN or an infinity (and renews the running sum once it holds only numbers); 0.0
  // for a window of zeros.
  void settle() noexcept {
    for (std::size_t s = 0; s < K; ++s) {
      for (int i = 0; i < 3; ++i) {
        const Word p = periods_[i];
        double& r = running_[s][i];
        if (live_age_[s] >= p)
          r = 0.0;  // only zeros held
        else if (non_finite(r))
          r = fresh_sum(rings_[s], p);
      }
    }
  }

  // The newest min(p, size) inputs added oldest first.
  static double fresh_sum(const Ring& ring, Word p) noexcept {
    const Word held = ring.size();
    const Word n = std::min(p, held);
    double total = 0.0;
    for (Word k = held - n; k < held; ++k) total = total + ring.age(k);
    return total;
  }

  // A full ring: the slots of the inputs that leave the two shorter windows next.
  void place_lags() noexcept {
    const Word top = rings_[0].period();
    const Word write = rings_[0].oldest_slot();
    for (int i = 0; i < 2; ++i) {
      const Word p = periods_[i];
      lag_[i] = write >= p ? write - p : write + top - p;
    }
  }

  bool in_step() const noexcept {
    for (const Ring& ring : rings_) {
      if (ring.size() != rings_[0].size() || ring.oldest_slot() != rings_[0].oldest_slot())
        return false;
    }
    return true;
  }

  void rebuild() noexcept {
    const Word top = rings_[0].period();
    const Word held = rings_[0].size();
    for (std::size_t s = 0; s < K; ++s) {
      live_age_[s] = top;
      for (Word age = 0; age < held; ++age) {
        if (rings_[s].age(held - 1 - age) != 0.0) {
          live_age_[s] = age;
          break;
        }
      }
    }
    lag_ = {0, 0};
    if (rings_[0].full())
      place_lags();
  }

  bool quiet_windows_sum_to_zero() const noexcept {
    for (std::size_t s = 0; s < K; ++s) {
      for (int i = 0; i < 3; ++i) {
        if (live_age_[s] >= periods_[i] && running_[s][i] != 0.0)
          return false;
      }
    }
    return true;
  }

  // (What update keeps: the running sum took x - old with x or old not finite, and is renewed
  // only from a window of numbers.)
  bool odd_windows_are_not_numbers() const noexcept {
    for (std::size_t s = 0; s < K; ++s) {
      for (int i = 0; i < 3; ++i) {
        if (holds_non_finite(rings_[s], periods_[i]) && !non_finite(running_[s][i]))
          return false;
      }
    }
    return true;
  }

  static bool holds_non_finite(const Ring& ring, Word p) noexcept {
    const Word held = ring.size();
    for (Word k = held - std::min(p, held); k < held; ++k) {
      if (non_finite(ring.age(k)))
        return true;
    }
    return false;
  }

  std::array<Ring, K> rings_;       // by series: the last p_3 inputs
  std::array<Word, 3> periods_;     // p_1 <= p_2 <= p_3
  Sums running_;                    // by series and window: sum + (x - old)
  std::array<Word, K> live_age_{};  // inputs since the newest that is not zero, up to p_3
  std::array<Word, 2> lag_{};       // once full: the slots leaving the shorter windows
};

class UltoscState {
 public:
  UltoscState(Word p1, Word p2, Word p3)
      : given_{static_cast<double>(p1), static_cast<double>(p2), static_cast<double>(p3)},
        sums_(sorted(p1, p2, p3)) {}

  const std::array<double, 3>& given() const noexcept { return given_; }
  Word lookback() const noexcept {
    return static_cast<Word>(std::max({given_[0], given_[1], given_[2]}));
  }

  double update(double high, double low, double close) noexcept {
    if (!seen_) [[unlikely]] {
      previous_close_ = close;
      seen_ = true;
      return kNaN;
    }
    const double true_low = lesser(low, previous_close_);
    const double true_high = greater(high, previous_close_);
    previous_close_ = close;
    sums_.push({close - true_low, true_high - true_low});
    if (!sums_.full()) [[unlikely]]
      return kNaN;
    const auto& bp = sums_.sums()[0];
    const auto& tr = sums_.sums()[1];
    const double a1 = share(bp[0], tr[0]);
    const double a2 = share(bp[1], tr[1]);
    const double a3 = share(bp[2], tr[2]);
    return 100.0 * ((((4.0 * a1) + (2.0 * a2)) + a3) / 7.0);
  }

  // The batch form: row by row while the rings fill, the rest in one loop of the sums' batch
  // form with the previous close in a local.
  void update_many(const std::array<const double*, 3>& x, double* out, Word count) noexcept {
    const double* high = x[0];
    const double* low = x[1];
    const double* close = x[2];
    Word i = 0;
    for (; i < count && !(seen_ && sums_.full()); ++i) out[i] = update(high[i], low[i], close[i]);
    if (i == count)
      return;
    const Word from = i;
    double previous = previous_close_;
    sums_.push_many(
        count - from,
        [&](Word k) {
          const Word at = from + k;
          const double true_low = lesser(low[at], previous);
          const double true_high = greater(high[at], previous);
          previous = close[at];
          return std::array<double, 2>{close[at] - true_low, true_high - true_low};
        },
        [&](Word k, const NestedWindowSums<2>::Sums& sums) {
          const auto& bp = sums[0];
          const auto& tr = sums[1];
          const lanes::Pair a12 = shares(lanes::pair(bp[0], bp[1]), lanes::pair(tr[0], tr[1]));
          const double a3 = share(bp[2], tr[2]);
          out[from + k] = 100.0 * ((((4.0 * a12[0]) + (2.0 * a12[1])) + a3) / 7.0);
        });
    previous_close_ = previous;
  }

  void reset() noexcept {
    sums_.reset();
    previous_close_ = 0.0;
    seen_ = false;
  }

  template <class F>
  void fields(F& f) {
    f.real(previous_close_);
    f.flag(seen_);
    sums_.fields(f);
    f.require([this] { return seen_ || zero(previous_close_); }, "a fresh state holds no close");
    f.require([this] { return seen_ || sums_.size() == 0; }, "bars come after a close");
  }

 private:
  static std::array<Word, 3> sorted(Word a, Word b, Word c) noexcept {
    std::array<Word, 3> p{a, b, c};
    std::sort(p.begin(), p.end());
    return p;
  }
  // The lesser and the greater of a and b, NaN if either is NaN.
  static double lesser(double a, double b) noexcept { return (a < b || a != a) ? a : b; }
  static double greater(double a, double b) noexcept { return (a > b || a != a) ? a : b; }
  static bool zero(double x) noexcept { return x == 0.0 && !std::signbit(x); }

  // The buying pressure's share of the true range, 0.0 without a range.
  static double share(double pressure, double range) noexcept {
    const double ratio = pressure / range;
    return range == 0.0 ? 0.0 : ratio;
  }
  // share() of each lane (+0.0 where the range is 0.0, the quotient elsewhere).
  static lanes::Pair shares(lanes::Pair pressure, lanes::Pair range) noexcept {
    const lanes::Pair ratio = pressure / range;
    return lanes::keep(range != lanes::both(0.0), ratio);
  }

  std::array<double, 3> given_;  // the parameters as given
  NestedWindowSums<2> sums_;     // of the buying pressures (0) and the true ranges (1)
  double previous_close_ = 0.0;
  bool seen_ = false;
};

struct ULTOSC {
  static constexpr const char* qualified_name = "quernel.ta.ULTOSC";
  static constexpr const char* summary = "Ultimate Oscillator";
  static constexpr unsigned char tag = 135;
  static constexpr std::array parameters{
      integer_parameter("timeperiod1", 7, 1, kMaxPeriod),
      integer_parameter("timeperiod2", 14, 1, kMaxPeriod),
      integer_parameter("timeperiod3", 28, 1, kMaxPeriod),
  };
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = UltoscState;
  static State create(int p1, int p2, int p3) {
    return State(static_cast<Word>(p1), static_cast<Word>(p2), static_cast<Word>(p3));
  }
  static std::array<double, 3> arguments(const State& s) { return s.given(); }
};

}  // namespace quernel::ta
