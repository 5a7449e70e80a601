// The greatest or least of the last `period` inputs, and how many inputs ago it came, in
// amortised constant time per input: no rescan of the window when its extreme leaves, one
// pass over the ring every `period` inputs. Memory is fixed at construction: besides the
// ring's `period` doubles, `period` slot numbers per extreme.
//
// Pieces, from the most to the least packaged:
//
//   RollingExtreme<Order, Ties>  a ring of its own and one extreme over it:
//       RollingExtreme<Greatest> highest(n);  highest.push(x);
//       highest.full()  highest.value()  highest.age()  highest.nan()  highest.reset()
//       highest.fields(f)
//   RollingRange<Ties>           a ring of its own and both extremes over it (one series, its
//                                least and greatest: MINMAX, MIDPOINT, STOCHRSI):
//       range.push(x);  range.min()  range.max()  range.min_age()  range.max_age()  ...
//   ExtremeTrack<Order, Ties>    the extreme alone, over a Ring that its owner keeps and pushes
//                                (as WindowSum is over a Ring): ring.push(x), then
//                                track.update(ring); track.value(), track.age(ring);
//                                track.fields(f, ring) after ring.fields(f).
//
// value() is the extreme (NaN while the window holds a NaN, and before any input); age() is
// how many inputs ago it came, 0 for the newest (meaningful after an input, while !nan()).
// Before the window is full both are those of the inputs so far; the owner decides what to
// report then (the catalogue's classes report NaN until full()).
//
// Order: Greatest (the maximum: a is better than b when a > b) or Least (the minimum, a < b).
//
// Ties: which of several equal extremes is "the" extreme. It decides age(), and value() only
// in that 0.0 and -0.0 are equal and the chosen one is returned.
//   Ties::oldest   the oldest occurrence in the window. The cheapest: for value-only users.
//   Ties::newest   the newest occurrence (TA-Lib's AROON).
//   Ties::history  TA-Lib's MAXINDEX and MININDEX: a new input at least as good as the current
//                  extreme (>= for the maximum, <= for the minimum) becomes the extreme (its
//                  newest occurrence); when the current extreme leaves the window, the new one
//                  is the oldest occurrence of the window's extreme (the newest input wins that
//                  choice only when strictly better). Until the window is first full, and so at
//                  the first full window, the oldest occurrence. The choice depends on the
//                  history: snapshots store it.
//
// NaN: value() is NaN while the window holds a NaN (nan() is true; the owner should not use
// age() then), and the plain extreme again as soon as the NaN has left (after `period`
// inputs). For the choice among equal extremes a NaN counts as the worst value (-infinity for
// the maximum, +infinity for the minimum): it can only tie with those, and only matters while
// the window holds it, or when the window's numbers are all that infinity. Infinities are
// ordinary numbers.
//
// How: the ring is written slot 0 to period - 1, again and again; call each round a pass. The
// window is the newest input's slot and those before it in this pass, plus the slots after
// it, which still hold the previous pass. So the window's extreme is the better of the prefix
// extreme of this pass (carried from input to input) and the suffix extreme of the previous
// pass from the next slot on (computed for every slot, from the last slot down, once a pass is
// complete: one step per input, amortised). This is van Herk's and Gil and Werman's running
// extreme, with the ring's passes as its blocks. Ties between the two parts, and within each,
// are settled by position, which is age: every slot of the previous pass is older.
//
// Snapshots: the ring, then (Ties::history only) the chosen extreme's slot; the rest is
// rebuilt from the ring on load (f.derive), and the chosen slot is checked to hold the
// window's extreme at its oldest occurrence, or at its newest once the window has been full
// (the only choices the rule makes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "errors.hpp"
#include "lanes.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"

