// The windowed sums of two series taken together, behind CORREL and BETA: each series in its
// own ring with its own anchor, following the scheme of ta/statistics/deviations.hpp pair by
// pair, with the sums
//
//   sx = sum of dx,  sy = sum of dy,  sxx = sum of dx * dx,  sxy = sum of dx * dy,
//   syy = sum of dy * dy   (YSquares)
//
// with dx = x - anchor_x and dy = y - anchor_y, each a CompensatedSum of exact products.
// A pair that enters full rings replaces (old_x, old_y): each sum changes once, by add_pair of
// the entering term and minus the leaving one, in the order sx, sy, sxx, syy, sxy (exchange
// below). While the rings fill, and in a rebuild for each pair oldest first, the pair enters
// alone by add_term in the same order (enter below). The sums are rebuilt about the newest
// pair at the first pair, every rebuild_interval(period) pairs, when the last NaN or infinity
// has left the rings, after an update that leaves a sum non-finite, and after an update whose
// leaving term dwarfs what its sum holds afterwards (more than 2**20 times it, or for sxy the
// sum and the entering term together): a huge input has just left, and the errors its terms
// left in the low parts would be large against the sums.
//
// Unanchored sums keep both anchors at 0. Split sums take each input as hi + lo (BETA's
// returns, carried to twice a double's precision): the low parts are kept in rings of their
// own and join the low parts of the terms: dx_lo for sx, (dx * dx_lo) * 2 for sxx (added to
// the square's error), dx * dy_lo + dx_lo * dy for sxy, likewise for y. Only the high parts
// count as NaN or infinite; a run of equal inputs needs both parts equal.
#pragma once

#include <cmath>
#include <type_traits>

#include "lanes.hpp"

#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/statistics/deviations.hpp"
#include "ta/statistics/exact_sums.hpp"

namespace quernel::ta {

template <bool YSquares, bool Anchored, bool Split>
class CoDeviations {
 public:
  explicit CoDeviations(Word period) : x_(period), y_(period), low_(period) {}

  Word period() const noexcept { return x_.period(); }
  bool full() const noexcept { return x_.full(); }
  // Whether the rings hold any pair.
  bool started() const noexcept { return x_.size() != 0; }
  bool poisoned() const noexcept { return non_finite_ != 0; }
  // Whether every x (or every y) of the full rings is equal.
  bool flat_x() const noexcept { return run_x_ == x_.period(); }
  bool flat_y() const noexcept { return run_y_ == y_.period(); }
  const CompensatedSum& sx() const noexcept { return sx_; }
  const CompensatedSum& sy() const noexcept { return sy_; }
  const CompensatedSum& sxx() const noexcept { return sxx_; }
  const CompensatedSum& syy() const noexcept { return syy_; }
  const CompensatedSum& sxy() const noexcept { return sxy_; }

  void update(double x, double y) noexcept requires(!Split) { step(x, 0.0, y, 0.0); }
  void update(double x, double x_lo, double y, double y_lo) noexcept requires(Split) {
    step(x, x_lo, y, y_lo);
  }

  // ---- Batches ----
  //
  // A run of pairs that `step` takes on its common path (full rings, only numbers in them and
  // entering, the sums finite) goes by `slide` in passes over a block of up to kBlock rows:
  //   1. per pair, on its own: the terms of `enter` (the deviations, their exact squares and
  //      products) of each entering pair, two pairs at a time; the leaving pair's terms are
  //      those it entered with a period before, or those the rebuild that set the anchor
  //      computed (under one anchor they are the same bits), computed afresh only for the
  //      first run after the block starts; then, per row and sum, the two_sum (t, te) of the
  //      entering and the leaving term and the sum l of their low parts, two rows at a time;
  //   2. per sum, the chain of add_pair row after row: hi = hi + t, the error e of that
  //      addition (from hi before and after), lo = lo + ((e + te) + l); two sums at a time,
  //      the sums after every row kept;
  //   3. per row again, by the caller (CORREL, BETA): its result from the sums after the row.
  // A pair due to rebuild is pushed and rebuilds as in `step` (the rebuild's terms by pass 1,
  // its chains of add_term as pass 2), and the block goes on; a pair whose exchange leaves a
  // sum non-finite ends the block (update rebuilds there). Every lane runs exactly the scalar
  // operations of `step`, in its order, so each row's sums and result have the bits of a loop
  // of update, and the state ends as that loop leaves it.
  static constexpr Word kBlock = 64;
  // Where each sum sits in a Block: sx, sy, sxx side by side with syy (or with sxy, without
  // YSquares), then sxy alone.
  static constexpr int kSx = 0, kSy = 1, kSxx = 2, kSyy = 3, kSxy = YSquares ? 4 : 3;

