// Every field of every state, for snapshots. Each state names this struct its friend, and
// nothing else here touches the arithmetic: a state is taken apart into its fields and put
// back together from them, in a fixed order.
//
// For each state:
//   arguments(state, out)     writes the constructor arguments (periods; rf as a rate)
//   make(in, Tag<State>)      reads them back, checks them and constructs a fresh state
//   fields(state, visitor)    visits every running field in a fixed order
//
// A visitor provides
//   real(double&)                   any double
//   flag(bool&)                     true or false
//   index(Word&, Word n)            a slot of a ring of n slots: below n
//   count(Word&, Word limit)        a counter: at most `limit`
//   tally(Word&)                    a counter that stops at the largest word
//   slots(Window&)                  every slot of a ring, in slot order
//   require(rule, const char* what) a rule that ties fields together (a callable returning
//                                   bool); it comes after the fields it reads, so a reader
//                                   checks it once they are in, and a writer ignores it
// The writer (snapshot.hpp) records each field; the reader checks each bound as it reads and
// each rule once its fields are in. The rules refuse every state that the class could not have
// reached, as far as the bytes show it; what they cannot tell is said with each class. Above
// all, a running sum over inputs that have left the ring cannot be checked: any double could
// be the rounded sum of some stream.
#pragma once

#include <cstddef>
#include <cstring>

#include "indicators/average_true_range.hpp"
#include "indicators/exponential_moving_average.hpp"
#include "indicators/extremum.hpp"
#include "indicators/moving_average_convergence_divergence.hpp"
#include "indicators/rate_of_change.hpp"
#include "indicators/relative_strength_index.hpp"
#include "indicators/sharpe_ratio.hpp"
#include "indicators/simple_moving_average.hpp"
#include "indicators/standard_deviation.hpp"
#include "indicators/true_range.hpp"
#include "strategies/exponential_moving_average_crossover.hpp"
#include "strategies/simple_moving_average_crossover.hpp"

namespace quernel {

template <class State>
struct Tag {};

struct StateAccess {
  using Word = std::size_t;

  // Whether slots [from, size) still hold the +0.0 that a fresh or reset ring starts with.
  static bool untouched(const Window& window, Word from) noexcept {
    for (Word i = from; i < window.size(); ++i) {
      const double slot = window[i];
      if (!same_bits(slot, 0.0))
        return false;
    }
    return true;
  }

  static bool same_bits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

  // The same bits, or both NaN: which NaN an operation gives is the processor's (x86 makes a
  // negative one, ARM a positive one), so a value recomputed here from a snapshot written
  // elsewhere may be another NaN.
  static bool same_value(double a, double b) noexcept {
    return same_bits(a, b) || (a != a && b != b);
  }

  static bool same_slots(const Window& a, const Window& b) noexcept {
    return a.size() == b.size() &&
           (a.size() == 0 || std::memcmp(a.begin(), b.begin(), a.size() * sizeof(double)) == 0);
  }

  // A ring filled in slot order from slot 0 and counted by `filled`: until it is full, the
  // next slot is the count, and the slots from there on were never written.
  template <class F>
  static void ring_count(F& f, const Window& window, Word& write_index, Word& filled) {
    f.index(write_index, window.size());
    f.count(filled, window.size());
    f.require([&] { return filled == window.size() || write_index == filled; },
              "a ring that is not full is written from slot 0 on");
    f.require([&] { return filled == window.size() || untouched(window, filled); },
              "the slots a ring has not reached hold 0.0");
  }

  // The sums of a ring that has never been full since the last reset: each input replaced a
  // 0.0, so the running sums are the sums of the slots from 0 to filled - 1 in slot order,
  // taken exactly as update takes them.
  static double sum_of_slots(const Window& window, Word filled) noexcept {
    double sum = 0.0;
    for (Word i = 0; i < filled; ++i) sum = (window[i] - 0.0) + sum;
    return sum;
  }
  static double sum_of_squares(const Window& window, Word filled) noexcept {
    double sum_sq = 0.0;
    for (Word i = 0; i < filled; ++i) sum_sq = (window[i] * window[i] - 0.0 * 0.0) + sum_sq;
    return sum_sq;
  }

  // Slot i's place in the order of writing: 0 for the slot written longest ago (the next one to
  // be written) up to n - 1 for the one written last.
  static Word age(Word i, Word write_index, Word n) noexcept {
    return i >= write_index ? i - write_index : i + n - write_index;
  }

  // -- simple average ----------------------------------------------------------------------

