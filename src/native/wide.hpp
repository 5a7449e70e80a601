// Many series of one class updated side by side: the states of a set of symbols laid out as
// structure of arrays (each field one array over the symbols, the "lanes"), and one update of
// all of them per row of inputs. Every lane computes, operation for operation, what the
// class's own update computes for one series, so it holds the same bits as a loop of `next`;
// the lanes share only what every one of them holds alike (a ring's write position, a count
// of inputs, whether an average has started), which is why a set of states can be run
// together only when they agree on those (`joins`). The loops over lanes are plain lanewise
// IEEE operations, which the compiler turns into vector instructions of the baseline
// (SSE2 on x86, NEON on aarch64) or leaves scalar, with the same results either way.
//
// A kernel for state S (WideKernel<S>) provides
//   WideKernel(S& first, Word lanes)  the shared fields and parameters from `first`
//   bool joins(S& s)                  whether s agrees with them (may run in these lanes)
//   void load(Word lane, S& s)        the lane's own fields from s
//   void store(Word lane, S& s)       the lane's state back into s (shared fields too)
//   void step(const double* x, double* out)
//                                     one row: x[lane] for every lane, out[lane * width + k]
//   static constexpr Word width       results per lane
// Whoever owns the states (the wide feed, a panel's table) gathers a row's inputs, steps, and
// scatters the results; `load`/`store` move states in and out of the lanes.
//
// Plain C++, no Python. The fields are reached through each state's snapshot visitor (the
// order of its fields is fixed by the snapshot format), the parameters through its public
// accessors.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "indicators/exponential_moving_average.hpp"
#include "indicators/moving_average_convergence_divergence.hpp"
#include "indicators/relative_strength_index.hpp"
#include "indicators/simple_moving_average.hpp"
#include "indicators/standard_deviation.hpp"
#include "lanes.hpp"
#include "native/state_access.hpp"
#include "ta/averages/ema.hpp"
#include "ta/averages/sma.hpp"
#include "ta/momentum/rsi.hpp"