  static constexpr int kSums = YSquares ? 5 : 4;

  // The terms of `enter` (a and a_lo) of the sums for a run of pairs, sum by sum: in `passes`,
  // those of the pairs that leave, then those of the pairs that enter.
  struct Terms {
    alignas(16) double a[5][2 * kBlock];
    alignas(16) double a_lo[5][2 * kBlock];
  };

  struct Block {
    // The sums 0-3 row by row, four to a row, the fifth apart: pass 1 writes t in hi, te in
    // lo and l in low; pass 2 replaces t and te by the sums' hi and lo after the row.
    alignas(16) double hi[kBlock][4];
    alignas(16) double lo[kBlock][4];
    alignas(16) double low[kBlock][4];
    double hi4[kBlock], lo4[kBlock], low4[kBlock];
    bool flat[kBlock];  // whether x or y is flat over the window after the row

    // Sum k's parts after rows i and i + 1, or after row i.
    lanes::Pair hi_pair(int k, Word i) const noexcept {
      return k == 4 ? lanes::load(hi4 + i) : lanes::pair(hi[i][k], hi[i + 1][k]);
    }
    lanes::Pair lo_pair(int k, Word i) const noexcept {
      return k == 4 ? lanes::load(lo4 + i) : lanes::pair(lo[i][k], lo[i + 1][k]);
    }
    CompensatedSum sum(int k, Word i) const noexcept {
      return k == 4 ? sum_of(hi4[i], lo4[i]) : sum_of(hi[i][k], lo[i][k]);
    }

    // The owners' results of m rows, two at a time: two(i, out + i) writes rows i and i + 1
    // and returns true, or returns false to leave both to one(i); a pair with a flat row, and
    // an odd last row, go to one(i) as well.
    template <class One, class Two>
    void results(Word m, double* out, One&& one, Two&& two) const noexcept {
      Word i = 0;
      for (; m - i >= 2; i += 2) {
        if (flat[i] || flat[i + 1] || !two(i, out + i)) {
          out[i] = one(i);
          out[i + 1] = one(i + 1);
        }
      }
      if (i < m)
        out[i] = one(i);
    }
  };

  // Whether `slide` may run the next pair: full rings holding only numbers, the sums finite.
  bool slides() const noexcept { return x_.full() && non_finite_ == 0 && sums_finite(); }

  // Runs up to `count` pairs (at most kBlock) as a loop of update would, while they take its
  // common path or rebuild on schedule, filling `b` with the sums after each; returns how many
  // it ran (0: the next pair needs update). x_lo and y_lo are the low parts (Split), unread
  // otherwise.
  Word slide(const double* x, const double* x_lo, const double* y, const double* y_lo, Word count,
             Block& b) noexcept {
    if (!slides())
      return 0;
    const Word period = x_.period();
    Word m = count < kBlock ? count : kBlock;
    // The pairs up to the first NaN or infinity, and the equal runs after each.
    Word runs_x[kBlock], runs_y[kBlock];
    {
      Word rx = run_x_, ry = run_y_;
      double px = x_.newest(), py = y_.newest();
      double px_lo = 0.0, py_lo = 0.0;
      if constexpr (Split) {
        px_lo = low_.x.newest();
        py_lo = low_.y.newest();
      }
      for (Word i = 0; i < m; ++i) {
        if (non_finite(x[i]) || non_finite(y[i])) {
          m = i;
          break;
        }
        bool same_x = x[i] == px, same_y = y[i] == py;
        if constexpr (Split) {
          same_x = same_x && x_lo[i] == px_lo;
          same_y = same_y && y_lo[i] == py_lo;
          px_lo = x_lo[i];
          py_lo = y_lo[i];
        }
        rx = same_x ? (rx < period ? rx + 1 : rx) : 1;
        ry = same_y ? (ry < period ? ry + 1 : ry) : 1;
        px = x[i];
        py = y[i];
        runs_x[i] = rx;
        runs_y[i] = ry;
        b.flat[i] = rx == period || ry == period;
      }
    }
    // Runs of exchanges by the passes, each up to the pair due to rebuild, which rebuilds as
    // step does.
    const Word interval = rebuild_interval(period);
    Terms terms;
    bool ring_terms = false;  // whether terms rows 0 .. hold the rings' pairs' (a rebuild's)
    Word done = 0;
    while (done < m) {
      Word run = interval - 1 - since_;
      if (run > m - done)
        run = m - done;
      if (run != 0) {
        const Word ran = passes(x, x_lo, y, y_lo, done, run, b, terms, ring_terms);
        done += ran;
        if (ran < run || !sums_finite())
          break;  // a sum overflowed: the next pair rebuilds by update
      }
      if (done == m)
        break;
      // Pair `done` is due to rebuild.
      if constexpr (Split) {
        low_.x.push(x_lo[done]);
        low_.y.push(y_lo[done]);
      }
      x_.push(x[done]);
      y_.push(y[done]);
      rebuild(terms);
      ring_terms = period <= kBlock;
      keep_sums(b, done);
      ++done;
      if (!sums_finite())
        break;
    }
    if (done != 0) {
      run_x_ = runs_x[done - 1];
      run_y_ = runs_y[done - 1];
    }
    return done;
  }

