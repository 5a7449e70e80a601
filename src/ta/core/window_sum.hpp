// The sum of a ring's inputs, carried in constant time per input, with non-finite inputs
// affecting exactly the sums whose window holds them.
//
// The running sum moves by the difference between the input that enters and the one that
// leaves: sum = sum + (x - old). Alongside it, `non_finite` counts the NaNs and infinities in
// the ring. While that count is 0 and the running sum is finite, the sum is the running sum.
// Otherwise the sum is taken afresh from the ring (oldest first), so a NaN or an infinity gives
// exactly what adding up the window would give, for as long as it is in the window, and no
// longer; the running sum is replaced by the fresh one as soon as the ring holds only finite
// inputs again (this also recovers a running sum that overflowed).
#pragma once

#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"

namespace quernel::ta {

class WindowSum {
 public:
  // Call with the input that enters and the one that leaves (0.0 while the ring fills), after
  // the ring has stored x. Returns the sum of the ring.
  double update(const Ring& ring, double x, double old) noexcept {
    if (non_finite_ == 0) [[likely]] {
      // Every input the ring held was finite, `old` too. A non-finite x makes the running
      // sum non-finite as well, so one test of the sum tells both that and an overflow.
      running_ = running_ + (x - old);
      if (!non_finite(running_)) [[likely]]
        return running_;
      non_finite_ = static_cast<Word>(non_finite(x));
      return settle(ring);
    }
    non_finite_ =
        non_finite_ + static_cast<Word>(non_finite(x)) - static_cast<Word>(non_finite(old));
    running_ = running_ + (x - old);
    if (non_finite_ == 0 && !non_finite(running_))
      return running_;
    return settle(ring);
  }

  // Batches. Whether `run` can take the next inputs: the ring is full and holds only finite
  // inputs.
  bool steady(const Ring& ring) const noexcept { return non_finite_ == 0 && ring.full(); }

  // The updates with x[from], x[from + 1], ... up to x[count - 1] entering the ring (steady),
  // for as long as they take the usual path of `update` (the running sum stays finite), with
  // the same operations: emit(i, sum) receives the sum of each. The input that leaves is read
  // from the ring, and from x itself once the ring's inputs have all left; the ring is written
  // once at the end. Stops before the first input that the usual path does not take (for
  // `update`), and returns its index (count if none): the ring and the sum are then as the
  // updates of the inputs before it leave them.
  template <class Emit>
  QUERNEL_TA_INLINE Word run(Ring& ring, const double* x, Word from, Word count,
                             Emit& emit) noexcept {
    double running = running_;
    auto step = [&running, x, &emit](Word i, double old) {
      const double sum = running + (x[i] - old);
      if (non_finite(sum))
        return false;
      running = sum;
      emit(i, sum);
      return true;
    };
    const Word i = ring.leaving(x, from, count, step);
    running_ = running;
    ring.push_many(x + from, i - from);
    return i;
  }

  // The running sum, for batches that carry it in a local through their own loop (the usual
  // path's operation, running + (x - old), while the result stays finite) and store it back.
  double running() const noexcept { return running_; }
  void set_running(double running) noexcept { running_ = running; }

  // The sum as the last update returned it.
  double value(const Ring& ring) const noexcept {
    if (non_finite_ == 0 && !non_finite(running_)) [[likely]]
      return running_;
    return ring.fresh_sum();
  }

  void reset() noexcept {
    running_ = 0.0;
    non_finite_ = 0;
  }

  template <class F>
  void fields(F& f, const Ring& ring) {
    f.real(running_);
    f.count(non_finite_, ring.period());
    f.require([this, &ring] { return non_finite_ == count_non_finite(ring); },
              "a window sum counts the non-finite inputs its ring holds");
    f.require([this, &ring] { return non_finite_ != 0 || ring.size() != 0 || running_ == 0.0; },
              "an empty window sums to 0.0");
  }

 private:
  double settle(const Ring& ring) noexcept {
    const double fresh = ring.fresh_sum();
    if (non_finite_ == 0)
      running_ = fresh;
    return fresh;
  }

  static Word count_non_finite(const Ring& ring) noexcept {
    Word n = 0;
    for (Word k = 0; k < ring.size(); ++k) n += static_cast<Word>(non_finite(ring.age(k)));
    return n;
  }

  double running_ = 0.0;
  Word non_finite_ = 0;
};

}  // namespace quernel::ta
