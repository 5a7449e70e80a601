// Sums carried to about twice the precision of a double, for the statistics family's windowed
// moments. Plain IEEE double arithmetic (+ - *), each operation rounded once, in the order
// written: the build never contracts a product and a sum into a fused multiply-add, which
// these transformations rely on.
//
//   two_sum(a, b)       s + e == a + b exactly, s = fl(a + b) (Knuth)
//   two_product(a, b)   p + e == a * b exactly, p = fl(a * b) (Dekker, Veltkamp's split)
//   two_quotient(a, b)  a / b for a carried as hi + lo, to twice a double's precision
//   CompensatedSum      a sum carried as hi + lo: every term goes through two_sum, the
//                       rounding errors are gathered in lo (Neumaier's scheme, branch-free)
//   central(k, sab, sa, sb)   k * sab - sa * sb from three such sums, in double-double
//                       arithmetic, rounded once at the end
//
// The transformations are exact as long as nothing overflows or underflows: a sum or product
// beyond the largest double is infinite (its error term NaN), and products below about
// 2**-969 lose their error term to underflow.
#pragma once

#include <cmath>

#include "lanes.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

// s = fl(a + b) and e the exact rounding error, a + b == s + e.
inline void two_sum(double a, double b, double& s, double& e) noexcept {
  s = a + b;
  const double z = s - a;
  e = (a - (s - z)) + (b - z);
}

// Veltkamp's split: a == hi + lo with hi and lo of at most 26 significant bits each. Beyond
// 2**995 in magnitude, where 134217729 * a would overflow, a is split scaled down by 2**28.
inline void split(double a, double& hi, double& lo) noexcept {
  if (std::fabs(a) > 0x1p995) [[unlikely]] {
    const double scaled = a * 0x1p-28;
    const double c = 134217729.0 * scaled;  // 2**27 + 1
    hi = (c - (c - scaled)) * 0x1p28;
    lo = a - hi;
    return;
  }
  const double c = 134217729.0 * a;
  hi = c - (c - a);
  lo = a - hi;
}

// p = fl(a * b) and e the exact rounding error, a * b == p + e.
inline void two_product(double a, double b, double& p, double& e) noexcept {
  p = a * b;
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

// p = fl(a * a) and e the exact rounding error.
inline void two_square(double a, double& p, double& e) noexcept {
  p = a * a;
  double ah, al;
  split(a, ah, al);
  const double cross = ah * al;
  e = ((ah * ah - p) + (cross + cross)) + al * al;
}

// p = fl(k * b) and e the exact rounding error, for a factor k that is a whole number or a
// half of one below 2**26 in magnitude (a period, a position in a window): k needs no split.
inline void two_product_small(double k, double b, double& p, double& e) noexcept {
  p = k * b;
  double bh, bl;
  split(b, bh, bl);
  e = (k * bh - p) + k * bl;
}

// (q, r): q = fl(a / b) and r ~ a / b - q, the quotient of a carried as hi + lo (ah + al)
// to about twice a double's precision: (m, me) = q * b exactly, r = (((ah - m) - me) + al) / b.
inline void two_quotient(double ah, double al, double b, double& q, double& r) noexcept {
  q = ah / b;
  double m, me;
  two_product(q, b, m, me);
  r = (((ah - m) - me) + al) / b;
}

// A sum carried as hi + lo: hi is the rounded running sum, lo gathers the exact error of
// every addition to hi and the low parts of the terms (the errors of exact products). Its
// value is hi + lo.
class CompensatedSum {
 public:
  double hi() const noexcept { return hi_; }
  double lo() const noexcept { return lo_; }
  double value() const noexcept { return hi_ + lo_; }
  // 0.0 if both parts are numbers, NaN if either is a NaN or an infinity (x - x is NaN for
  // those): summed over several sums, one test says whether all are finite.
  double nan_unless_finite() const noexcept { return (hi_ - hi_) + (lo_ - lo_); }
  bool zero() const noexcept { return hi_ == 0.0 && lo_ == 0.0; }

  // Adds a + a_lo, a term with its low part: (s, e) = two_sum(hi, a); hi = s;
  // lo = lo + (e + a_lo).
  void add_term(double a, double a_lo) noexcept {
    double s, e;
    two_sum(hi_, a, s, e);
    hi_ = s;
    lo_ = lo_ + (e + a_lo);
  }
  // Adds (a + a_lo) + (b + b_lo), a term entering and one leaving: the high parts are summed
  // exactly first, (t, te) = two_sum(a, b), then (s, e) = two_sum(hi, t); hi = s;
  // lo = lo + ((e + te) + (a_lo + b_lo)). One addition to each part per update keeps the
  // dependency from one update to the next short.
  void add_pair(double a, double a_lo, double b, double b_lo) noexcept {
    double t, te, s, e;
    two_sum(a, b, t, te);
    two_sum(hi_, t, s, e);
    hi_ = s;
    lo_ = lo_ + ((e + te) + (a_lo + b_lo));
  }

  void reset() noexcept {
    hi_ = 0.0;
    lo_ = 0.0;
  }

  template <class F>
  void fields(F& f) {
    f.real(hi_);
    f.real(lo_);
  }

 private:
  double hi_ = 0.0;
  double lo_ = 0.0;
};

// k * sab - sa * sb (k a period: see two_product_small), the three sums taken as hi + lo:
//   (p, ep) = k * sab.hi exactly;  (q, eq) = sa.hi * sb.hi exactly;  (s, es) = p - q exactly;
//   tail = ((es + ep) - eq) + (k * sab.lo - (sa.hi * sb.lo + sa.lo * sb.hi));
//   result = s + tail.
// The error is about one rounding of the result plus a unit in the 104th bit of k * sab:
// the cancellation between k * sab and sa * sb costs no accuracy.
inline double central(double k, const CompensatedSum& sab, const CompensatedSum& sa,
                      const CompensatedSum& sb) noexcept {
  double p, ep, q, eq, s, es;
  two_product_small(k, sab.hi(), p, ep);
  two_product(sa.hi(), sb.hi(), q, eq);
  two_sum(p, -q, s, es);
  const double tail = ((es + ep) - eq) + (k * sab.lo() - (sa.hi() * sb.lo() + sa.lo() * sb.hi()));
  return s + tail;
}

// ---- Two lanes at once, for batches ----
//
// The operations above on two independent values side by side (lanes.hpp), each lane
// rounding exactly as the scalar form. Veltkamp's split is taken without its scaled branch:
// `big` gathers the lanes beyond 2**995 in magnitude (where the scalar split scales), whose
// results the caller discards and computes again with the scalar forms. The forms for one
// double take the same `big` and ignore it, so that one template serves both.

// The lanes beyond 2**995 in magnitude (infinities included, NaN not: as split's test).
QUERNEL_TA_INLINE lanes::Mask beyond_split(lanes::Pair a) noexcept {
#if defined(__SSE2__)
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), (__m128d)a);  // NOLINT
  return (lanes::Mask)_mm_cmpgt_pd(magnitude, _mm_set1_pd(0x1p995));       // NOLINT