  // Block row i: the sums as they are.
  void keep_sums(Block& b, Word i) const noexcept {
    const CompensatedSum& fourth = YSquares ? syy_ : sxy_;
    b.hi[i][0] = sx_.hi();
    b.lo[i][0] = sx_.lo();
    b.hi[i][1] = sy_.hi();
    b.lo[i][1] = sy_.lo();
    b.hi[i][2] = sxx_.hi();
    b.lo[i][2] = sxx_.lo();
    b.hi[i][3] = fourth.hi();
    b.lo[i][3] = fourth.lo();
    if constexpr (YSquares) {
      b.hi4[i] = sxy_.hi();
      b.lo4[i] = sxy_.lo();
    }
  }

 private:
  // Passes 1 and 2 over the pairs at .. at + m - 1 (exchanges all, the rings full and the sums
  // finite before), into block rows at ..; the rings, since_ and the sums end as the m steps
  // leave them (the equal runs are the caller's). Stops before a pair whose sums turn
  // non-finite, which step rebuilds; returns how many pairs it ran.
  Word passes(const double* x, const double* x_lo, const double* y, const double* y_lo, Word at,
              Word m, Block& b, Terms& terms, bool ring_terms) noexcept {
    x += at;
    y += at;
    if constexpr (Split) {
      x_lo += at;
      y_lo += at;
    }
    // Pass 1: the terms of the leaving pairs in terms rows 0 .., of the entering ones from row
    // `first` on, so that the pair leaving at row i is terms row i (an entering one once
    // i >= period); then each sum's exchange of the two, two rows at a time.
    const Word period = x_.period();
    const Word first = period < kBlock ? period : kBlock;
    if (!ring_terms) {
      const Word n = m < first ? m : first;
      double old_x[kBlock], old_y[kBlock], old_x_lo[kBlock], old_y_lo[kBlock];
      x_.leaving_into(x, n, old_x);
      y_.leaving_into(y, n, old_y);
      if constexpr (Split) {
        low_.x.leaving_into(x_lo, n, old_x_lo);
        low_.y.leaving_into(y_lo, n, old_y_lo);
      }
      if constexpr (Split)
        fill_terms(old_x, old_x_lo, old_y, old_y_lo, n, terms, 0);
      else
        fill_terms(old_x, nullptr, old_y, nullptr, n, terms, 0);
    }
    fill_terms(x, x_lo, y, y_lo, m, terms, first);
    Word i = 0;
    for (; m - i >= 2; i += 2) {
      lanes::Pair t[5], te[5], l[5];
      for (int k = 0; k < kSums; ++k) {
        const double* in = terms.a[k] + first + i;
        const double* in_lo = terms.a_lo[k] + first + i;
        two_sum(lanes::load(in), -lanes::load(terms.a[k] + i), t[k], te[k]);
        l[k] = lanes::load(in_lo) + -lanes::load(terms.a_lo[k] + i);
      }
      store_rows(b.hi, b.hi4, at + i, t);
      store_rows(b.lo, b.lo4, at + i, te);
      store_rows(b.low, b.low4, at + i, l);
    }
    if (i < m) {
      for (int k = 0; k < kSums; ++k) {
        double t, te;
        two_sum(terms.a[k][first + i], -terms.a[k][i], t, te);
        const double l = terms.a_lo[k][first + i] + -terms.a_lo[k][i];
        if (k < 4) {
          b.hi[at + i][k] = t;
          b.lo[at + i][k] = te;
          b.low[at + i][k] = l;
        } else {
          b.hi4[at + i] = t;
          b.lo4[at + i] = te;
          b.low4[at + i] = l;
        }
      }
    }
    // Pass 2.
    {
      using lanes::Pair;
      const CompensatedSum& fourth = YSquares ? syy_ : sxy_;
      Pair hi01 = lanes::pair(sx_.hi(), sy_.hi()), lo01 = lanes::pair(sx_.lo(), sy_.lo());
      Pair hi23 = lanes::pair(sxx_.hi(), fourth.hi()), lo23 = lanes::pair(sxx_.lo(), fourth.lo());
      double hi4 = sxy_.hi(), lo4 = sxy_.lo();
      for (Word r = at; r < at + m; ++r) {
        chain(hi01, lo01, &b.hi[r][0], &b.lo[r][0], &b.low[r][0]);
        chain(hi23, lo23, &b.hi[r][2], &b.lo[r][2], &b.low[r][2]);
        if constexpr (YSquares) {
          const double t = b.hi4[r];
          const double s = hi4 + t;
          const double z = s - hi4;
          const double e = (hi4 - (s - z)) + (t - z);
          lo4 = lo4 + ((e + b.lo4[r]) + b.low4[r]);
          hi4 = s;
          b.hi4[r] = hi4;
          b.lo4[r] = lo4;
        }
      }
    }
    // A sum that turned non-finite stays so (its lo is NaN or infinite from then on): the
    // pairs up to the first such one are kept, and that one is left to update (a rebuild).
    if (!lows_finite(b, at + m - 1)) [[unlikely]] {
      Word j = 0;
      while (lows_finite(b, at + j)) ++j;
      m = j;
      if (m == 0)
        return 0;
    }
    // A pair whose leaving term dwarfs what its sum holds afterwards is left to update (which
    // rebuilds), with the pairs after it.
    for (Word j = 0; j < m; ++j) {
      if (dwarfs(b, terms, at + j, j, first)) [[unlikely]] {
        m = j;
        if (m == 0)
          return 0;
        break;
      }
    }
    // The state as m steps leave it.
    x_.push_many(x, m);
    y_.push_many(y, m);
    if constexpr (Split) {
      low_.x.push_many(x_lo, m);
      low_.y.push_many(y_lo, m);
    }
    since_ += m;
    assign(sx_, b.hi[at + m - 1][kSx], b.lo[at + m - 1][kSx]);
    assign(sy_, b.hi[at + m - 1][kSy], b.lo[at + m - 1][kSy]);
    assign(sxx_, b.hi[at + m - 1][kSxx], b.lo[at + m - 1][kSxx]);
    if constexpr (YSquares) {
      assign(syy_, b.hi[at + m - 1][kSyy], b.lo[at + m - 1][kSyy]);
      assign(sxy_, b.hi4[at + m - 1], b.lo4[at + m - 1]);
    } else {
      assign(sxy_, b.hi[at + m - 1][kSxy], b.lo[at + m - 1][kSxy]);
    }
    return m;
  }

