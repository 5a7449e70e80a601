// Two doubles side by side, for updates that run the same IEEE operations on independent
// values (two sums of one window, two series, two consecutive results): GCC's and clang's
// generic vectors, which become SSE2 on x86 (the baseline of both x86 targets), NEON on
// aarch64, and a pair of scalar operations where the machine has no double vectors (armhf).
// Every operation is lanewise and rounds exactly as the scalar one does (no contraction, no
// reassociation), so a lane holds the same bits as the scalar code on every host.
//
// Comparisons give a mask per lane (all bits set or clear), and selections are made with the
// masks, never with branches: the states that split values by sign or pick the greater of
// two use them where a branch would be mispredicted on real prices.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quernel::lanes {

using Pair = double __attribute__((vector_size(16)));
using Mask = std::int64_t __attribute__((vector_size(16)));

inline Pair pair(double a, double b) noexcept {
  return Pair{a, b};
}
inline Pair both(double a) noexcept {
  return Pair{a, a};
}
inline Pair load(const double* p) noexcept {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, Pair v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// The correctly rounded square root of each lane (IEEE: the same on every host); the
// vector instruction where there is one, which the compiler does not use for std::sqrt on its
// own while that may set errno.
inline Pair sqrt(Pair v) noexcept {
#if defined(__SSE2__)
  return (Pair)_mm_sqrt_pd((__m128d)v);  // NOLINT(google-readability-casting)
#elif defined(__aarch64__) && defined(__ARM_NEON)
  return (Pair)vsqrtq_f64((float64x2_t)v);  // NOLINT(google-readability-casting)
#else
  return Pair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// The bits of the lanes as integers and back (a vector cast reinterprets, it converts nothing).
inline Mask bits(Pair v) noexcept {
  return (Mask)v;  // NOLINT(google-readability-casting)
}
inline Pair from_bits(Mask m) noexcept {
  return (Pair)m;  // NOLINT(google-readability-casting)
}

// v where the mask is set, +0.0 elsewhere (bits, not arithmetic: NaN passes unchanged).
inline Pair keep(Mask m, Pair v) noexcept {
  return from_bits(bits(v) & m);
}
// a where the mask is set, b elsewhere.
inline Pair select(Mask m, Pair a, Pair b) noexcept {
#if defined(__SSE2__)
  // The bitwise instructions themselves: GCC recognizes the generic form as a conditional and
  // lowers it, without SSE4's blend, to a scalar move per lane through the integer registers.
  const __m128d mask = (__m128d)m;                          // NOLINT(google-readability-casting)
  return (Pair)_mm_or_pd(_mm_and_pd(mask, (__m128d)a),      // NOLINT(google-readability-casting)
                         _mm_andnot_pd(mask, (__m128d)b));  // NOLINT(google-readability-casting)
#else
  return from_bits((bits(a) & m) | (bits(b) & ~m));
#endif
}

// x where x > y, y otherwise (a tie or a NaN gives y), lanewise: the maximum instruction where
// the machine's has exactly this rule.
inline Pair greater_else(Pair x, Pair y) noexcept {
#if defined(__SSE2__)
  return (Pair)_mm_max_pd((__m128d)x, (__m128d)y);  // NOLINT(google-readability-casting)
#else
  return select(x > y, x, y);
#endif
}

// The greater of two values in the floating-point registers, without a branch: x where
// x > y or x is NaN, y otherwise (so a NaN x wins, a NaN y loses to a number, a tie gives y).
inline Pair greater_or_nan(Pair x, Pair y) noexcept {
#if defined(__SSE2__)
  // The comparisons' instructions too: GCC 12 takes a generic comparison's lanes out one by one
  // to rebuild the mask.
  const __m128d a = (__m128d)x, b = (__m128d)y;      // NOLINT(google-readability-casting)
  return select((Mask)_mm_or_pd(_mm_cmpgt_pd(a, b),  // NOLINT(google-readability-casting)
                                _mm_cmpunord_pd(a, a)),
                x, y);
#else
  return select((x > y) | (x != x), x, y);
#endif
}
inline double greater_or_nan(double x, double y) noexcept {
  return greater_or_nan(both(x), both(y))[0];
}
// y where y > x or x is NaN, x otherwise (a NaN x loses to a number, a tie gives x).
inline Pair greater_passing_nan(Pair x, Pair y) noexcept {
#if defined(__SSE2__)
  const __m128d a = (__m128d)x, b = (__m128d)y;      // NOLINT(google-readability-casting)
  return select((Mask)_mm_or_pd(_mm_cmplt_pd(a, b),  // NOLINT(google-readability-casting)
                                _mm_cmpunord_pd(a, a)),
                y, x);
#else
  return select((x < y) | (x != x), y, x);
#endif
}
inline double greater_passing_nan(double x, double y) noexcept {
  return greater_passing_nan(both(x), both(y))[0];
}

// The scalar forms, for one value: x where `take` holds, y otherwise, chosen on the bits.
inline double select(bool take, double x, double y) noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, &x, sizeof a);
  std::memcpy(&b, &y, sizeof b);
  const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(take);
  const std::uint64_t r = (a & m) | (b & ~m);
  double out;
  std::memcpy(&out, &r, sizeof out);
  return out;
}

// Adds up, slot by slot in order, the values above 0.0 and the values that are not (at most
// 0.0, or NaN) of `count` doubles: the gains and the losses of a ring of price changes.
// gains = gains + v for v > 0, losses = losses - v otherwise, from gains = losses = +0.0,
// each step rounded as written.
//
// Both sums run in one pair [-gains, losses] moved by one subtraction per slot: the gain
// side holds -gains, and -gains - v is exactly -(gains + v) in every rounding (gains only
// ever adds values above 0.0, so it is never NaN and its sign never matters). The other
// side's step is a masked +0.0, which changes no bit: -gains - 0.0 == -gains for gains of
// +0.0 too (-0.0 - 0.0 == -0.0), and losses - 0.0 == losses for every double.
inline void gains_and_losses(const double* values, std::size_t count, double* gains,
                             double* losses) noexcept {
  Pair sums = pair(-0.0, 0.0);
  std::size_t i = 0;
#if defined(__clang__) || __GNUC__ >= 12
  // Long rings: two slots per load, their gains [g0, g1] and losses [l0, l1] by one
  // comparison, then [g0, l0] and [g1, l1] subtracted in slot order. Fewer instructions per
  // slot; for short rings (measured: period 14) the loop of one slot at a time is quicker.
  for (; count >= 32 && count - i >= 2; i += 2) {
    const Pair v = load(values + i);
    const Mask gain = v > both(0.0);
    const Pair up = keep(gain, v);
    const Pair down = keep(~gain, v);
    sums = sums - __builtin_shufflevector(up, down, 0, 2);
    sums = sums - __builtin_shufflevector(up, down, 1, 3);
  }
#endif
  for (; i < count; ++i) {
    const Pair v = both(values[i]);
    const Mask gain = v > both(0.0);
    sums = sums - keep(gain ^ Mask{0, -1}, v);  // [gain, not gain]
  }
  *gains = -sums[0];
  *losses = sums[1];
}

}  // namespace quernel::lanes