namespace quernel::ta {

// The maximum: a is better than b when a > b; a NaN counts as -infinity.
struct Greatest {
  static bool better(double a, double b) noexcept { return a > b; }
  static constexpr double kWorst = -std::numeric_limits<double>::infinity();
};
// The minimum: a is better than b when a < b; a NaN counts as +infinity.
struct Least {
  static bool better(double a, double b) noexcept { return a < b; }
  static constexpr double kWorst = std::numeric_limits<double>::infinity();
};

enum class Ties : unsigned char { oldest, newest, history };

// The most inputs one call of a batch form (ExtremeTrack::run, push_many) takes.
inline constexpr Word kExtremeRun = 256;

template <class Order, Ties T = Ties::oldest>
class ExtremeTrack {
 public:
  explicit ExtremeTrack(Word period) : suffix_(allocate(period)), period_(period) {
    nan_age_ = period;
  }

  // After ring.push(x): x enters, and the input it replaced (if the ring was full) leaves.
  void update(const Ring& ring) noexcept {
    const Word s = ring.newest_slot();
    const double raw = ring.slot(s);
    nan_age_ = raw == raw ? nan_age_ + static_cast<Word>(nan_age_ < period_) : 0;
    const double x = clean(raw);
    // The extreme of this pass so far (a new pass starts with its first input).
    if (s == 0) {
      prefix_value_ = x;
      prefix_slot_ = 0;
    } else {
      extend_prefix(x, s);
    }
    // The window's extreme: this pass, and the previous pass's slots after s.
    Word best = prefix_slot_;
    double value = prefix_value_;
    if (s + 1 == period_) {
      complete_pass(ring);  // the window is this pass
    } else if (was_full_) {
      older(ring, s, best, value);
    }
    if constexpr (T == Ties::history) {
      // The chosen one left (or the window is only now full): the oldest occurrence;
      // otherwise an input at least as good takes over.
      if (chosen_ != s && was_full_) {
        value = x;
        best = s;
        keep_better(chosen_value_, chosen_, value, best);  // x wins ties
      }
    }
    chosen_ = best;
    chosen_value_ = value;
    was_full_ = ring.full();
  }

  // The batch form (Ties::oldest): the next `count` inputs x[0] to x[count - 1] (at most
  // kExtremeRun), for a ring that is full, a window without a NaN and inputs without one.
  // out[i] is value() after the i-th of them, bit for bit. Called with the ring as it is
  // before them; the owner then pushes them (Ring::push_many) and calls settle(ring), and the
  // track is as `count` updates leave it.
  //
  // The same blocks as update's, run over the inputs where they are: position g counts from
  // slot 0 of the ring's current pass, so x[i] is at position s0 + i (s0 the ring's write
  // position) and positions below s0 are the ring's slots of this pass; pass q covers the
  // positions q * period to q * period + period - 1. Row g's window is the prefix of its pass
  // up to g and the suffix of the previous pass from g + 1 - period on (for the pass before
  // the inputs, the ring's, through suffix_). First the suffixes of every pass complete by the
  // end (one step per input, from each pass's end down; the slots of the extremes only for the
  // last of them, the one the next updates use), then the prefixes and the results (pass 0's
  // first: its rows read the slots of the pass before). Each step waits for the one before
  // it in its pass, so passes go four or two at a time, side by side.
  void run(const Ring& ring, const double* x, Word count, double* out) noexcept {
    static_assert(T == Ties::oldest, "the batch form keeps the oldest of equal extremes");
    const Word p = period_;
    const Word s0 = ring.oldest_slot();
    const Word end = s0 + count;
    const Word complete = end / p;  // the passes complete by the end
    double suffix[kExtremeRun];     // suffix[h], for the positions h below count
    // Pass 0's rows, after its inputs before these (before suffix_ is overwritten).
    double pre = s0 == 0 ? Order::kWorst : prefix_value_;
    const Word stop = end < p - 1 ? end : p - 1;
    Word g = s0;
    for (; g < stop; ++g) {
      const double v = x[g - s0];
      pre = Order::better(v, pre) ? v : pre;
      const double other = ring.slot(suffix_[g + 1]);
      out[g - s0] = Order::better(pre, other) ? pre : other;
    }
    if (g < end) {  // the pass's last slot: its window is the pass
      const double v = x[g - s0];
      pre = Order::better(v, pre) ? v : pre;
      out[g - s0] = pre;
    }
    // The suffixes, all values but those of pass 0 from the inputs.
    Word q = 0;
    if (s0 > 0 && complete > 0) {
      const auto at = [&](Word h) { return h >= s0 ? x[h - s0] : ring.slot(h); };
      if (complete == 1)
        suffixes<true>(at, 0, suffix, count);
      else
        suffixes<false>(at, 0, suffix, count);
      q = 1;
    }
    const auto from_inputs = [x, s0](Word h) { return x[h - s0]; };
    for (; q + 4 < complete; q += 4) lane_suffixes<4>(x + (q * p - s0), p, suffix + q * p);
    for (; q + 2 < complete; q += 2) lane_suffixes<2>(x + (q * p - s0), p, suffix + q * p);
    for (; q + 1 < complete; ++q) suffixes<false>(from_inputs, q * p, suffix, count);
    if (q < complete)
      suffixes<true>(from_inputs, q * p, suffix, count);
    // The other passes' rows.
    for (q = 1; q + 4 <= complete; q += 4)
      pre = lane_rows<4>(x + (q * p - s0), p, suffix + (q * p - p + 1), out + (q * p - s0));
    for (; q + 2 <= complete; q += 2)
      pre = lane_rows<2>(x + (q * p - s0), p, suffix + (q * p - p + 1), out + (q * p - s0));
    for (; q * p < end; ++q) {
      const Word at = q * p;
      const Word rows = end - at < p ? end - at : p;
      pre = pass_rows(x + (at - s0), p, rows, suffix + (at - p + 1), out + (at - s0));
    }
    take_prefix(x, s0, (end - 1) / p * p, pre);
  }