 public:
  void reset() noexcept {
    x_.reset();
    y_.reset();
    if constexpr (Split) {
      low_.x.reset();
      low_.y.reset();
    }
    ax_ = 0.0;
    ay_ = 0.0;
    since_ = 0;
    non_finite_ = 0;
    run_x_ = 0;
    run_y_ = 0;
    sx_.reset();
    sy_.reset();
    sxx_.reset();
    syy_.reset();
    sxy_.reset();
  }

  template <class F>
  void fields(F& f) {
    x_.fields(f);
    y_.fields(f);
    if constexpr (Split) {
      low_.x.fields(f);
      low_.y.fields(f);
    }
    if constexpr (Anchored) {
      f.real(ax_);
      f.real(ay_);
    }
    f.count(since_, rebuild_interval(x_.period()) - 1);
    f.count(non_finite_, 2 * x_.period());
    f.count(run_x_, x_.period());
    f.count(run_y_, x_.period());
    sx_.fields(f);
    sy_.fields(f);
    sxx_.fields(f);
    if constexpr (YSquares)
      syy_.fields(f);
    sxy_.fields(f);
    f.require(
        [this] {
          if constexpr (Split)
            return x_.size() == y_.size() && low_.x.size() == x_.size() &&
                   low_.y.size() == x_.size();
          else
            return x_.size() == y_.size();
        },
        "the rings of the deviations hold as many inputs");
    f.require([this] { return non_finite_ == count_non_finite(x_) + count_non_finite(y_); },
              "the deviations count the non-finite inputs their rings hold");
    f.require(
        [this] {
          if constexpr (Split)
            return low_.x.size() == x_.size() && low_.y.size() == x_.size() &&
                   run_x_ == equal_run(x_, &low_.x) && run_y_ == equal_run(y_, &low_.y);
          else
            return run_x_ == equal_run(x_) && run_y_ == equal_run(y_);
        },
        "the deviations count the equal inputs at the end of their rings");
    f.require([this] { return !non_finite(ax_) && !non_finite(ay_); },
              "the anchors of the deviations are numbers");
    f.require(
        [this] {
          return x_.size() != 0 || (ax_ == 0.0 && ay_ == 0.0 && since_ == 0 && sx_.zero() &&
                                    sy_.zero() && sxx_.zero() && syy_.zero() && sxy_.zero());
        },
        "empty deviations sum to 0.0");
  }

