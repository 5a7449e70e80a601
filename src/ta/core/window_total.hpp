// The sum of the last `period` inputs of a series of amounts (ULTOSC's buying pressures and
// true ranges, MFI's money flows; any sum of magnitudes whose zero an indicator tests, as
// KAMA's sum of moves), exactly 0.0 whenever they are all zero.
//
// The sum is a WindowSum (core/window_sum.hpp: sum = sum + (x - old), NaN and infinities
// affecting exactly the windows that hold them). A running sum keeps the rounding errors of
// the inputs that have left it, so a window of zeros after a busy stretch would sum to a
// residue (1e-8 after flows of 1e8), and a ratio of two such residues is any number at all.
// The indicators give a fixed value when a sum is zero; so the inputs that are not zero are
// counted, and while there are none the sum is 0.0 and the running sum starts again from 0.0.
// A NaN is not zero.
#pragma once

#include <cmath>

#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/core/window_sum.hpp"

namespace quernel::ta {

class WindowTotal {
 public:
  explicit WindowTotal(Word period) : ring_(period) {}

  Word period() const noexcept { return ring_.period(); }
  bool full() const noexcept { return ring_.full(); }
  Word size() const noexcept { return ring_.size(); }

  // Takes one input and returns the sum of the window (of the inputs so far until it is full).
  double push(double x) noexcept {
    const double old = ring_.leaving();
    ring_.push(x);
    nonzero_ = nonzero_ + static_cast<Word>(x != 0.0) - static_cast<Word>(old != 0.0);
    const double sum = sum_.update(ring_, x, old);
    if (nonzero_ == 0) [[unlikely]] {
      sum_.reset();  // only zeros held: the running sum is 0.0, and no input is non-finite
      return 0.0;
    }
    return sum;
  }

  // Batches that carry the usual path of `push` in their own loop (running + (x - old) while
  // it stays finite and the window holds an input that is not zero). Whether they can: the
  // ring is full and holds only finite inputs; the ring (to read the inputs that will leave),
  // the running sum and the count of inputs that are not zero; and the state after pushes of
  // x[0] .. x[count - 1] on that path, which ended with `running` and `nonzero`.
  bool steady() const noexcept { return sum_.steady(ring_); }
  const Ring& ring() const noexcept { return ring_; }
  double running() const noexcept { return sum_.running(); }
  Word nonzero() const noexcept { return nonzero_; }
  void commit(const double* x, Word count, double running, Word nonzero) noexcept {
    ring_.push_many(x, count);
    sum_.set_running(running);
    nonzero_ = nonzero;
  }

  void reset() noexcept {
    ring_.reset();
    sum_.reset();
    nonzero_ = 0;
  }

  // The count is not stored: it is the ring's.
  template <class F>
  void fields(F& f) {
    ring_.fields(f);
    sum_.fields(f, ring_);
    f.derive([this] { nonzero_ = count_nonzero(); });
    f.require([this] { return nonzero_ != 0 || clear(); }, "a window of zeros sums to 0.0");
  }

 private:
  Word count_nonzero() const noexcept {
    Word n = 0;
    for (Word k = 0; k < ring_.size(); ++k) n += static_cast<Word>(ring_.age(k) != 0.0);
    return n;
  }
  bool clear() const noexcept { return sum_.value(ring_) == 0.0; }

  Ring ring_;
  WindowSum sum_;
  Word nonzero_ = 0;  // the inputs in the ring that are not zero (NaN included)
};

}  // namespace quernel::ta