  // The end of run: `pre` is the extreme so far of the pass at position `start` (that of the
  // last input), its slot the first of its inputs equal to it (a later equal one does not
  // take over), or the one before the inputs if none of them is better.
  void take_prefix(const double* x, Word s0, Word start, double pre) noexcept {
    if (start >= s0 || Order::better(pre, prefix_value_)) {
      Word h = start > s0 ? start : s0;
      while (!(x[h - s0] == pre)) ++h;
      prefix_slot_ = h - start;
    }
    prefix_value_ = pre;
  }

  // After run's inputs have been pushed: the window's extreme, as update leaves it.
  void settle(const Ring& ring) noexcept {
    const Word s = ring.newest_slot();
    chosen_ = prefix_slot_;
    chosen_value_ = prefix_value_;
    if (s + 1 != period_)
      older(ring, s, chosen_, chosen_value_);
    was_full_ = true;
  }

  // The window holds a NaN.
  bool nan() const noexcept { return nan_age_ < period_; }
  // The extreme; NaN while the window holds a NaN, and before any input.
  double value() const noexcept { return nan_age_ < period_ ? kNaN : chosen_value_; }
  // How many inputs ago the extreme came (0: the newest input), after at least one input.
  Word age(const Ring& ring) const noexcept { return ring.age_of_slot(chosen_); }
  // The ring slot of the extreme.
  Word slot() const noexcept { return chosen_; }

  void reset() noexcept {
    prefix_value_ = kNaN;
    prefix_slot_ = 0;
    chosen_ = 0;
    chosen_value_ = kNaN;
    nan_age_ = period_;
    was_full_ = false;
  }

  // After the ring's own fields.
  template <class F>
  void fields(F& f, const Ring& ring) {
    if constexpr (T == Ties::history)
      f.index(chosen_, ring.period());
    f.derive([this, &ring] { rebuild(ring); });
    if constexpr (T == Ties::history) {
      f.require([this, &ring] { return valid_choice(ring); },
                "a rolling extreme names the slot of its window's extreme, at its oldest or "
                "newest occurrence");
    }
  }

 private:
  template <Ties>
  friend class RollingRange;

  struct Free {
    void operator()(Word* p) const noexcept { ::operator delete[](p); }
  };

  static Word* allocate(Word period) {
    if (period > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(Word))
      fail_internally("capacity overflow");
    Word* p = static_cast<Word*>(::operator new[](period * sizeof(Word)));
    for (Word i = 0; i < period; ++i) p[i] = i;
    return p;
  }