 private:
  struct LowRings {
    explicit LowRings(Word period) : x(period), y(period) {}
    Ring x, y;
  };
  struct NoRings {
    explicit NoRings(Word) {}
  };

  void step(double x, double x_lo, double y, double y_lo) noexcept {
    const double old_x = x_.leaving();
    const double old_y = y_.leaving();
    const bool slide = x_.full();
    const Word position = x_.size();
    double old_x_lo = 0.0, old_y_lo = 0.0;
    bool same_x_lo = true, same_y_lo = true;
    if constexpr (Split) {
      old_x_lo = low_.x.leaving();
      old_y_lo = low_.y.leaving();
      if (position > 0) {
        same_x_lo = x_lo == low_.x.newest();
        same_y_lo = y_lo == low_.y.newest();
      }
      low_.x.push(x_lo);
      low_.y.push(y_lo);
    }
    run_x_ = next_run(run_x_, x_, x, position, same_x_lo);
    run_y_ = next_run(run_y_, y_, y, position, same_y_lo);
    x_.push(x);
    y_.push(y);
    const Word before = non_finite_;
    non_finite_ = non_finite_ + static_cast<Word>(non_finite(x)) +
                  static_cast<Word>(non_finite(y)) - static_cast<Word>(non_finite(old_x)) -
                  static_cast<Word>(non_finite(old_y));
    if (non_finite_ != 0)
      return;  // the sums wait for the rings to hold only numbers again
    if (before != 0 || position == 0 || since_ + 1 >= rebuild_interval(x_.period())) [[unlikely]] {
      rebuild();
      return;
    }
    ++since_;
    bool dwarfed = false;
    if (slide) [[likely]]
      dwarfed =
          exchange(x - ax_, x_lo, y - ay_, y_lo, old_x - ax_, old_x_lo, old_y - ay_, old_y_lo);
    else
      enter(x - ax_, x_lo, y - ay_, y_lo);
    if (dwarfed || !sums_finite()) [[unlikely]]
      rebuild();
  }

  // A pair entering alone (while the rings fill, and in a rebuild): each sum changed once by
  // add_term, with the same terms as in exchange.
  void enter(double dx, double dx_lo, double dy, double dy_lo) noexcept {
    sx_.add_term(dx, dx_lo);
    sy_.add_term(dy, dy_lo);
    double p, pe;
    two_square(dx, p, pe);
    if constexpr (Split)
      pe = pe + (dx * dx_lo) * 2.0;
    sxx_.add_term(p, pe);
    if constexpr (YSquares) {
      two_square(dy, p, pe);
      if constexpr (Split)
        pe = pe + (dy * dy_lo) * 2.0;
      syy_.add_term(p, pe);
    }
    two_product(dx, dy, p, pe);
    if constexpr (Split)
      pe = pe + (dx * dy_lo + dx_lo * dy);
    sxy_.add_term(p, pe);
  }

