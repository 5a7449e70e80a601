// The weighted sum of a ring's inputs with the weights 1 (the oldest) to n (the newest), and
// their plain sum, carried in constant time per input, with non-finite inputs affecting exactly
// the sums whose window holds them. For linearly weighted averages (WMA) and regressions.
//
// A ring that is not full is taken as padded with 0.0 before its oldest input, so that the
// newest input always has the weight n. For each input x, with `old` the one it replaces:
//
//   weighted = (weighted - sum) + (n * x)     (every held input loses one weight, x enters)
//   sum      = sum + (x - old)
//
// Running sums drift: each rounding error of `sum` stays in `weighted` for good, so that
// `weighted` would wander further with every input. They are therefore replaced every n inputs
// (whenever the ring's write position comes back to its first slot) by sums taken afresh,
// accumulated while those n inputs came in, oldest first:
//
//   fresh_weighted = fresh_weighted + (k * x)    (k = 1 .. n, the input's place in the cycle)
//   fresh_sum      = fresh_sum + x
//
// After n inputs these are exactly what summing the ring oldest first gives, and they become
// the running sums; the error of the running sums never spans more than n inputs.
//
// Non-finite inputs need no count of their own: a NaN or an infinity that enters makes
// `weighted` non-finite at once (n * x), and both running sums stay non-finite (NaN and
// infinities do not cancel) until they are replaced. While `weighted` is not finite, the sums
// are taken afresh from the ring, oldest first; as soon as those are finite (the ring holds
// only numbers again, and they do not overflow), they replace the running ones. A renewal
// can only bring in a non-finite input that is still in the ring (a cycle's inputs are the
// ring's). So a NaN or an infinity affects exactly the sums whose window holds it, and running
// sums that overflow are recovered the same way.
#pragma once

#include <cstddef>

#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"

namespace quernel::ta {

class WindowWeightedSum {
 public:
  explicit WindowWeightedSum(Word period) : period_(period), top_(static_cast<double>(period)) {}

  // Call with the input that enters and the one that leaves (0.0 while the ring fills), after
  // the ring has stored x. Returns the weighted sum of the ring.
  double update(const Ring& ring, double x, double old) noexcept {
    weighted_ = (weighted_ - sum_) + (top_ * x);
    sum_ = sum_ + (x - old);
    next_weight_ = next_weight_ + 1.0;
    fresh_weighted_ = fresh_weighted_ + (next_weight_ * x);
    fresh_sum_ = fresh_sum_ + x;
    if (++phase_ == period_) [[unlikely]]
      renew();
    if (!non_finite(weighted_)) [[likely]]
      return weighted_;
    return settle(ring);
  }

  // Batches. Whether `run` can take the next inputs: the ring is full and the weighted sum
  // finite.
  bool steady(const Ring& ring) const noexcept { return ring.full() && !non_finite(weighted_); }

  // The updates with x[from], x[from + 1], ... up to x[count - 1] entering the ring (steady),
  // with the same operations: emit(i, weighted) receives the weighted sum of each. The sums are
  // kept in locals through the batch and the ring is written once at the end. Stops after the
  // first input whose weighted sum is not finite (taken afresh, as `update` does), and returns
  // the index after it (count if none): the ring and the sums are then as the updates up to it
  // leave them.
  template <class Emit>
  QUERNEL_TA_INLINE Word run(Ring& ring, const double* x, Word from, Word count,
                             Emit& emit) noexcept {
    double weighted = weighted_;
    double sum = sum_;
    double fresh_weighted = fresh_weighted_;
    double fresh_sum = fresh_sum_;
    double next_weight = next_weight_;
    Word phase = phase_;
    const double top = top_;
    const Word period = period_;
    auto step = [&](Word i, double old) {
      const double v = x[i];
      weighted = (weighted - sum) + (top * v);
      sum = sum + (v - old);
      next_weight = next_weight + 1.0;
      fresh_weighted = fresh_weighted + (next_weight * v);
      fresh_sum = fresh_sum + v;
      if (++phase == period) [[unlikely]] {  // renew
        weighted = fresh_weighted;
        sum = fresh_sum;
        fresh_weighted = 0.0;
        fresh_sum = 0.0;
        next_weight = 0.0;
        phase = 0;
      }
      if (non_finite(weighted)) [[unlikely]]
        return false;
      emit(i, weighted);
      return true;
    };
    Word i = ring.leaving(x, from, count, step);
    weighted_ = weighted;
    sum_ = sum;
    fresh_weighted_ = fresh_weighted;
    fresh_sum_ = fresh_sum;
    next_weight_ = next_weight;
    phase_ = phase;
    if (i == count) {
      ring.push_many(x + from, count - from);
      return count;
    }
    ring.push_many(x + from, i + 1 - from);  // input i is in, its weighted sum not finite
    emit(i, settle(ring));
    return i + 1;
  }

