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

  // The sums afresh from the rings, oldest pair first, about the newest pair.
  void rebuild() noexcept {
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
    for (Word k = 0; k < x_.size(); ++k) {
      double x_lo = 0.0, y_lo = 0.0;
      if constexpr (Split) {
        x_lo = low_.x.age(k);
        y_lo = low_.y.age(k);
      }
      enter(x_.age(k) - ax_, x_lo, y_.age(k) - ay_, y_lo);
    }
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