  template <class Out>
  static void arguments(const SimpleAverage& s, Out& out) {
    out.period(s.period());
  }
  template <class In>
  static SimpleAverage make(In& in, Tag<SimpleAverage>) {
    return SimpleAverage(in.window_period());
  }
  template <class F>
  static void fields(SimpleAverage& s, F& f) {
    f.slots(s.window_);
    f.real(s.sum_);
    ring_count(f, s.window_, s.write_index_, s.filled_);
    f.require(
        [&] {
          return s.filled_ == s.window_.size() ||
                 same_value(s.sum_, sum_of_slots(s.window_, s.filled_));
        },
        "a ring that is not full sums its slots");
  }

  // -- exponential average -----------------------------------------------------------------

  template <class Out>
  static void arguments(const ExponentialAverage& s, Out& out) {
    out.period(s.period());
  }
  template <class In>
  static ExponentialAverage make(In& in, Tag<ExponentialAverage>) {
    return ExponentialAverage(in.period());
  }
  template <class F>
  static void fields(ExponentialAverage& s, F& f) {
    f.real(s.current_);
    f.flag(s.is_first_);
    f.require([&] { return !s.is_first_ || same_bits(s.current_, 0.0); },
              "an average that has seen no input holds 0.0");
  }

  // -- standard deviation ------------------------------------------------------------------

  template <class Out>
  static void arguments(const DeviationState& s, Out& out) {
    out.period(s.period());
  }
  template <class In>
  static DeviationState make(In& in, Tag<DeviationState>) {
    return DeviationState(in.window_period());
  }
  template <class F>
  static void fields(DeviationState& s, F& f) {
    f.slots(s.window_);
    f.real(s.sum_);
    f.real(s.sum_sq_);
    ring_count(f, s.window_, s.write_index_, s.filled_);
    f.require(
        [&] {
          return s.filled_ == s.window_.size() ||
                 (same_value(s.sum_, sum_of_slots(s.window_, s.filled_)) &&
                  same_value(s.sum_sq_, sum_of_squares(s.window_, s.filled_)));
        },
        "a ring that is not full sums its slots and their squares");
  }

  // -- minimum and maximum -----------------------------------------------------------------

  template <class Order, class Out>
  static void arguments(const Extremum<Order>& s, Out& out) {
    out.period(s.period());
  }
  template <class Order, class In>
  static Extremum<Order> make(In& in, Tag<Extremum<Order>>) {
    return Extremum<Order>(in.window_period());
  }
  // Where the extreme's index can point. `update` lets a strictly better input take over; when
  // an input overwrites the extreme's own slot without beating it, the ring is scanned for the
  // lowest slot holding the strict extreme, slot 0 if no slot beats the fill value. NaN never
  // wins. `reset` refills the ring but keeps both indices, so any slot may be next, and any slot
  // may be named while the ring holds nothing but the fill value. The index names slot b, whose
  // value is v, and write_index is g; "written after" is the order of writing around the ring
  // from g on. The rules below hold for every state the class can reach, and every state that
  // keeps them can be reached:
  //
  //   1. No slot beats v. A better input takes over at once, and a scan finds the best.
  //   2. If v is NaN, b is 0 and the slots from g to the end hold the fill value or NaN: v came
  //      from a scan that found no number, which gives slot 0 (whose NaN it found), and every
  //      slot written since then comes before g, as slot 0 has not been written again.
  //   3. If v is a number (it beats the fill value), a slot below b holding a value equal to v
  //      (0.0 and -0.0 are equal) was written after b: when b took over it held the only such
  //      value, and a scan names the lowest slot holding it.
  //   4. If v is the fill value and b is not 0, every NaN was written after b: the ring holds no
  //      number, so b was named before the last reset (a scan would have named slot 0), and
  //      b's slot has not been written since (that would have scanned), while the NaNs have.
  //
  // Exhaustive runs over small rings (periods 1 to 5, inputs from 0.0, -0.0, 1.0, 2.0, NaN and
  // both infinities; tests/test_snapshots.py) find the states that keep these rules to be
  // exactly those the class reaches. What the bytes cannot tell: whether a slot holding the
  // fill value was written with it or left by a reset, which of the histories that lead to a
  // state was taken, and for an equal value above b, whether it came before or after b.
  template <class Order, class F>
  static void fields(Extremum<Order>& s, F& f) {
    const Window& w = s.window_;
    const Word n = w.size();
    f.slots(s.window_);
    f.index(s.best_index_, n);
    f.index(s.write_index_, n);
    const Word b = s.best_index_;
    const Word g = s.write_index_;
    f.require(
        [&] {
          for (Word i = 0; i < n; ++i) {
            if (Order::beats(w[i], w[b]))
              return false;
          }
          return true;
        },
        "a slot beats the extreme that the index names");
    f.require(
        [&] {
          if (w[b] == w[b])
            return true;
          if (b != 0)
            return false;
          for (Word i = g == 0 ? n : g; i < n; ++i) {
            if (w[i] == w[i] && w[i] != Order::kFill)
              return false;
          }
          return true;
        },
        "a NaN extreme is in slot 0, and the slots from the next one written on hold the fill "
        "value or NaN");
    f.require(
        [&] {
          if (!Order::beats(w[b], Order::kFill))
            return true;
          for (Word j = 0; j < b; ++j) {
            if (w[j] == w[b] && age(j, g, n) < age(b, g, n))
              return false;
          }
          return true;
        },
        "an equal extreme in a lower slot was written after the one that the index names");
    f.require(
        [&] {
          if (w[b] != Order::kFill || b == 0)
            return true;
          for (Word j = 0; j < n; ++j) {
            if (w[j] != w[j] && age(j, g, n) < age(b, g, n))
              return false;
          }
          return true;
        },
        "in a ring without numbers, every NaN was written after the slot that the index names");
  }