  static constexpr bool prefers_newer() noexcept { return T == Ties::newest; }

  // (value, slot) becomes (challenger, its slot) when the challenger is strictly better: the
  // incumbent wins ties. Written as `better(a, b) ? a : b`, which compilers make a max or min
  // instruction and a conditional move rather than a branch (the data decide it about half
  // the time, so a branch would often be mispredicted).
  static void keep_better(double challenger, Word challenger_slot, double& value,
                          Word& slot) noexcept {
    const bool c = Order::better(challenger, value);
    slot ^= (slot ^ challenger_slot) & (Word{0} - static_cast<Word>(c));
    value = c ? challenger : value;
  }

  // This pass's extreme, with x (in slot s, the newest) added.
  void extend_prefix(double x, Word s) noexcept {
    if constexpr (prefers_newer()) {
      double value = x;
      Word slot = s;
      keep_better(prefix_value_, prefix_slot_, value, slot);  // x, the newer, wins ties
      prefix_value_ = value;
      prefix_slot_ = slot;
    } else {
      double value = prefix_value_;
      Word slot = prefix_slot_;
      keep_better(x, s, value, slot);
      prefix_value_ = value;
      prefix_slot_ = slot;
    }
  }
  // x, or the worst value for a NaN.
  static double clean(double x) noexcept {
    return Order::better(x, Order::kWorst) ? x : Order::kWorst;
  }

  // The better of (best, value), from this pass, and the previous pass's extreme in the slots
  // after s (older, so it wins ties for Ties::oldest and loses them otherwise).
  void older(const Ring& ring, Word s, Word& best, double& value) const noexcept {
    Word slot = suffix_[s + 1];
    double other = clean(ring.slot(slot));
    if constexpr (prefers_newer()) {
      keep_better(other, slot, value, best);  // this pass's, the newer, wins ties
    } else {
      keep_better(value, best, other, slot);  // the previous pass's, the older, wins ties
      value = other;
      best = slot;
    }
  }

  // The suffix extremes of the pass just completed: suffix_[i] is the slot of the extreme of
  // slots i to period - 1.
  void complete_pass(const Ring& ring) noexcept {
    Word k = period_ - 1;
    double v = clean(ring.slot(k));
    suffix_[k] = k;
    for (Word i = k; i-- > 0;) {
      double y = clean(ring.slot(i));
      Word j = i;
      if constexpr (prefers_newer()) {
        keep_better(y, i, v, k);  // the newer, k, wins ties
      } else {
        keep_better(v, k, y, j);  // the older, i, wins ties
        v = y;
        k = j;
      }
      suffix_[i] = k;
    }
  }

  // run's suffix extremes of `kLanes` complete passes side by side, the first at x[0] and
  // suffix[0], the others every `p` positions on (all of them below run's count).
  template <Word kLanes>
  static void lane_suffixes(const double* x, Word p, double* suffix) noexcept {
    double v[kLanes];
    for (Word k = 0; k < kLanes; ++k) {
      v[k] = x[k * p + p - 1];
      suffix[k * p + p - 1] = v[k];
    }
    for (Word t = p - 1; t-- > 0;) {
      for (Word k = 0; k < kLanes; ++k) {
        const double y = x[k * p + t];
        v[k] = Order::better(v[k], y) ? v[k] : y;  // the older, y, wins ties
        suffix[k * p + t] = v[k];
      }
    }
  }

  // run's rows of one pass (its first `rows` positions) from its first slot, x and out at
  // its first position, older at the suffix of the previous pass from the next slot on:
  // returns the pass's prefix extreme.
  static double pass_rows(const double* x, Word p, Word rows, const double* older,
                          double* out) noexcept {
    double pre = Order::kWorst;
    const Word stop = rows < p - 1 ? rows : p - 1;
    for (Word j = 0; j < stop; ++j) {
      const double v = x[j];
      pre = Order::better(v, pre) ? v : pre;
      const double other = older[j];
      out[j] = Order::better(pre, other) ? pre : other;
    }
    if (rows == p) {
      const double v = x[p - 1];
      pre = Order::better(v, pre) ? v : pre;
      out[p - 1] = pre;
    }
    return pre;
  }

