// The last `period` inputs of a catalogue state, oldest first by age: a fixed ring (the same
// Window the core classes use) with its write position and the number of inputs it holds.
#pragma once

#include <cstddef>

#include "ta/core/numbers.hpp"
#include "window.hpp"

namespace quernel::ta {

class Ring {
 public:
  explicit Ring(Word period) : window_(period, 0.0) {}

  Word period() const noexcept { return window_.size(); }
  Word size() const noexcept { return filled_; }
  bool full() const noexcept { return filled_ == window_.size(); }

  // The input that the next push overwrites (0.0 while the ring is not full).
  double leaving() const noexcept { return window_[write_]; }

  // For batches over a full ring: the inputs that pushes of x[0] .. x[count - 1] would
  // overwrite, into old[0] .. old[count - 1]. The ring is not written.
  void leaving_into(const double* x, Word count, double* old) const noexcept {
    auto copy = [old](Word i, double o) {
      old[i] = o;
      return true;
    };
    leaving(x, 0, count, copy);
  }

  // Stores x over the oldest input once the ring is full.
  void push(double x) noexcept {
    window_[write_] = x;
    write_ = window_.next_slot(write_);
    if (filled_ < window_.size())
      ++filled_;
  }

  // `count` pushes of x[0], x[1], ... at once: only the last `period` inputs are written,
  // each into the slot its push would write, and the write position and count end as the
  // pushes leave them.
  void push_many(const double* x, Word count) noexcept {
    const Word n = window_.size();
    const Word from = count > n ? count - n : 0;
    const Word w = (write_ + from % n) % n;  // the slot of x[from]
    const Word run = count - from;           // at most n inputs: to the last slot, then from 0
    const Word first = run < n - w ? run : n - w;
    for (Word i = 0; i < first; ++i) window_[w + i] = x[from + i];
    for (Word i = first; i < run; ++i) window_[i - first] = x[from + i];
    write_ = w + run < n ? w + run : w + run - n;
    filled_ += count < n - filled_ ? count : n - filled_;
  }

  // For batches over a full ring, before x[from], x[from + 1], ... are pushed: step(i, old)
  // for each i from `from` on, `old` being the input that leaves with x[i] (read from the ring
  // while its inputs last, then from x itself), until step returns false or i reaches count.
  // Returns where it stopped. The ring is not written (push_many does that).
  template <class Step>
  QUERNEL_TA_INLINE Word leaving(const double* x, Word from, Word count,
                                 Step& step) const noexcept {
    const Word p = window_.size();
    const Word head = count - from < p ? count : from + p;  // the inputs whose `old` is held
    const Word wrap = head - from < p - write_ ? head : from + (p - write_);  // before the end
    Word i = span(window_.begin() + write_, from, wrap, step);
    if (i == wrap && wrap < head)
      i = span(window_.begin(), wrap, head, step);
    if (i == head && head < count)
      i = span(x + from, head, count, step);  // head = from + p here
    return i;
  }

  // The k-th input counted from the oldest held (0 <= k < size()).
  double age(Word k) const noexcept {
    Word i = full() ? write_ + k : k;
    if (i >= window_.size())
      i -= window_.size();
    return window_[i];
  }
  // The newest input (size() > 0).
  double newest() const noexcept { return window_[write_ == 0 ? window_.size() - 1 : write_ - 1]; }

  // Slot access, for structures that refer to inputs by their slot (core/rolling_extreme.hpp).
  // The slot of the newest input (size() > 0), of the oldest, and the slot after `i`.
  Word newest_slot() const noexcept { return write_ == 0 ? window_.size() - 1 : write_ - 1; }
  Word oldest_slot() const noexcept { return full() ? write_ : 0; }
  Word next_slot(Word i) const noexcept { return window_.next_slot(i); }
  // The input in slot i, and how many inputs ago it came (0 for the newest; i held).
  double slot(Word i) const noexcept { return window_[i]; }
  Word age_of_slot(Word i) const noexcept {
    const Word newest = newest_slot();
    // newest - i, plus the size when i lies after newest: without a branch (which of the
    // two it is changes unpredictably for a rolling extreme's slot).
    return newest - i + (window_.size() & (Word{0} - static_cast<Word>(newest < i)));
  }
  // Whether slot i holds one of the inputs (every slot once the ring is full).
  bool holds(Word i) const noexcept { return i < filled_; }

  // The sum of the inputs held, oldest first, each addition rounded.
  double fresh_sum() const noexcept {
    double sum = 0.0;
    for (Word k = 0; k < filled_; ++k) sum = sum + age(k);
    return sum;
  }

  void reset() noexcept {
    window_.fill(0.0);
    write_ = 0;
    filled_ = 0;
  }

  // Snapshots: the slots, the write position and the count; a ring that is not full was
  // written from slot 0 on and its other slots still hold 0.0.
  template <class F>
  void fields(F& f) {
    f.slots(window_);
    f.index(write_, window_.size());
    f.count(filled_, window_.size());
    f.require([this] { return filled_ == window_.size() || write_ == filled_; },
              "a ring that is not full is written from slot 0 on");
    f.require([this] { return filled_ == window_.size() || untouched(); },
              "the slots a ring has not reached hold 0.0");
  }

 private:
  // step(i, old[i - from]) for i = from .. to - 1, until it returns false.
  template <class Step>
  QUERNEL_TA_INLINE static Word span(const double* old, Word from, Word to, Step& step) noexcept {
    for (Word i = from; i < to; ++i) {
      if (!step(i, old[i - from])) [[unlikely]]
        return i;
    }
    return to;
  }

  bool untouched() const noexcept {
    for (Word i = filled_; i < window_.size(); ++i) {
      const double slot = window_[i];
      if (slot != 0.0 || std::signbit(slot))
        return false;
    }
    return true;
  }

  Window window_;
  Word write_ = 0;
  Word filled_ = 0;
};

}  // namespace quernel::ta