  // -- rate of change ----------------------------------------------------------------------

  template <class Out>
  static void arguments(const RateOfChangeState& s, Out& out) {
    out.period(s.period());
  }
  template <class In>
  static RateOfChangeState make(In& in, Tag<RateOfChangeState>) {
    return RateOfChangeState(in.window_period());
  }
  template <class F>
  static void fields(RateOfChangeState& s, F& f) {
    const Word period = s.window_.size();
    f.slots(s.window_);
    f.index(s.write_index_, period);
    f.count(s.seen_, period + 1);
    f.require([&] { return s.seen_ > period || s.write_index_ == s.seen_ % period; },
              "a ring that is not full is written from slot 0 on");
    f.require([&] { return s.seen_ >= period || untouched(s.window_, s.seen_); },
              "the slots a ring has not reached hold 0.0");
  }

  // -- relative strength index -------------------------------------------------------------

  template <class Out>
  static void arguments(const StrengthIndex& s, Out& out) {
    out.period(s.period());
  }
  template <class In>
  static StrengthIndex make(In& in, Tag<StrengthIndex>) {
    return StrengthIndex(in.window_period());
  }
  template <class F>
  static void fields(StrengthIndex& s, F& f) {
    f.slots(s.window_);
    f.real(s.prev_input_);
    ring_count(f, s.window_, s.write_index_, s.filled_);
    f.require([&] { return s.filled_ > 0 || same_bits(s.prev_input_, 0.0); },
              "an index that has seen no price measures from 0.0");
    // The first change is the first price less 0.0; later changes do not give the prices back
    // exactly, so the last price is checked only against the first change.
    f.require(
        [&] {
          return s.filled_ != 1 || s.window_.size() == 1 ||
                 same_value(s.window_[0], s.prev_input_ - 0.0);
        },
        "an index that has seen one price holds it as its first change");
  }

  // -- true range --------------------------------------------------------------------------

  template <class Out>
  static void arguments(const TrueRangeState&, Out&) {}
  template <class In>
  static TrueRangeState make(In&, Tag<TrueRangeState>) {
    return TrueRangeState();
  }
  template <class F>
  static void fields(TrueRangeState& s, F& f) {
    f.real(s.prev_close_);
    f.flag(s.has_prev_close_);
    f.require([&] { return s.has_prev_close_ || same_bits(s.prev_close_, 0.0); },
              "a true range that has seen no bar holds no close");
  }

  // -- average true range ------------------------------------------------------------------

  template <class Out>
  static void arguments(const AverageTrueRangeState& s, Out& out) {
    out.period(s.period());
  }
  template <class In>
  static AverageTrueRangeState make(In& in, Tag<AverageTrueRangeState>) {
    return AverageTrueRangeState(in.period());
  }
  template <class F>
  static void fields(AverageTrueRangeState& s, F& f) {
    fields(s.range_, f);
    fields(s.average_, f);
    f.require([&] { return s.average_.is_first_ || s.range_.has_prev_close_; },
              "an average true range that has seen a bar remembers its close");
  }

  // -- MACD --------------------------------------------------------------------------------

  template <class Out>
  static void arguments(const ConvergenceDivergence& s, Out& out) {
    out.period(s.long_.period());
    out.period(s.short_.period());
    out.period(s.signal_.period());
  }
  template <class In>
  static ConvergenceDivergence make(In& in, Tag<ConvergenceDivergence>) {
    const Word long_period = in.period("long_period");
    const Word short_period = in.period("short_period");
    const Word signal_period = in.period("signal_period");
    return ConvergenceDivergence(long_period, short_period, signal_period);
  }
  template <class F>
  static void fields(ConvergenceDivergence& s, F& f) {
    fields(s.long_, f);
    fields(s.short_, f);
    fields(s.signal_, f);
    f.require(
        [&] {
          return s.long_.is_first_ == s.short_.is_first_ &&
                 s.short_.is_first_ == s.signal_.is_first_;
        },
        "the three averages of a MACD start together");
  }

  // -- Sharpe ratio ------------------------------------------------------------------------