namespace quernel::wide {

using Word = std::size_t;

// Every field of a state, in the order of its snapshot visitor, by kind.
struct FieldList {
  std::vector<double*> reals;
  std::vector<bool*> flags;
  std::vector<Word*> words;  // indices and counts
  std::vector<Window*> windows;
  void real(double& x) { reals.push_back(&x); }
  void flag(bool& b) { flags.push_back(&b); }
  void index(Word& w, Word) { words.push_back(&w); }
  void count(Word& w, Word) { words.push_back(&w); }
  void slots(Window& w) { windows.push_back(&w); }
  template <class Rule>
  void require(Rule&&, const char*) {}
  template <class Rebuild>
  void derive(Rebuild&&) {}
};

template <class S>
FieldList fields_of(S& s) {
  FieldList f;
  if constexpr (requires { s.fields(f); }) {
    s.fields(f);
  } else {
    StateAccess::fields(s, f);
  }
  return f;
}

inline bool same_bits(double a, double b) noexcept {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A ring of `period` slots per lane, slot-major: slot s of every lane side by side.
class LaneRing {
 public:
  LaneRing(Word period, Word lanes) : period_(period), lanes_(lanes), slots_(period * lanes) {}
  double* slot(Word s) noexcept { return slots_.data() + s * lanes_; }
  void load(Word lane, const Window& w) noexcept {
    for (Word s = 0; s < period_; ++s) slots_[s * lanes_ + lane] = w[s];
  }
  void store(Word lane, Window& w) const noexcept {
    for (Word s = 0; s < period_; ++s) w[s] = slots_[s * lanes_ + lane];
  }
  bool same(Word lane, const Window& w) const noexcept {
    for (Word s = 0; s < period_; ++s) {
      if (!same_bits(slots_[s * lanes_ + lane], w[s]))
        return false;
    }
    return true;
  }

 private:
  Word period_, lanes_;
  std::vector<double> slots_;
};

// The write position and fill count that every lane of a ring shares.
struct RingPosition {
  Word period, write, filled;
  // The slot this row writes; moves the position on.
  Word advance() noexcept {
    const Word i = write;
    write = i + 1 < period ? i + 1 : 0;
    if (filled < period)
      ++filled;
    return i;
  }
};

template <class S>
struct WideKernel;

// ---------------------------------------------------------------------------------------------
// _quernel's classes

// SimpleMovingAverage: fields window, sum, write index, filled.
template <>
struct WideKernel<SimpleAverage> {
  static constexpr Word width = 1;
  WideKernel(SimpleAverage& first, Word lanes)
      : lanes_(lanes), ring_(first.period(), lanes), sum_(lanes), at_{first.period(), 0, 0} {
    const FieldList f = fields_of(first);
    at_.write = *f.words[0];
    at_.filled = *f.words[1];
  }
  bool joins(SimpleAverage& s) const {
    const FieldList f = fields_of(s);
    return s.period() == at_.period && *f.words[0] == at_.write && *f.words[1] == at_.filled;
  }
  void load(Word lane, SimpleAverage& s) {
    const FieldList f = fields_of(s);
    ring_.load(lane, *f.windows[0]);
    sum_[lane] = *f.reals[0];
  }
  void store(Word lane, SimpleAverage& s) const {
    const FieldList f = fields_of(s);
    ring_.store(lane, *f.windows[0]);
    *f.reals[0] = sum_[lane];
    *f.words[0] = at_.write;
    *f.words[1] = at_.filled;
  }
  void step(const double* x, double* out) noexcept {
    double* slot = ring_.slot(at_.advance());
    const double n = static_cast<double>(at_.filled);
    double* sum = sum_.data();
    for (Word l = 0; l < lanes_; ++l) {
      const double old = slot[l];
      slot[l] = x[l];
      sum[l] = (x[l] - old) + sum[l];
      out[l] = sum[l] / n;
    }
  }

 private:
  Word lanes_;
  LaneRing ring_;
  std::vector<double> sum_;
  RingPosition at_;
};

// ExponentialMovingAverage: fields current, is_first.
template <>
struct WideKernel<ExponentialAverage> {
  static constexpr Word width = 1;
  WideKernel(ExponentialAverage& first, Word lanes)
      : lanes_(lanes),
        period_(first.period()),
        alpha_(ExponentialAverage::smoothing_factor(first.period())),
        current_(lanes),
        is_first_(*fields_of(first).flags[0]) {}
  bool joins(ExponentialAverage& s) const {
    return s.period() == period_ && *fields_of(s).flags[0] == is_first_;
  }
  void load(Word lane, ExponentialAverage& s) { current_[lane] = *fields_of(s).reals[0]; }
  void store(Word lane, ExponentialAverage& s) const {
    const FieldList f = fields_of(s);
    *f.reals[0] = current_[lane];
    *f.flags[0] = is_first_;
  }
  void step(const double* x, double* out) noexcept {
    double* current = current_.data();
    if (is_first_) {
      for (Word l = 0; l < lanes_; ++l) out[l] = current[l] = x[l];
      is_first_ = false;
      return;
    }
    const double alpha = alpha_;
    const double d = 1.0 - alpha;
    for (Word l = 0; l < lanes_; ++l) {
      const double p = current[l] * d;
      const double q = x[l] * alpha;
      out[l] = current[l] = p + q;
    }
  }

 private:
  Word lanes_, period_;
  double alpha_;
  std::vector<double> current_;
  bool is_first_;
};

// StandardDeviation: fields window, sum, sum of squares, write index, filled.
template <>
struct WideKernel<DeviationState> {
  static constexpr Word width = 1;
  WideKernel(DeviationState& first, Word lanes)
      : lanes_(lanes),
        ring_(first.period(), lanes),
        sum_(lanes),
        sum_sq_(lanes),
        variance_(lanes),
        at_{first.period(), 0, 0} {
    const FieldList f = fields_of(first);
    at_.write = *f.words[0];
    at_.filled = *f.words[1];
  }
  bool joins(DeviationState& s) const {
    const FieldList f = fields_of(s);
    return s.period() == at_.period && *f.words[0] == at_.write && *f.words[1] == at_.filled;
  }
  void load(Word lane, DeviationState& s) {
    const FieldList f = fields_of(s);
    ring_.load(lane, *f.windows[0]);
    sum_[lane] = *f.reals[0];
    sum_sq_[lane] = *f.reals[1];
  }
  void store(Word lane, DeviationState& s) const {
    const FieldList f = fields_of(s);
    ring_.store(lane, *f.windows[0]);
    *f.reals[0] = sum_[lane];
    *f.reals[1] = sum_sq_[lane];
    *f.words[0] = at_.write;
    *f.words[1] = at_.filled;
  }
  void step(const double* x, double* out) noexcept {
    double* slot = ring_.slot(at_.advance());
    const double n = static_cast<double>(at_.filled);
    double* sum = sum_.data();
    double* sum_sq = sum_sq_.data();
    for (Word l = 0; l < lanes_; ++l) {
      const double old = slot[l];
      slot[l] = x[l];
      sum[l] = (x[l] - old) + sum[l];
      sum_sq[l] = (x[l] * x[l] - old * old) + sum_sq[l];
      const double mean = sum[l] / n;
      const double mean_sq = sum_sq[l] / n;
      variance_[l] = mean_sq - mean * mean;
    }
    // The roots two lanes at a time (lanes::sqrt: the vector instruction, same roundings).
    Word l = 0;
    for (; l + 2 <= lanes_; l += 2) lanes::store(out + l, lanes::sqrt(lanes::load(&variance_[l])));
    for (; l < lanes_; ++l) out[l] = std::sqrt(variance_[l]);
  }

 private:
  Word lanes_;
  LaneRing ring_;
  std::vector<double> sum_, sum_sq_, variance_;
  RingPosition at_;
};

// RelativeStrengthIndex: fields window, previous input, write index, filled. Every row sums
// each lane's ring in slot order, two lanes to a pair (lanes::gains_and_losses, lanewise).
template <>
struct WideKernel<StrengthIndex> {
  static constexpr Word width = 1;
  WideKernel(StrengthIndex& first, Word lanes)
      : lanes_(lanes),
        pairs_((lanes + 1) / 2),
        ring_(first.period(), 2 * pairs_),
        previous_(lanes),
        at_{first.period(), 0, 0} {
    const FieldList f = fields_of(first);
    at_.write = *f.words[0];
    at_.filled = *f.words[1];
  }
  bool joins(StrengthIndex& s) const {
    const FieldList f = fields_of(s);
    return s.period() == at_.period && *f.words[0] == at_.write && *f.words[1] == at_.filled;
  }
  void load(Word lane, StrengthIndex& s) {
    const FieldList f = fields_of(s);
    ring_.load(lane, *f.windows[0]);
    previous_[lane] = *f.reals[0];
  }
  void store(Word lane, StrengthIndex& s) const {
    const FieldList f = fields_of(s);
    ring_.store(lane, *f.windows[0]);
    *f.reals[0] = previous_[lane];
    *f.words[0] = at_.write;
    *f.words[1] = at_.filled;
  }
  void step(const double* x, double* out) noexcept {
    using lanes::Mask;
    using lanes::Pair;
    double* written = ring_.slot(at_.advance());
    for (Word l = 0; l < lanes_; ++l) {
      written[l] = x[l] - previous_[l];
      previous_[l] = x[l];
    }
    const Pair n = lanes::both(static_cast<double>(at_.filled));
    const Pair zero = lanes::both(0.0);
    // Blocks of four pairs keep eight sums in flight; each lane's own sums stay in slot order.
    constexpr Word kPairs = 4;
    for (Word q0 = 0; q0 < pairs_; q0 += kPairs) {
      const Word count = pairs_ - q0 < kPairs ? pairs_ - q0 : kPairs;
      Pair minus_gains[kPairs], losses[kPairs];
      for (Word q = 0; q < count; ++q) {
        minus_gains[q] = lanes::both(-0.0);
        losses[q] = lanes::both(0.0);
      }
      for (Word s = 0; s < at_.period; ++s) {
        const double* slot = ring_.slot(s) + 2 * q0;
        for (Word q = 0; q < count; ++q) {
          const Pair v = lanes::load(slot + 2 * q);
          const Mask gain = v > zero;
          minus_gains[q] = minus_gains[q] - lanes::keep(gain, v);
          losses[q] = losses[q] - lanes::keep(~gain, v);
        }
      }
      for (Word q = 0; q < count; ++q) {
        const Pair avg_gain = -minus_gains[q] / n;
        const Pair avg_loss = losses[q] / n;
        const Pair rs = avg_gain / avg_loss;
        const Pair result = lanes::both(100.0) - lanes::both(100.0) / (rs + lanes::both(1.0));
        const Word l = 2 * (q0 + q);
        out[l] = result[0];
        if (l + 1 < lanes_)
          out[l + 1] = result[1];
      }
    }
  }

 private:
  Word lanes_, pairs_;
  LaneRing ring_;  // padded to whole pairs; the padding lane holds 0.0 changes
  std::vector<double> previous_;
  RingPosition at_;
};

// MovingAverageConvergenceDivergence: three exponential averages (long, short, signal), each
// with fields current, is_first; the three start together.
template <>
struct WideKernel<ConvergenceDivergence> {
  static constexpr Word width = 3;
  WideKernel(ConvergenceDivergence& first, Word lanes)
      : lanes_(lanes), long_(lanes), short_(lanes), signal_(lanes) {
    const auto periods = ArgumentRecorder::of(first).periods;
    for (int k = 0; k < 3; ++k) {
      periods_[k] = periods[k];
      alpha_[k] = ExponentialAverage::smoothing_factor(periods[k]);
    }
    is_first_ = *fields_of(first).flags[0];
  }
  bool joins(ConvergenceDivergence& s) const {
    const auto periods = ArgumentRecorder::of(s).periods;
    return periods[0] == periods_[0] && periods[1] == periods_[1] && periods[2] == periods_[2] &&
           *fields_of(s).flags[0] == is_first_;
  }
  void load(Word lane, ConvergenceDivergence& s) {
    const FieldList f = fields_of(s);
    long_[lane] = *f.reals[0];
    short_[lane] = *f.reals[1];
    signal_[lane] = *f.reals[2];
  }
  void store(Word lane, ConvergenceDivergence& s) const {
    const FieldList f = fields_of(s);
    *f.reals[0] = long_[lane];
    *f.reals[1] = short_[lane];
    *f.reals[2] = signal_[lane];
    for (bool* b : f.flags) *b = is_first_;
  }
  void step(const double* x, double* out) noexcept {
    double* lo = long_.data();
    double* sh = short_.data();
    double* si = signal_.data();
    if (is_first_) {
      for (Word l = 0; l < lanes_; ++l) {
        lo[l] = x[l];
        sh[l] = x[l];
        const double macd = sh[l] - lo[l];
        si[l] = macd;
        out[3 * l] = macd;
        out[3 * l + 1] = si[l];
        out[3 * l + 2] = macd - si[l];
      }
      is_first_ = false;
      return;
    }
    const double al = alpha_[0], as = alpha_[1], ag = alpha_[2];
    const double dl = 1.0 - al, ds = 1.0 - as, dg = 1.0 - ag;
    for (Word l = 0; l < lanes_; ++l) {
      lo[l] = lo[l] * dl + x[l] * al;
      sh[l] = sh[l] * ds + x[l] * as;
      const double macd = sh[l] - lo[l];
      si[l] = si[l] * dg + macd * ag;
      out[3 * l] = macd;
      out[3 * l + 1] = si[l];
      out[3 * l + 2] = macd - si[l];
    }
  }

 private:
  Word lanes_;
  Word periods_[3];
  double alpha_[3];
  std::vector<double> long_, short_, signal_;
  bool is_first_;
};

// ---------------------------------------------------------------------------------------------
// The standard catalogue's classes (their inner states: the lanes run from the first row on
// which every lane has started, see wide.cpp)

// SMA: fields ring (slots, write, filled), running sum, count of non-finite inputs. A lane
// whose ring holds a NaN or an infinity, or whose running sum is not finite, takes the
// class's own slow path (the ring's sum afresh, oldest first).
template <>
struct WideKernel<ta::SmaState> {
  static constexpr Word width = 1;
  WideKernel(ta::SmaState& first, Word lanes)
      : lanes_(lanes),
        ring_(first.period(), lanes),
        running_(lanes),
        non_finite_(lanes),
        at_{first.period(), 0, 0},
        divisor_(static_cast<double>(first.period())) {
    const FieldList f = fields_of(first);
    at_.write = *f.words[0];
    at_.filled = *f.words[1];
  }
  bool joins(ta::SmaState& s) const {
    const FieldList f = fields_of(s);
    return s.period() == at_.period && *f.words[0] == at_.write && *f.words[1] == at_.filled;
  }
  void load(Word lane, ta::SmaState& s) {
    const FieldList f = fields_of(s);
    ring_.load(lane, *f.windows[0]);
    running_[lane] = *f.reals[0];
    non_finite_[lane] = *f.words[2];
  }
  void store(Word lane, ta::SmaState& s) const {
    const FieldList f = fields_of(s);
    ring_.store(lane, *f.windows[0]);
    *f.words[0] = at_.write;
    *f.words[1] = at_.filled;
    *f.reals[0] = running_[lane];
    *f.words[2] = non_finite_[lane];
  }
  void step(const double* x, double* out) noexcept {
    const Word i = at_.advance();
    double* slot = ring_.slot(i);
    const bool full = at_.filled == at_.period;
    for (Word l = 0; l < lanes_; ++l) {
      const double old = slot[l];  // 0.0 while the ring fills, as Ring::leaving()
      slot[l] = x[l];
      double sum;
      if (non_finite_[l] == 0) [[likely]] {
        running_[l] = running_[l] + (x[l] - old);
        if (!ta::non_finite(running_[l])) [[likely]] {
          sum = running_[l];
        } else {
          non_finite_[l] = static_cast<Word>(ta::non_finite(x[l]));
          sum = settle(l);
        }
      } else {
        non_finite_[l] = non_finite_[l] + static_cast<Word>(ta::non_finite(x[l])) -
                         static_cast<Word>(ta::non_finite(old));
        running_[l] = running_[l] + (x[l] - old);
        sum = non_finite_[l] == 0 && !ta::non_finite(running_[l]) ? running_[l] : settle(l);
      }
      out[l] = full ? (divisor_ == 1.0 ? x[l] : sum / divisor_) : ta::kNaN;
    }
  }

 private:
  // The lane's ring summed afresh, oldest first; it replaces the running sum when the ring
  // holds only finite inputs (as WindowSum::settle).
  double settle(Word l) noexcept {
    double fresh = 0.0;
    const Word start = at_.filled == at_.period ? at_.write : 0;
    for (Word k = 0; k < at_.filled; ++k) {
      Word s = start + k;
      if (s >= at_.period)
        s -= at_.period;
      fresh = fresh + ring_.slot(s)[l];
    }
    if (non_finite_[l] == 0)
      running_[l] = fresh;
    return fresh;
  }

  Word lanes_;
  LaneRing ring_;
  std::vector<double> running_;
  std::vector<Word> non_finite_;
  RingPosition at_;
  double divisor_;
};

// EMA: fields current, seen.
template <>
struct WideKernel<ta::ExponentialState> {
  static constexpr Word width = 1;
  WideKernel(ta::ExponentialState& first, Word lanes)
      : lanes_(lanes),
        period_(first.period()),
        k_(first.factor()),
        current_(lanes),
        seen_(*fields_of(first).words[0]) {}
  bool joins(ta::ExponentialState& s) const {
    return s.period() == period_ && same_bits(s.factor(), k_) && *fields_of(s).words[0] == seen_;
  }
  void load(Word lane, ta::ExponentialState& s) { current_[lane] = *fields_of(s).reals[0]; }
  void store(Word lane, ta::ExponentialState& s) const {
    const FieldList f = fields_of(s);
    *f.reals[0] = current_[lane];
    *f.words[0] = seen_;
  }
  void step(const double* x, double* out) noexcept {
    double* current = current_.data();
    if (seen_ >= period_) [[likely]] {
      const double k = k_;
      if (k == 1.0) {  // the class's own rule: a factor of 1 takes the input as it is
        for (Word l = 0; l < lanes_; ++l) out[l] = current[l] = x[l];
        return;
      }
      for (Word l = 0; l < lanes_; ++l)
        out[l] = current[l] = ((x[l] - current[l]) * k) + current[l];
      return;
    }
    ++seen_;
    for (Word l = 0; l < lanes_; ++l) current[l] = current[l] + x[l];
    if (seen_ < period_) {
      for (Word l = 0; l < lanes_; ++l) out[l] = ta::kNaN;
      return;
    }
    if (period_ == 1) {
      for (Word l = 0; l < lanes_; ++l) out[l] = current[l] = x[l];
      return;
    }
    const double n = static_cast<double>(period_);
    for (Word l = 0; l < lanes_; ++l) out[l] = current[l] = current[l] / n;
  }

 private:
  Word lanes_, period_;
  double k_;
  std::vector<double> current_;
  Word seen_;
};

// RSI: fields previous, gain, loss, seen (GainLoss with the reciprocal scale).
template <>
struct WideKernel<ta::RsiState> {
  static constexpr Word width = 1;
  WideKernel(ta::RsiState& first, Word lanes)
      : lanes_(lanes),
        period_(first.period()),
        weight_(static_cast<double>(first.period()) - 1.0),
        scale_(1.0 / static_cast<double>(first.period())),
        previous_(lanes),
        gain_(lanes),
        loss_(lanes),
        seen_(*fields_of(first).words[0]) {}
  bool joins(ta::RsiState& s) const {
    return s.period() == period_ && *fields_of(s).words[0] == seen_;
  }
  void load(Word lane, ta::RsiState& s) {
    const FieldList f = fields_of(s);
    previous_[lane] = *f.reals[0];
    gain_[lane] = *f.reals[1];
    loss_[lane] = *f.reals[2];
  }
  void store(Word lane, ta::RsiState& s) const {
    const FieldList f = fields_of(s);
    *f.reals[0] = previous_[lane];
    *f.reals[1] = gain_[lane];
    *f.reals[2] = loss_[lane];
    *f.words[0] = seen_;
  }
  void step(const double* x, double* out) noexcept {
    double* prev = previous_.data();
    double* g = gain_.data();
    double* lo = loss_.data();
    if (seen_ > period_) [[likely]] {
      const double w = weight_, k = scale_;
      for (Word l = 0; l < lanes_; ++l) {
        const double change = x[l] - prev[l];
        prev[l] = x[l];
        const double up = ta::keep_if(!(change < 0.0), change);
        const double down = ta::keep_if(!(change > 0.0), -change);
        g[l] = ((g[l] * w) + up) * k;
        lo[l] = ((lo[l] * w) + down) * k;
        const double total = g[l] + lo[l];
        const double index = 100.0 * (g[l] / total);
        out[l] = total == 0.0 ? 0.0 : index;
      }
      return;
    }
    // The seed: the first price has no change; the next `period` are added up, then scaled.
    if (seen_ == 0) {
      seen_ = 1;
      for (Word l = 0; l < lanes_; ++l) {
        prev[l] = x[l];
        out[l] = ta::kNaN;
      }
      return;
    }
    ++seen_;
    for (Word l = 0; l < lanes_; ++l) {
      const double change = x[l] - prev[l];
      prev[l] = x[l];
      g[l] = g[l] + ta::keep_if(!(change < 0.0), change);
      lo[l] = lo[l] + ta::keep_if(!(change > 0.0), -change);
      out[l] = ta::kNaN;
    }
    if (seen_ <= period_)
      return;
    const double k = scale_;
    for (Word l = 0; l < lanes_; ++l) {
      g[l] = g[l] * k;
      lo[l] = lo[l] * k;
      const double total = g[l] + lo[l];
      const double index = 100.0 * (g[l] / total);
      out[l] = total == 0.0 ? 0.0 : index;
    }
  }

 private:
  Word lanes_, period_;
  double weight_, scale_;
  std::vector<double> previous_, gain_, loss_;
  Word seen_;
};

template <class S>
concept HasWideKernel = requires {
  WideKernel<S>::width;
};

}  // namespace quernel::wide
