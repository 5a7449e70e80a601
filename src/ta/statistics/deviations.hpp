// The windowed sums behind STDDEV, VAR, BBANDS and the linear regressions: the inputs'
// deviations from an anchor, summed to about twice a double's precision, so that neither the
// level of the series nor the cancellation in the final formulas costs digits, in constant
// (amortised) time per input.
//
// A ring keeps the last `period` inputs. The anchor is a recent input: the newest one when
// the sums were last rebuilt. Each input x enters the sums as its deviation d = x - anchor,
// which is exact whenever x lies within a factor of two of the anchor (Sterbenz's lemma: for
// prices, unless they halve or double between two rebuilds). The sums are CompensatedSums
// (exact_sums.hpp: hi + lo, the error of every addition kept in lo), their terms exact
// products:
//
//   s1 = sum of d                           (always)
//   s2 = sum of d * d                       (Squares)
//   w  = sum of position * d, position 0 for the oldest input, period - 1 for the newest
//                                           (Weights)
//
// An input x that enters a full ring replaces `old`; with d_in = x - anchor,
// d_out = old - anchor and exact products (p, pe) = two_product(...), in this order:
//   w:  (p, pe) = (period - 1) * d_in; (t, te) = two_sum(d_out, p); (u, ue) = two_sum(t, -s1.hi);
//       w.add_term(u, (ue + te) + (pe - s1.lo))         [w - s1 + d_out + (period - 1) * d_in]
//   s1: s1.add_pair(d_in, 0, -d_out, 0)
//   s2: s2.add_pair(d_in^2, its error, -d_out^2, minus its error)
// While the ring fills, and in a rebuild for each input oldest first, d enters alone at its
// position: w.add_term(position * d exactly), s1.add_term(d, 0), s2.add_term(d^2 exactly).
//
// The sums are rebuilt from the ring with its newest input as the new anchor: at the first
// input; every rebuild_interval(period) inputs (the period, at least 32), which keeps the
// anchor close to the window and bounds the error the lo parts gather, at the cost of one
// pass over the ring per interval; when the last NaN or infinity has left the ring; and after
// an update that leaves a sum non-finite (an overflow: rebuilt at every input while it lasts).
//
// The ring also counts its NaNs and infinities (while there are any, the sums are left as they
// are and every result is NaN) and how many of its newest inputs are equal (`run`): a window
// of equal inputs has exactly zero spread, whatever the rounding would say.
#pragma once

#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/statistics/exact_sums.hpp"

namespace quernel::ta {

// How many of the newest inputs of a ring are equal to the newest (0 for an empty ring); with
// `low`, a ring of low parts beside it, both parts must be equal.
inline Word equal_run(const Ring& ring, const Ring* low = nullptr) noexcept {
  const Word size = ring.size();
  if (size == 0)
    return 0;
  const double newest = ring.age(size - 1);
  const double newest_low = low != nullptr ? low->age(size - 1) : 0.0;
  Word run = 1;
  while (run < size && ring.age(size - 1 - run) == newest &&
         (low == nullptr || low->age(size - 1 - run) == newest_low))
    ++run;
  return run;
}

// The sums are rebuilt after this many inputs: the period, but at least 32, so that short
// windows do not spend a pass over their ring every few inputs.
inline Word rebuild_interval(Word period) noexcept {
  return period < 32 ? 32 : period;
}

inline Word count_non_finite(const Ring& ring) noexcept {
  Word n = 0;
  for (Word k = 0; k < ring.size(); ++k) n += static_cast<Word>(non_finite(ring.age(k)));
  return n;
}

template <bool Squares, bool Weights>
class Deviations {
 public:
  explicit Deviations(Word period) : ring_(period), last_(static_cast<double>(period - 1)) {}

  Word period() const noexcept { return ring_.period(); }
  bool full() const noexcept { return ring_.full(); }
  // Whether the ring holds a NaN or an infinity.
  bool poisoned() const noexcept { return non_finite_ != 0; }
  // Whether every input of a full ring is equal (exactly zero spread).
  bool flat() const noexcept { return run_ == ring_.period(); }
  double anchor() const noexcept { return anchor_; }
  double newest() const noexcept { return ring_.newest(); }
  const CompensatedSum& s1() const noexcept { return s1_; }
  const CompensatedSum& s2() const noexcept { return s2_; }
  const CompensatedSum& w() const noexcept { return w_; }