  // pass_rows for `kLanes` complete passes side by side: returns the last one's prefix extreme.
  template <Word kLanes>
  static double lane_rows(const double* x, Word p, const double* older, double* out) noexcept {
    double pre[kLanes];
    for (Word k = 0; k < kLanes; ++k) pre[k] = Order::kWorst;
    for (Word j = 0; j + 1 < p; ++j) {
      for (Word k = 0; k < kLanes; ++k) {
        const double v = x[k * p + j];
        pre[k] = Order::better(v, pre[k]) ? v : pre[k];
        const double other = older[k * p + j];
        out[k * p + j] = Order::better(pre[k], other) ? pre[k] : other;
      }
    }
    for (Word k = 0; k < kLanes; ++k) {
      const double v = x[k * p + p - 1];
      pre[k] = Order::better(v, pre[k]) ? v : pre[k];
      out[k * p + p - 1] = pre[k];
    }
    return pre[kLanes - 1];
  }

  // run's suffix extremes of the complete pass at position `start` (its values at(start) to
  // at(start + period - 1)), from its end down as complete_pass's, each kept in suffix[h] for
  // the positions h below `limit`; with their slots in suffix_ when Slots.
  template <bool Slots, class At>
  void suffixes(const At& at, Word start, double* suffix, Word limit) noexcept {
    Word t = period_ - 1;
    Word k = t;
    double v = at(start + t);
    if constexpr (Slots)
      suffix_[t] = k;
    if (start + t < limit)
      suffix[start + t] = v;
    while (t-- > 0) {
      double y = at(start + t);
      if constexpr (Slots) {
        Word j = t;
        keep_better(v, k, y, j);  // the older, y, wins ties
        v = y;
        k = j;
        suffix_[t] = k;
      } else {
        v = Order::better(v, y) ? v : y;
      }
      if (start + t < limit)
        suffix[start + t] = v;
    }
  }

  // Everything but the choice, from the ring: the previous pass's suffixes (the ring still
  // holds it from the slot after the newest input on), this pass's prefix, the NaN position.
  void rebuild(const Ring& ring) noexcept {
    const Word chosen = chosen_;
    reset();
    if constexpr (T == Ties::history)
      chosen_ = chosen;  // checked by valid_choice
    if (ring.size() == 0)
      return;
    if (ring.full())
      complete_pass(ring);
    const Word newest = ring.newest_slot();
    for (Word age = 0; age < ring.size(); ++age) {
      const Word s = newest >= age ? newest - age : newest + period_ - age;
      if (ring.slot(s) != ring.slot(s)) {
        nan_age_ = age;
        break;
      }
    }
    prefix_value_ = clean(ring.slot(0));
    for (Word s = 1; s <= newest; ++s) {
      extend_prefix(clean(ring.slot(s)), s);
    }
    was_full_ = ring.full();
    chosen_ = prefix_slot_;
    chosen_value_ = prefix_value_;
    if (was_full_ && newest + 1 != period_)
      older(ring, newest, chosen_, chosen_value_);
    if constexpr (T == Ties::history) {
      chosen_ = chosen;
      chosen_value_ = clean(ring.slot(chosen));
    }
  }

  // The slot of the window's extreme at its oldest or newest occurrence, by a scan of the
  // window. For checking loaded snapshots only.
  Word scan(const Ring& ring, bool newest) const noexcept {
    Word s = ring.oldest_slot();
    Word found = s;
    double best = clean(ring.slot(s));
    for (Word k = 1; k < ring.size(); ++k) {
      s = ring.next_slot(s);
      const double y = clean(ring.slot(s));
      if (newest ? !Order::better(best, y) : Order::better(y, best)) {
        best = y;
        found = s;
      }
    }
    return found;
  }

  bool valid_choice(const Ring& ring) const noexcept {
    if (ring.size() == 0)
      return chosen_ == 0;
    return chosen_ == scan(ring, false) || (ring.full() && chosen_ == scan(ring, true));
  }