  // A pair entering (dx, dy) and one leaving (ex, ey), each sum changed once by add_pair.
  // Returns whether a leaving term dwarfed what its sum holds now (below): the errors that
  // term's additions left in the low part are then large against the sum, and a rebuild
  // drops them.
  bool exchange(double dx, double dx_lo, double dy, double dy_lo, double ex, double ex_lo,
                double ey, double ey_lo) noexcept {
    sx_.add_pair(dx, dx_lo, -ex, -ex_lo);
    sy_.add_pair(dy, dy_lo, -ey, -ey_lo);
    double p, pe, q, qe;
    two_square(dx, p, pe);
    two_square(ex, q, qe);
    if constexpr (Split) {
      pe = pe + (dx * dx_lo) * 2.0;
      qe = qe + (ex * ex_lo) * 2.0;
    }
    sxx_.add_pair(p, pe, -q, -qe);
    bool dwarfed = q > kDwarf * std::fabs(sxx_.hi());
    if constexpr (YSquares) {
      two_square(dy, p, pe);
      two_square(ey, q, qe);
      if constexpr (Split) {
        pe = pe + (dy * dy_lo) * 2.0;
        qe = qe + (ey * ey_lo) * 2.0;
      }
      syy_.add_pair(p, pe, -q, -qe);
      dwarfed = dwarfed || q > kDwarf * std::fabs(syy_.hi());
    }
    two_product(dx, dy, p, pe);
    two_product(ex, ey, q, qe);
    if constexpr (Split) {
      pe = pe + (dx * dy_lo + dx_lo * dy);
      qe = qe + (ex * ey_lo + ex_lo * ey);
    }
    sxy_.add_pair(p, pe, -q, -qe);
    return dwarfed || std::fabs(q) > kDwarf * (std::fabs(sxy_.hi()) + std::fabs(p));
  }

  // Pass 2's step for two sums: add_pair's second half, from their t, te and l of one row
  // (in place of t and te: hi and lo after the row).
  QUERNEL_TA_INLINE static void chain(lanes::Pair& hi, lanes::Pair& lo, double* t_hi, double* te_lo,
                                      const double* l) noexcept {
    const lanes::Pair t = lanes::load(t_hi);
    const lanes::Pair s = hi + t;
    const lanes::Pair z = s - hi;
    const lanes::Pair e = (hi - (s - z)) + (t - z);
    lo = lo + ((e + lanes::load(te_lo)) + lanes::load(l));
    hi = s;
    lanes::store(t_hi, hi);
    lanes::store(te_lo, lo);
  }

  // Whether every lo of the sums after row i of a block is a number.
  // exchange's test of block row r (its leaving terms terms row i, its entering ones row
  // first + i): whether a leaving term dwarfs what its sum holds after the row.
  static bool dwarfs(const Block& b, const Terms& terms, Word r, Word i, Word first) noexcept {
    bool dwarfed = terms.a[kSxx][i] > kDwarf * std::fabs(b.hi[r][kSxx]);
    double sxy = b.hi[r][kSxy < 4 ? kSxy : 0];
    if constexpr (YSquares) {
      dwarfed = dwarfed || terms.a[kSyy][i] > kDwarf * std::fabs(b.hi[r][kSyy]);
      sxy = b.hi4[r];
    }
    return dwarfed || std::fabs(terms.a[kSxy][i]) >
                          kDwarf * (std::fabs(sxy) + std::fabs(terms.a[kSxy][first + i]));
  }

  static bool lows_finite(const Block& b, Word i) noexcept {
    double total = (b.lo[i][0] - b.lo[i][0]) + (b.lo[i][1] - b.lo[i][1]) +
                   (b.lo[i][2] - b.lo[i][2]) + (b.lo[i][3] - b.lo[i][3]);
    if constexpr (YSquares)
      total = total + (b.lo4[i] - b.lo4[i]);
    return total == total;
  }

  static Word next_run(Word run, const Ring& ring, double v, Word position,
                       bool same_low) noexcept {
    if (position > 0 && v == ring.newest() && same_low)
      return run < ring.period() ? run + 1 : run;
    return 1;
  }

  bool sums_finite() const noexcept {
    return !non_finite(sx_.nan_unless_finite() + sy_.nan_unless_finite() +
                       sxx_.nan_unless_finite() + syy_.nan_unless_finite() +
                       sxy_.nan_unless_finite());
  }