  template <class Out>
  static void arguments(const SharpeState& s, Out& out) {
    out.period(s.period());
    out.rate(s.rf_);
  }
  template <class In>
  static SharpeState make(In& in, Tag<SharpeState>) {
    const Word period = in.window_period(2);  // two windows: the mean's and the deviation's
    const double rf = in.rate();
    return SharpeState(period, rf);
  }
  template <class F>
  static void fields(SharpeState& s, F& f) {
    fields(s.mean_, f);
    fields(s.deviation_, f);
    f.tally(s.observations_);
    f.require(
        [&] {
          return s.mean_.write_index_ == s.deviation_.write_index_ &&
                 s.mean_.filled_ == s.deviation_.filled_ &&
                 same_bits(s.mean_.sum_, s.deviation_.sum_) &&
                 same_slots(s.mean_.window_, s.deviation_.window_);
        },
        "the mean and the deviation of a Sharpe ratio have seen the same inputs");
    f.require(
        [&] {
          const Word period = s.mean_.window_.size();
          return s.mean_.filled_ == period ? s.observations_ >= period
                                           : s.observations_ == s.mean_.filled_;
        },
        "a Sharpe ratio counts the inputs its windows hold");
  }

  // -- simple-average crossover ------------------------------------------------------------

  template <class Out>
  static void arguments(const SimpleCrossover& s, Out& out) {
    out.period(s.short_.period());
    out.period(s.long_.period());
  }
  template <class In>
  static SimpleCrossover make(In& in, Tag<SimpleCrossover>) {
    const Word short_period = in.window_period(1, "short_period");
    const Word long_period = in.window_period(1, "long_period");
    in.ordered(short_period, long_period);
    return SimpleCrossover::create(short_period, long_period);
  }
  template <class F>
  static void fields(SimpleCrossover& s, F& f) {
    fields(s.short_, f);
    fields(s.long_, f);
    // n inputs since the last reset (which resets both): the short average has counted
    // min(n, short period), the long one min(n, long period), and the short period is the
    // smaller. Each wrote input k at slot k modulo its period, so the short ring holds the
    // latest of the long one's inputs, and while the long ring is not full it holds every input:
    // the short average's sum is then theirs, taken as update takes it. Once the long ring is
    // full, n is known only modulo both periods; the short sum then depends on inputs that have
    // left both rings.
    f.require(
        [&] {
          const Word short_period = s.short_.window_.size();
          const Word n = s.long_.filled_;
          return s.short_.filled_ == (n < short_period ? n : short_period);
        },
        "both averages of a crossover have seen the same inputs");
    f.require([&] { return same_inputs(s); },
              "the short average of a crossover holds the latest inputs of the long one");
  }

  static Word gcd(Word a, Word b) noexcept {
    while (b != 0) {
      const Word r = a % b;
      a = b;
      b = r;
    }
    return a;
  }

  static bool same_inputs(const SimpleCrossover& s) noexcept {
    const Window& short_ring = s.short_.window_;
    const Window& long_ring = s.long_.window_;
    const Word sp = short_ring.size();
    const Word lp = long_ring.size();
    const Word si = s.short_.write_index_;
    const Word li = s.long_.write_index_;
    const bool long_full = s.long_.filled_ == lp;
    // n = si (mod sp) and n = li (mod lp) for the count n of inputs; while the long ring is
    // not full, n = li.
    if (long_full ? (si % gcd(sp, lp)) != (li % gcd(sp, lp)) : si != li % sp)
      return false;
    // The latest inputs first, backwards around both rings.
    for (Word t = 0, a = si, b = li; t < s.short_.filled_; ++t) {
      a = (a == 0 ? sp : a) - 1;
      b = (b == 0 ? lp : b) - 1;
      if (!same_bits(short_ring[a], long_ring[b]))
        return false;
    }
    if (long_full)
      return true;
    double sum = 0.0;
    for (Word k = 0; k < li; ++k) sum = (long_ring[k] - (k >= sp ? long_ring[k - sp] : 0.0)) + sum;
    return same_value(s.short_.sum_, sum);
  }

  // -- exponential-average crossover -------------------------------------------------------

  template <class Out>
  static void arguments(const ExponentialCrossover& s, Out& out) {
    out.period(s.short_.period());
    out.period(s.long_.period());
  }
  template <class In>
  static ExponentialCrossover make(In& in, Tag<ExponentialCrossover>) {
    const Word short_period = in.period("short_period");
    const Word long_period = in.period("long_period");
    in.ordered(short_period, long_period);
    return ExponentialCrossover::create(short_period, long_period);
  }
  template <class F>
  static void fields(ExponentialCrossover& s, F& f) {
    fields(s.short_, f);
    fields(s.long_, f);
    f.require([&] { return s.short_.is_first_ == s.long_.is_first_; },
              "both averages of a crossover start together");
  }
};

}  // namespace quernel