#else
  return lanes::keep(~lanes::bits(lanes::both(-0.0)), a) > lanes::both(0x1p995);
#endif
}

QUERNEL_TA_INLINE void two_sum(lanes::Pair a, lanes::Pair b, lanes::Pair& s,
                               lanes::Pair& e) noexcept {
  s = a + b;
  const lanes::Pair z = s - a;
  e = (a - (s - z)) + (b - z);
}

QUERNEL_TA_INLINE void split(lanes::Pair a, lanes::Pair& hi, lanes::Pair& lo,
                             lanes::Mask& big) noexcept {
  big |= beyond_split(a);
  const lanes::Pair c = lanes::both(134217729.0) * a;
  hi = c - (c - a);
  lo = a - hi;
}

QUERNEL_TA_INLINE void two_product(lanes::Pair a, lanes::Pair b, lanes::Pair& p, lanes::Pair& e,
                                   lanes::Mask& big) noexcept {
  p = a * b;
  lanes::Pair ah, al, bh, bl;
  split(a, ah, al, big);
  split(b, bh, bl, big);
  e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}
inline void two_product(double a, double b, double& p, double& e, lanes::Mask&) noexcept {
  two_product(a, b, p, e);
}

QUERNEL_TA_INLINE void two_square(lanes::Pair a, lanes::Pair& p, lanes::Pair& e,
                                  lanes::Mask& big) noexcept {
  p = a * a;
  lanes::Pair ah, al;
  split(a, ah, al, big);
  const lanes::Pair cross = ah * al;
  e = ((ah * ah - p) + (cross + cross)) + al * al;
}
inline void two_square(double a, double& p, double& e, lanes::Mask&) noexcept {
  two_square(a, p, e);
}

QUERNEL_TA_INLINE void two_product_small(lanes::Pair k, lanes::Pair b, lanes::Pair& p,
                                         lanes::Pair& e, lanes::Mask& big) noexcept {
  p = k * b;
  lanes::Pair bh, bl;
  split(b, bh, bl, big);
  e = (k * bh - p) + k * bl;
}

// central(k, sab, sa, sb) for two rows, the sums given by their parts (inlined: the calls of
// one row share their splits).
QUERNEL_TA_INLINE lanes::Pair central(lanes::Pair k, lanes::Pair ab_hi, lanes::Pair ab_lo,
                                      lanes::Pair a_hi, lanes::Pair a_lo, lanes::Pair b_hi,
                                      lanes::Pair b_lo, lanes::Mask& big) noexcept {
  lanes::Pair p, ep, q, eq, s, es;
  two_product_small(k, ab_hi, p, ep, big);
  two_product(a_hi, b_hi, q, eq, big);
  two_sum(p, -q, s, es);
  const lanes::Pair tail = ((es + ep) - eq) + (k * ab_lo - (a_hi * b_lo + a_lo * b_hi));
  return s + tail;
}

// Whether any lane of a mask is set.
inline bool any(lanes::Mask m) noexcept {
#if defined(__SSE2__)
  return _mm_movemask_pd((__m128d)m) != 0;  // NOLINT(google-readability-casting)
#else
  return (m[0] | m[1]) != 0;
#endif
}

// Whether every lane of a mask is set.
inline bool all(lanes::Mask m) noexcept {
#if defined(__SSE2__)
  return _mm_movemask_pd((__m128d)m) == 3;  // NOLINT(google-readability-casting)
#else
  return (m[0] & m[1]) != 0;
#endif
}

// A CompensatedSum holding hi + lo as given (a batch's running sums written back), set through
// the fields a snapshot restores.
inline void assign(CompensatedSum& sum, double hi, double lo) noexcept {
  struct Parts {
    double v[2];
    int k = 0;
    void real(double& x) noexcept { x = v[k++]; }
  } parts{{hi, lo}};
  sum.fields(parts);
}
inline CompensatedSum sum_of(double hi, double lo) noexcept {
  CompensatedSum sum;
  assign(sum, hi, lo);
  return sum;
}

}  // namespace quernel::ta