  // The sums afresh from the rings, oldest pair first, about the newest pair: each pair by
  // `enter`, in blocks of pairs by passes (the terms of every pair, two pairs at a time; then
  // the chains of add_term).
  void rebuild() noexcept {
    Terms terms;
    rebuild(terms);
  }
  // The same, leaving the terms of the rings' pairs in `terms` rows 0 .. when they fit in one
  // block (period <= kBlock).
  void rebuild(Terms& terms) noexcept {
    if constexpr (Anchored) {
      ax_ = x_.newest();
      ay_ = y_.newest();
    }
    since_ = 0;
    sx_.reset();
    sy_.reset();
    sxx_.reset();
    syy_.reset();
    sxy_.reset();
    double xs[kBlock], ys[kBlock], xs_lo[kBlock], ys_lo[kBlock];
    for (Word from = 0; from < x_.size(); from += kBlock) {
      const Word m = x_.size() - from < kBlock ? x_.size() - from : kBlock;
      for (Word k = 0; k < m; ++k) {
        xs[k] = x_.age(from + k);
        ys[k] = y_.age(from + k);
        if constexpr (Split) {
          xs_lo[k] = low_.x.age(from + k);
          ys_lo[k] = low_.y.age(from + k);
        }
      }
      if constexpr (Split)
        fill_terms(xs, xs_lo, ys, ys_lo, m, terms, 0);
      else
        fill_terms(xs, nullptr, ys, nullptr, m, terms, 0);
      const CompensatedSum& fourth = YSquares ? syy_ : sxy_;
      lanes::Pair hi01 = lanes::pair(sx_.hi(), sy_.hi()), lo01 = lanes::pair(sx_.lo(), sy_.lo());
      lanes::Pair hi23 = lanes::pair(sxx_.hi(), fourth.hi());
      lanes::Pair lo23 = lanes::pair(sxx_.lo(), fourth.lo());
      double hi4 = sxy_.hi(), lo4 = sxy_.lo();
      for (Word r = 0; r < m; ++r) {
        chain_terms(hi01, lo01, lanes::pair(terms.a[0][r], terms.a[1][r]),
                    lanes::pair(terms.a_lo[0][r], terms.a_lo[1][r]));
        chain_terms(hi23, lo23, lanes::pair(terms.a[2][r], terms.a[3][r]),
                    lanes::pair(terms.a_lo[2][r], terms.a_lo[3][r]));
        if constexpr (YSquares)
          chain_terms(hi4, lo4, terms.a[4][r], terms.a_lo[4][r]);
      }
      assign(sx_, hi01[0], lo01[0]);
      assign(sy_, hi01[1], lo01[1]);
      assign(sxx_, hi23[0], lo23[0]);
      if constexpr (YSquares) {
        assign(syy_, hi23[1], lo23[1]);
        assign(sxy_, hi4, lo4);
      } else {
        assign(sxy_, hi23[1], lo23[1]);
      }
    }
  }

  // The terms of `enter` of n pairs, their deviations x[i] - ax_ and y[i] - ay_ (with the low
  // parts x_lo[i] and y_lo[i], Split), into rows at .. at + n - 1 of `terms`; two pairs at a
  // time, a pair whose split needs scaling alone.
  void fill_terms(const double* x, const double* x_lo, const double* y, const double* y_lo, Word n,
                  Terms& terms, Word at) const noexcept {
    using lanes::Pair;
    const Pair ax = lanes::both(ax_), ay = lanes::both(ay_);
    Word i = 0;
    for (; n - i >= 2; i += 2) {
      Pair dx_lo{0.0, 0.0}, dy_lo{0.0, 0.0};
      if constexpr (Split) {
        dx_lo = lanes::load(x_lo + i);
        dy_lo = lanes::load(y_lo + i);
      }
      Pair a[5], a_lo[5];
      lanes::Mask big{0, 0};
      entering_terms(lanes::load(x + i) - ax, dx_lo, lanes::load(y + i) - ay, dy_lo, a, a_lo, big);
      if (any(big)) [[unlikely]] {
        fill_term(x, x_lo, y, y_lo, i, terms, at);
        fill_term(x, x_lo, y, y_lo, i + 1, terms, at);
        continue;
      }
      for (int k = 0; k < kSums; ++k) {
        lanes::store(terms.a[k] + at + i, a[k]);
        lanes::store(terms.a_lo[k] + at + i, a_lo[k]);
      }
    }
    if (i < n) {  // the last pair in both lanes
      Pair dx_lo{0.0, 0.0}, dy_lo{0.0, 0.0};
      if constexpr (Split) {
        dx_lo = lanes::both(x_lo[i]);
        dy_lo = lanes::both(y_lo[i]);
      }
      Pair a[5], a_lo[5];
      lanes::Mask big{0, 0};
      entering_terms(lanes::both(x[i]) - ax, dx_lo, lanes::both(y[i]) - ay, dy_lo, a, a_lo, big);
      if (any(big)) [[unlikely]] {
        fill_term(x, x_lo, y, y_lo, i, terms, at);
        return;
      }
      for (int k = 0; k < kSums; ++k) {
        terms.a[k][at + i] = a[k][0];
        terms.a_lo[k][at + i] = a_lo[k][0];
      }
    }
  }
  void fill_term(const double* x, const double* x_lo, const double* y, const double* y_lo, Word i,
                 Terms& terms, Word at) const noexcept {
    double dx_lo = 0.0, dy_lo = 0.0;
    if constexpr (Split) {
      dx_lo = x_lo[i];
      dy_lo = y_lo[i];
    }
    double a[5], a_lo[5];
    lanes::Mask unused{0, 0};
    entering_terms(x[i] - ax_, dx_lo, y[i] - ay_, dy_lo, a, a_lo, unused);
    for (int k = 0; k < kSums; ++k) {
      terms.a[k][at + i] = a[k];
      terms.a_lo[k][at + i] = a_lo[k];
    }
  }