  std::unique_ptr<Word[], Free> suffix_;  // the previous pass's suffix extremes, by slot
  Word period_;
  double prefix_value_ = kNaN;  // this pass's extreme so far (NaN as the worst value)
  Word prefix_slot_ = 0;        // and its slot
  Word chosen_ = 0;             // the slot of the window's extreme
  double chosen_value_ = kNaN;  // its value (NaN as the worst value; NaN before any input)
  Word nan_age_ = 0;            // the age of the newest NaN in the window, or period_ if none
  bool was_full_ = false;       // the ring was full after the previous input
};

// A ring and one extreme over it.
template <class Order, Ties T = Ties::oldest>
class RollingExtreme {
 public:
  explicit RollingExtreme(Word period) : ring_(period), track_(period) {}

  Word period() const noexcept { return ring_.period(); }
  Word size() const noexcept { return ring_.size(); }
  bool full() const noexcept { return ring_.full(); }
  bool nan() const noexcept { return track_.nan(); }

  void push(double x) noexcept {
    ring_.push(x);
    track_.update(ring_);
  }
  // `count` pushes at once, for a full ring and a window and inputs without a NaN: out[i] is
  // value() after the i-th (ExtremeTrack::run).
  void push_many(const double* x, Word count, double* out) noexcept {
    for (Word i = 0; i < count; i += kExtremeRun) {
      const Word n = count - i < kExtremeRun ? count - i : kExtremeRun;
      track_.run(ring_, x + i, n, out + i);
      ring_.push_many(x + i, n);
      track_.settle(ring_);
    }
  }
  double value() const noexcept { return track_.value(); }
  Word age() const noexcept { return track_.age(ring_); }
  const Ring& ring() const noexcept { return ring_; }

  void reset() noexcept {
    ring_.reset();
    track_.reset();
  }
  template <class F>
  void fields(F& f) {
    ring_.fields(f);
    track_.fields(f, ring_);
  }

 private:
  Ring ring_;
  ExtremeTrack<Order, T> track_;
};

// A ring and both of its extremes.
template <Ties T = Ties::oldest>
class RollingRange {
 public:
  explicit RollingRange(Word period) : ring_(period), min_(period), max_(period) {}

  Word period() const noexcept { return ring_.period(); }
  Word size() const noexcept { return ring_.size(); }
  bool full() const noexcept { return ring_.full(); }
  bool nan() const noexcept { return max_.nan(); }