  void update(double x) noexcept {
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
    if (before != 0 || position == 0 || since_ + 1 >= rebuild_interval(ring_.period()))
        [[unlikely]] {
      rebuild();
      return;
    }
    ++since_;
    const double d_in = x - anchor_;
    if (slide) [[likely]] {
      const double d_out = old - anchor_;
      if constexpr (Weights) {
        // w - s1 + d_out + last * d_in
        double p, pe, t, te, u, ue;
        two_product_small(last_, d_in, p, pe);
        two_sum(d_out, p, t, te);
        two_sum(t, -s1_.hi(), u, ue);
        w_.add_term(u, (ue + te) + (pe - s1_.lo()));
      }
      s1_.add_pair(d_in, 0.0, -d_out, 0.0);
      if constexpr (Squares) {
        double p_in, e_in, p_out, e_out;
        two_square(d_in, p_in, e_in);
        two_square(d_out, p_out, e_out);
        s2_.add_pair(p_in, e_in, -p_out, -e_out);
      }
    } else {
      enter(d_in, position);
    }
    if (!sums_finite()) [[unlikely]]
      rebuild();
  }

  void reset() noexcept {
    ring_.reset();
    anchor_ = 0.0;
    since_ = 0;
    non_finite_ = 0;
    run_ = 0;
    s1_.reset();
    s2_.reset();
    w_.reset();
  }

  template <class F>
  void fields(F& f) {
    ring_.fields(f);
    f.real(anchor_);
    f.count(since_, rebuild_interval(ring_.period()) - 1);
    f.count(non_finite_, ring_.period());
    f.count(run_, ring_.period());
    s1_.fields(f);
    if constexpr (Squares)
      s2_.fields(f);
    if constexpr (Weights)
      w_.fields(f);
    f.require([this] { return non_finite_ == count_non_finite(ring_); },
              "the deviations count the non-finite inputs their ring holds");
    f.require([this] { return run_ == equal_run(ring_); },
              "the deviations count the equal inputs at the end of their ring");
    f.require([this] { return !non_finite(anchor_); }, "the anchor of the deviations is a number");
    f.require(
        [this] {
          return ring_.size() != 0 ||
                 (anchor_ == 0.0 && s1_.zero() && s2_.zero() && w_.zero() && since_ == 0);
        },
        "empty deviations sum to 0.0");
  }

 private:
  bool sums_finite() const noexcept {
    return !non_finite(s1_.nan_unless_finite() + s2_.nan_unless_finite() + w_.nan_unless_finite());
  }

  // The sums afresh from the ring, oldest input first, about its newest input.
  void rebuild() noexcept {
    anchor_ = ring_.newest();
    since_ = 0;
    s1_.reset();
    s2_.reset();
    w_.reset();
    for (Word k = 0; k < ring_.size(); ++k) enter(ring_.age(k) - anchor_, k);
  }

  // The deviation d of the input at `position` enters alone (while the ring fills, and in a
  // rebuild).
  void enter(double d, Word position) noexcept {
    double p, pe;
    if constexpr (Weights) {
      two_product_small(static_cast<double>(position), d, p, pe);
      w_.add_term(p, pe);
    }
    s1_.add_term(d, 0.0);
    if constexpr (Squares) {
      two_square(d, p, pe);
      s2_.add_term(p, pe);
    }
  }

  Ring ring_;
  double last_;          // period - 1, the weight of the newest input
  double anchor_ = 0.0;  // the newest input at the last rebuild
  Word since_ = 0;       // inputs since the last rebuild (see rebuild_interval)
  Word non_finite_ = 0;  // NaNs and infinities in the ring
  Word run_ = 0;         // equal inputs at the end of the ring
  CompensatedSum s1_, s2_, w_;
};

}  // namespace quernel::ta