  // The terms (a, a_lo) of `enter` for each sum: V a double (one pair) or lanes (two pairs).
  template <class V>
  QUERNEL_TA_INLINE static void entering_terms(V dx, V dx_lo, V dy, V dy_lo, V* a, V* a_lo,
                                               lanes::Mask& big) noexcept {
    a[kSx] = dx;
    a_lo[kSx] = dx_lo;
    a[kSy] = dy;
    a_lo[kSy] = dy_lo;
    V p, pe;
    two_square(dx, p, pe, big);
    if constexpr (Split)
      pe = pe + (dx * dx_lo) * 2.0;
    a[kSxx] = p;
    a_lo[kSxx] = pe;
    if constexpr (YSquares) {
      two_square(dy, p, pe, big);
      if constexpr (Split)
        pe = pe + (dy * dy_lo) * 2.0;
      a[kSyy] = p;
      a_lo[kSyy] = pe;
    }
    two_product(dx, dy, p, pe, big);
    if constexpr (Split)
      pe = pe + (dx * dy_lo + dx_lo * dy);
    a[kSxy] = p;
    a_lo[kSxy] = pe;
  }

  // Rows i and i + 1 of the lanes v[k] (k a sum) into a block's arrays, row by row.
  QUERNEL_TA_INLINE static void store_rows(double (*four)[4], double* fifth, Word i,
                                           const lanes::Pair* v) noexcept {
    lanes::store(&four[i][0], lanes::pair(v[0][0], v[1][0]));
    lanes::store(&four[i][2], lanes::pair(v[2][0], v[3][0]));
    lanes::store(&four[i + 1][0], lanes::pair(v[0][1], v[1][1]));
    lanes::store(&four[i + 1][2], lanes::pair(v[2][1], v[3][1]));
    if constexpr (YSquares)
      lanes::store(fifth + i, v[4]);
  }

  // add_term's step, (s, e) = two_sum(hi, a); hi = s; lo = lo + (e + a_lo): for two sums in
  // lanes, or one.
  template <class V>
  QUERNEL_TA_INLINE static void chain_terms(V& hi, V& lo, V a, V a_lo) noexcept {
    const V s = hi + a;
    const V z = s - hi;
    const V e = (hi - (s - z)) + (a - z);
    lo = lo + (e + a_lo);
    hi = s;
  }

  // A leaving term more than 2**20 times its sum after the update (or, for the products, than
  // the sum and the entering product together) calls for a rebuild: a huge input has left.
  static constexpr double kDwarf = 0x1p20;

  Ring x_, y_;
  [[no_unique_address]] std::conditional_t<Split, LowRings, NoRings> low_;
  double ax_ = 0.0, ay_ = 0.0;  // the anchors (the newest pair at the last rebuild)
  Word since_ = 0;              // pairs since the last rebuild (see rebuild_interval)
  Word non_finite_ = 0;         // NaNs and infinities in both rings
  Word run_x_ = 0, run_y_ = 0;  // equal inputs at the end of each ring
  CompensatedSum sx_, sy_, sxx_, syy_, sxy_;
};

}  // namespace quernel::ta
