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
// Non-finite inputs: `non_finite` counts the NaNs and infinities in the ring. While it is not 0,
// or while a running sum is not finite (overflow, or a NaN that has just left), the sums are
// taken afresh from the ring, oldest first, and they replace the running ones as soon as the
// ring holds only finite inputs again.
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
    non_finite_ =
        non_finite_ + static_cast<Word>(non_finite(x)) - static_cast<Word>(non_finite(old));
    weighted_ = (weighted_ - sum_) + (top_ * x);
    sum_ = sum_ + (x - old);
    ++phase_;
    fresh_weighted_ = fresh_weighted_ + (weight(phase_) * x);
    fresh_sum_ = fresh_sum_ + x;
    if (phase_ == period_) [[unlikely]]
      renew();
    if (non_finite_ == 0 && !non_finite(weighted_) && !non_finite(sum_)) [[likely]]
      return weighted_;
    return settle(ring);
  }

  // The weighted sum and the plain sum as the last update left them.
  double weighted(const Ring& ring) const noexcept {
    return running_valid() ? weighted_ : fresh(ring).weighted;
  }
  double sum(const Ring& ring) const noexcept { return running_valid() ? sum_ : fresh(ring).sum; }

  void reset() noexcept {
    weighted_ = 0.0;
    sum_ = 0.0;
    fresh_weighted_ = 0.0;
    fresh_sum_ = 0.0;
    non_finite_ = 0;
    phase_ = 0;
  }

  // The cycle's fresh sums are not stored: they are those of the ring's newest `phase` inputs,
  // rebuilt in the order they were accumulated.
  template <class F>
  void fields(F& f, const Ring& ring) {
    f.real(weighted_);
    f.real(sum_);
    f.count(non_finite_, ring.period());
    f.index(phase_, ring.period());
    f.require([this, &ring] { return ring.full() || phase_ == ring.size(); },
              "a weighted sum's cycle starts with its ring");
    f.require([this, &ring] { return non_finite_ == count_non_finite(ring); },
              "a window sum counts the non-finite inputs its ring holds");
    f.require(
        [this, &ring] {
          return non_finite_ != 0 || ring.size() != 0 || (weighted_ == 0.0 && sum_ == 0.0);
        },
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

  bool running_valid() const noexcept {
    return non_finite_ == 0 && !non_finite(weighted_) && !non_finite(sum_);
  }

  void renew() noexcept {
    weighted_ = fresh_weighted_;
    sum_ = fresh_sum_;
    fresh_weighted_ = 0.0;
    fresh_sum_ = 0.0;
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
    if (non_finite_ == 0) {
      weighted_ = s.weighted;
      sum_ = s.sum;
    }
    return s.weighted;
  }

  void rebuild_cycle(const Ring& ring) noexcept {
    fresh_weighted_ = 0.0;
    fresh_sum_ = 0.0;
    const Word first = ring.size() - phase_;  // the cycle's first input, by age
    for (Word k = 1; k <= phase_; ++k) {
      const double x = ring.age(first + k - 1);
      fresh_weighted_ = fresh_weighted_ + (weight(k) * x);
      fresh_sum_ = fresh_sum_ + x;
    }
  }

  static Word count_non_finite(const Ring& ring) noexcept {
    Word n = 0;
    for (Word k = 0; k < ring.size(); ++k) n += static_cast<Word>(non_finite(ring.age(k)));
    return n;
  }

  Word period_;
  double top_;  // n, the newest input's weight
  double weighted_ = 0.0;
  double sum_ = 0.0;
  double fresh_weighted_ = 0.0;  // this cycle's inputs, weighted 1, 2, ... as they came
  double fresh_sum_ = 0.0;
  Word non_finite_ = 0;
  Word phase_ = 0;  // inputs since the cycle began, below n
};

}  // namespace quernel::ta