  // Both tracks' update in one: the input, its slot, the window's NaN position and whether
  // the ring is full are the same for both, so they are found once. Inline, so that the
  // owner reads the new extremes from registers rather than through a store and a load; the
  // pass's completion, once every `period` inputs, stays a call.
  QUERNEL_TA_INLINE void push(double x) noexcept {
    ring_.push(x);
    if constexpr (T != Ties::oldest) {
      min_.update(ring_);
      max_.update(ring_);
    } else {
      const Word p = ring_.period();
      const Word s = ring_.newest_slot();
      const Word nan_age = x == x ? max_.nan_age_ + static_cast<Word>(max_.nan_age_ < p) : 0;
      min_.nan_age_ = nan_age;
      max_.nan_age_ = nan_age;
      const double lo = ExtremeTrack<Least, T>::clean(x);
      const double hi = ExtremeTrack<Greatest, T>::clean(x);
      if (s == 0) {
        min_.prefix_value_ = lo;
        min_.prefix_slot_ = 0;
        max_.prefix_value_ = hi;
        max_.prefix_slot_ = 0;
      } else {
        min_.extend_prefix(lo, s);
        max_.extend_prefix(hi, s);
      }
      Word lo_slot = min_.prefix_slot_;
      double lo_value = min_.prefix_value_;
      Word hi_slot = max_.prefix_slot_;
      double hi_value = max_.prefix_value_;
      if (s + 1 == p) {
        complete_passes();
      } else if (max_.was_full_) {
        min_.older(ring_, s, lo_slot, lo_value);
        max_.older(ring_, s, hi_slot, hi_value);
      }
      min_.chosen_ = lo_slot;
      min_.chosen_value_ = lo_value;
      max_.chosen_ = hi_slot;
      max_.chosen_value_ = hi_value;
      const bool full = ring_.full();
      min_.was_full_ = full;
      max_.was_full_ = full;
    }
  }
  // `count` pushes at once (at most kExtremeRun), for a full ring and a window and inputs
  // without a NaN (Ties::oldest): out[2 * i] and out[2 * i + 1] are min() and max() after the
  // i-th.
  //
  // ExtremeTrack::run for both extremes in one: the least as the greatest of the negated
  // inputs (negation is exact, and x < y exactly when -x > -y, so the same input is chosen),
  // each step one lanewise maximum of the pair (-x, x). The slots of the suffix extremes come
  // from each track's own loop.
  void push_many(const double* x, Word count, double* out) noexcept {
    static_assert(T == Ties::oldest, "the batch form keeps the oldest of equal extremes");
    using lanes::Pair;
    const Word p = ring_.period();
    const Word s0 = ring_.oldest_slot();
    const Word end = s0 + count;
    const Word complete = end / p;
    const Pair worst = lanes::both(-std::numeric_limits<double>::infinity());
    Pair suffix[kExtremeRun];
    // Pass 0's rows.
    Pair pre = s0 == 0 ? worst : lanes::pair(-min_.prefix_value_, max_.prefix_value_);
    const Word stop = end < p - 1 ? end : p - 1;
    Word g = s0;
    for (; g < stop; ++g) {
      pre = lanes::greater_else(both(x[g - s0]), pre);
      const Pair other =
          lanes::pair(-ring_.slot(min_.suffix_[g + 1]), ring_.slot(max_.suffix_[g + 1]));
      lanes::store(out + 2 * (g - s0), unflip(lanes::greater_else(pre, other)));
    }
    if (g < end) {
      pre = lanes::greater_else(both(x[g - s0]), pre);
      lanes::store(out + 2 * (g - s0), unflip(pre));
    }
    // The suffixes' values, then the slots of the last complete pass's.
    Word q = 0;
    if (s0 > 0 && complete > 0) {
      const auto at = [&](Word h) { return h >= s0 ? x[h - s0] : ring_.slot(h); };
      Word t = p - 1;
      Pair v = both(at(t));
      if (t < count)
        suffix[t] = v;
      while (t-- > 0) {
        v = lanes::greater_else(v, both(at(t)));  // the older wins ties
        if (t < count)
          suffix[t] = v;
      }
      q = 1;
    }
    for (; q + 2 <= complete; q += 2)
      lane_suffixes<2>(x + (q * p - s0), p, suffix + q * p, count - q * p);
    for (; q < complete; ++q) lane_suffixes<1>(x + (q * p - s0), p, suffix + q * p, count - q * p);
    if (complete > 0) {
      const Word start = (complete - 1) * p;
      const auto at = [&](Word h) { return h >= s0 ? x[h - s0] : ring_.slot(h); };
      min_.template suffixes<true>(at, start, nullptr, 0);
      max_.template suffixes<true>(at, start, nullptr, 0);
    }
    // The other passes' rows.
    for (q = 1; q + 2 <= complete; q += 2)
      pre = lane_rows<2>(x + (q * p - s0), p, p, suffix + (q * p - p + 1), out + 2 * (q * p - s0));
    for (; q * p < end; ++q) {
      const Word at = q * p;
      const Word rows = end - at < p ? end - at : p;
      pre = lane_rows<1>(x + (at - s0), p, rows, suffix + (at - p + 1), out + 2 * (at - s0));
    }
    const Word start = (end - 1) / p * p;
    min_.take_prefix(x, s0, start, -pre[0]);
    max_.take_prefix(x, s0, start, pre[1]);
    ring_.push_many(x, count);
    min_.settle(ring_);
    max_.settle(ring_);
  }
  double min() const noexcept { return min_.value(); }
  double max() const noexcept { return max_.value(); }
  Word min_age() const noexcept { return min_.age(ring_); }
  Word max_age() const noexcept { return max_.age(ring_); }
  const Ring& ring() const noexcept { return ring_; }