  // The weighted sum and the plain sum as the last update left them.
  double weighted(const Ring& ring) const noexcept {
    return non_finite(weighted_) ? fresh(ring).weighted : weighted_;
  }
  double sum(const Ring& ring) const noexcept {
    return non_finite(weighted_) ? fresh(ring).sum : sum_;
  }

  void reset() noexcept {
    weighted_ = 0.0;
    sum_ = 0.0;
    fresh_weighted_ = 0.0;
    fresh_sum_ = 0.0;
    next_weight_ = 0.0;
    phase_ = 0;
  }

  // The cycle's fresh sums are not stored: they are those of the ring's newest `phase` inputs,
  // rebuilt in the order they were accumulated.
  template <class F>
  void fields(F& f, const Ring& ring) {
    f.real(weighted_);
    f.real(sum_);
    f.index(phase_, ring.period());
    f.require([this, &ring] { return ring.full() || phase_ == ring.size(); },
              "a weighted sum's cycle starts with its ring");
    f.require([this, &ring] { return ring.size() != 0 || (weighted_ == 0.0 && sum_ == 0.0); },
              "an empty window sums to 0.0");
    f.derive([this, &ring] { rebuild_cycle(ring); });
  }

 private:
  struct Sums {
    double weighted;
    double sum;
  };

  // A weight (at most a period, so exact, and a signed word converts in one instruction).
  static double weight(Word k) noexcept {
    return static_cast<double>(static_cast<std::ptrdiff_t>(k));
  }

  void renew() noexcept {
    weighted_ = fresh_weighted_;
    sum_ = fresh_sum_;
    fresh_weighted_ = 0.0;
    fresh_sum_ = 0.0;
    next_weight_ = 0.0;
    phase_ = 0;
  }

  // The sums of the ring taken afresh, oldest first (a ring that is not full is padded with
  // 0.0 before its oldest input: its oldest input has the weight n - size + 1).
  Sums fresh(const Ring& ring) const noexcept {
    Sums s{0.0, 0.0};
    const Word first = period_ - ring.size();
    for (Word k = 0; k < ring.size(); ++k) {
      const double x = ring.age(k);
      s.weighted = s.weighted + (weight(first + k + 1) * x);
      s.sum = s.sum + x;
    }
    return s;
  }

  double settle(const Ring& ring) noexcept {
    const Sums s = fresh(ring);
    if (!non_finite(s.weighted) && !non_finite(s.sum)) {
      weighted_ = s.weighted;
      sum_ = s.sum;
    }
    return s.weighted;
  }

  void rebuild_cycle(const Ring& ring) noexcept {
    fresh_weighted_ = 0.0;
    fresh_sum_ = 0.0;
    next_weight_ = 0.0;
    const Word first = ring.size() - phase_;  // the cycle's first input, by age
    for (Word k = 0; k < phase_; ++k) {
      const double x = ring.age(first + k);
      next_weight_ = next_weight_ + 1.0;
      fresh_weighted_ = fresh_weighted_ + (next_weight_ * x);
      fresh_sum_ = fresh_sum_ + x;
    }
  }

  Word period_;
  double top_;  // n, the newest input's weight
  double weighted_ = 0.0;
  double sum_ = 0.0;
  double fresh_weighted_ = 0.0;  // this cycle's inputs, weighted 1, 2, ... as they came
  double fresh_sum_ = 0.0;
  double next_weight_ = 0.0;  // the weight of the cycle's latest input (1.0, 2.0, ...)
  Word phase_ = 0;            // inputs since the cycle began, below n
};

}  // namespace quernel::ta