  void reset() noexcept {
    ring_.reset();
    min_.reset();
    max_.reset();
  }
  template <class F>
  void fields(F& f) {
    ring_.fields(f);
    min_.fields(f, ring_);
    max_.fields(f, ring_);
  }

 private:
  // ExtremeTrack::complete_pass for both tracks in one loop: the two chains of comparisons
  // run side by side.
  [[gnu::noinline]] void complete_passes() noexcept {
    Word k = ring_.period() - 1;
    Word lo_slot = k;
    Word hi_slot = k;
    double lo = ExtremeTrack<Least, T>::clean(ring_.slot(k));
    double hi = ExtremeTrack<Greatest, T>::clean(ring_.slot(k));
    min_.suffix_[k] = k;
    max_.suffix_[k] = k;
    for (Word i = k; i-- > 0;) {
      const double raw = ring_.slot(i);
      double y = ExtremeTrack<Least, T>::clean(raw);
      Word j = i;
      ExtremeTrack<Least, T>::keep_better(lo, lo_slot, y, j);  // the older, i, wins ties
      lo = y;
      lo_slot = j;
      min_.suffix_[i] = lo_slot;
      y = ExtremeTrack<Greatest, T>::clean(raw);
      j = i;
      ExtremeTrack<Greatest, T>::keep_better(hi, hi_slot, y, j);
      hi = y;
      hi_slot = j;
      max_.suffix_[i] = hi_slot;
    }
  }

  // (-v, v), and back.
  static lanes::Pair both(double v) noexcept { return lanes::pair(-v, v); }
  static lanes::Pair unflip(lanes::Pair v) noexcept {
    return lanes::from_bits(lanes::bits(v) ^ lanes::bits(lanes::pair(-0.0, 0.0)));
  }

  // The suffixes' values of kLanes complete passes, the first at x[0] and suffix[0], the
  // others every `p` positions on; those at `limit` and beyond are not kept.
  template <Word kLanes>
  static void lane_suffixes(const double* x, Word p, lanes::Pair* suffix, Word limit) noexcept {
    lanes::Pair v[kLanes];
    for (Word k = 0; k < kLanes; ++k) {
      v[k] = both(x[k * p + p - 1]);
      if (k * p + p - 1 < limit)
        suffix[k * p + p - 1] = v[k];
    }
    for (Word t = p - 1; t-- > 0;) {
      for (Word k = 0; k < kLanes; ++k) {
        v[k] = lanes::greater_else(v[k], both(x[k * p + t]));  // the older wins ties
        if (k * p + t < limit)
          suffix[k * p + t] = v[k];
      }
    }
  }

  // The rows of kLanes passes from their first slot (`rows` of each: all of them, p, when
  // kLanes > 1), older at the previous pass's suffix from the next slot on: returns the last
  // pass's prefix extremes.
  template <Word kLanes>
  static lanes::Pair lane_rows(const double* x, Word p, Word rows, const lanes::Pair* older,
                               double* out) noexcept {
    lanes::Pair pre[kLanes];
    for (Word k = 0; k < kLanes; ++k)
      pre[k] = lanes::both(-std::numeric_limits<double>::infinity());
    const Word stop = rows < p - 1 ? rows : p - 1;
    for (Word j = 0; j < stop; ++j) {
      for (Word k = 0; k < kLanes; ++k) {
        pre[k] = lanes::greater_else(both(x[k * p + j]), pre[k]);
        lanes::store(out + 2 * (k * p + j), unflip(lanes::greater_else(pre[k], older[k * p + j])));
      }
    }
    if (rows == p) {
      for (Word k = 0; k < kLanes; ++k) {
        pre[k] = lanes::greater_else(both(x[k * p + p - 1]), pre[k]);
        lanes::store(out + 2 * (k * p + p - 1), unflip(pre[k]));
      }
    }
    return pre[kLanes - 1];
  }

  Ring ring_;
  ExtremeTrack<Least, T> min_;
  ExtremeTrack<Greatest, T> max_;
};

}  // namespace quernel::ta
