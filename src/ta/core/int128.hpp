// A 128-bit two's complement integer for exact sums: addition, subtraction and the products
// the statistics family needs, all modulo 2**128 (as unsigned arithmetic is), so that a sum
// whose true value fits in 127 bits comes out exact whatever its partial sums did. The
// compiler's own 128-bit integer where it has one (64-bit targets), else two 64-bit halves
// with the carries written out (32-bit targets): the same bits either way, since every
// operation is exact.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__GNUC__)
#define QUERNEL_INT128_INLINE [[gnu::always_inline]] inline
#else
#define QUERNEL_INT128_INLINE inline
#endif

namespace quernel::ta {

class Int128 {
 public:
  constexpr Int128() noexcept = default;
  constexpr Int128(std::int64_t v) noexcept  // NOLINT: a 64-bit value widens implicitly
      : lo_(static_cast<std::uint64_t>(v)), hi_(v < 0 ? ~std::uint64_t{0} : 0) {}

  // a * b exactly.
  QUERNEL_INT128_INLINE static Int128 product(std::int64_t a, std::int64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
    return from(static_cast<unsigned __int128>(static_cast<__int128>(a) * b));
#else
    // The unsigned product of the two's complement bit patterns, then the corrections for
    // negative factors (a < 0 reads as a + 2**64: subtract b * 2**64, likewise for b).
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    Int128 r = unsigned_product(ua, ub);
    if (a < 0)
      r.hi_ -= ub;
    if (b < 0)
      r.hi_ -= ua;
    return r;
#endif
  }

  // this * m modulo 2**128, for 0 <= m < 2**63.
  QUERNEL_INT128_INLINE Int128 times(std::uint64_t m) const noexcept {
#if defined(__SIZEOF_INT128__)
    return from(native() * m);
#else
    Int128 r = unsigned_product(lo_, m);
    r.hi_ += hi_ * m;
    return r;
#endif
  }

  // this * this modulo 2**128.
  QUERNEL_INT128_INLINE Int128 squared() const noexcept {
#if defined(__SIZEOF_INT128__)
    return from(native() * native());
#else
    Int128 r = unsigned_product(lo_, lo_);
    r.hi_ += 2 * (lo_ * hi_);
    return r;
#endif
  }

  friend Int128 operator+(Int128 a, Int128 b) noexcept {
#if defined(__SIZEOF_INT128__)
    return from(a.native() + b.native());
#else
    Int128 r;
    r.lo_ = a.lo_ + b.lo_;
    r.hi_ = a.hi_ + b.hi_ + static_cast<std::uint64_t>(r.lo_ < a.lo_);
    return r;
#endif
  }
  friend Int128 operator-(Int128 a, Int128 b) noexcept {
#if defined(__SIZEOF_INT128__)
    return from(a.native() - b.native());
#else
    Int128 r;
    r.lo_ = a.lo_ - b.lo_;
    r.hi_ = a.hi_ - b.hi_ - static_cast<std::uint64_t>(a.lo_ < b.lo_);
    return r;
#endif
  }
  Int128& operator+=(Int128 b) noexcept {
    return *this = *this + b;
  }
  Int128& operator-=(Int128 b) noexcept {
    return *this = *this - b;
  }
  friend bool operator==(Int128 a, Int128 b) noexcept {
    return a.lo_ == b.lo_ && a.hi_ == b.hi_;
  }

  bool negative() const noexcept {
    return (hi_ >> 63) != 0;
  }
  // |this| (below 2**127).
  Int128 magnitude() const noexcept {
    return negative() ? Int128() - *this : *this;
  }
  bool zero() const noexcept {
    return lo_ == 0 && hi_ == 0;
  }

  // The value as a double, rounded to nearest once: the top 64 bits from the highest set bit,
  // with a sticky bit for anything below them, converted by the hardware's one rounding
  // (to 53 bits), then scaled by a power of two (exact).
  // The sign is taken without a branch (a sign that changes from one value to the next, as a
  // regression's slope does, would make a branch miss often): |this| = (this ^ m) - m with m
  // all ones for a negative number, converted, and the sign bit put back.
  QUERNEL_INT128_INLINE double to_double() const noexcept {
    const std::uint64_t m = static_cast<std::uint64_t>(0) - (hi_ >> 63);
    Int128 flipped;
    flipped.lo_ = lo_ ^ m;
    flipped.hi_ = hi_ ^ m;
    Int128 mask;
    mask.lo_ = m;
    mask.hi_ = m;
    const double magnitude = (flipped - mask).magnitude_to_double();
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) | (m << 63));
  }

 private:
  friend class Int192;

#if defined(__SIZEOF_INT128__)
  unsigned __int128 native() const noexcept {
    return (static_cast<unsigned __int128>(hi_) << 64) | lo_;
  }
  static Int128 from(unsigned __int128 v) noexcept {
    Int128 r;
    r.lo_ = static_cast<std::uint64_t>(v);
    r.hi_ = static_cast<std::uint64_t>(v >> 64);
    return r;
  }
#endif

  static Int128 unsigned_product(std::uint64_t a, std::uint64_t b) noexcept {
    Int128 r;
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    r.lo_ = static_cast<std::uint64_t>(p);
    r.hi_ = static_cast<std::uint64_t>(p >> 64);
#else
    const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    r.lo_ = (middle << 32) | (p00 & 0xFFFFFFFFu);
    r.hi_ = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
#endif
    return r;
  }

  QUERNEL_INT128_INLINE double magnitude_to_double() const noexcept {
    return limbs_to_double(hi_, lo_, false, 0);
  }

 public:
  // The unsigned number high * 2**(64 + low_bits) + low * 2**low_bits + (a sticky bit when
  // `below` is set: something nonzero under low) to the nearest double: its top 64 bits from
  // the highest set bit, the bits under them folded into a sticky bit, converted with the
  // hardware's one rounding to 53 bits, then scaled by a power of two (exact).
  QUERNEL_INT128_INLINE static double limbs_to_double(std::uint64_t high, std::uint64_t low,
                                                      bool below, int low_bits) noexcept {
    if (high == 0) {
      if ((low >> 63) == 0 && !below)
        return static_cast<double>(static_cast<std::int64_t>(low)) * two_to(low_bits);
      high = low;
      low = 0;
      low_bits -= 64;
    }
    const int shift = std::countl_zero(high);
    const std::uint64_t top = shift == 0 ? high : (high << shift) | (low >> (64 - shift));
    const bool rest = (low << shift) != 0 || below;
    // top holds the number's bits from its highest down; keep 63 of them and a sticky bit.
    const std::uint64_t kept = (top >> 1) | (top & 1) | static_cast<std::uint64_t>(rest);
    return static_cast<double>(static_cast<std::int64_t>(kept)) * two_to(low_bits + 65 - shift);
  }

  // 2**e for -1022 <= e <= 1023, from its bits.
  static double two_to(int e) noexcept {
    return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + e) << 52);
  }

 private:
  std::uint64_t lo_ = 0;
  std::uint64_t hi_ = 0;
};

// A nonnegative 192-bit integer, for the one product in the statistics whose exact value
// needs more than 128 bits: n * s2 - s1 * s1.
class Int192 {
 public:
  // l2 * 2**128 + l1 * 2**64 + l0.
  static Int192 from_limbs(std::uint64_t l2, std::uint64_t l1, std::uint64_t l0) noexcept {
    Int192 r;
    r.l0_ = l0;
    r.l1_ = l1;
    r.l2_ = l2;
    return r;
  }
  friend bool operator<(const Int192& a, const Int192& b) noexcept {
    if (a.l2_ != b.l2_)
      return a.l2_ < b.l2_;
    if (a.l1_ != b.l1_)
      return a.l1_ < b.l1_;
    return a.l0_ < b.l0_;
  }

  // m * a, for 0 <= a < 2**127 and m < 2**64.
  static Int192 product(Int128 a, std::uint64_t m) noexcept {
    const Int128 p0 = Int128::unsigned_product(a.lo_, m);
    const Int128 p1 = Int128::unsigned_product(a.hi_, m);
    Int192 r;
    r.l0_ = p0.lo_;
    r.l1_ = p0.hi_ + p1.lo_;
    r.l2_ = p1.hi_ + static_cast<std::uint64_t>(r.l1_ < p1.lo_);
    return r;
  }
  // a * a, for |a| < 2**96.
  static Int192 square(Int128 a) noexcept {
    const Int128 m = a.magnitude();
    const Int128 q0 = Int128::unsigned_product(m.lo_, m.lo_);
    const Int128 q1 = Int128::unsigned_product(m.lo_, m.hi_);  // below 2**96
    const std::uint64_t twice_lo = q1.lo_ << 1;
    const std::uint64_t twice_hi = (q1.hi_ << 1) | (q1.lo_ >> 63);
    Int192 r;
    r.l0_ = q0.lo_;
    r.l1_ = q0.hi_ + twice_lo;
    r.l2_ = twice_hi + m.hi_ * m.hi_ + static_cast<std::uint64_t>(r.l1_ < twice_lo);
    return r;
  }
  // a - b, for a >= b.
  friend Int192 operator-(Int192 a, Int192 b) noexcept {
    Int192 r;
    r.l0_ = a.l0_ - b.l0_;
    const std::uint64_t borrow0 = static_cast<std::uint64_t>(a.l0_ < b.l0_);
    r.l1_ = a.l1_ - b.l1_ - borrow0;
    const std::uint64_t borrow1 =
        static_cast<std::uint64_t>(a.l1_ < b.l1_ || (a.l1_ == b.l1_ && borrow0 != 0));
    r.l2_ = a.l2_ - b.l2_ - borrow1;
    return r;
  }

  double to_double() const noexcept {
    if (l2_ == 0)
      return Int128::limbs_to_double(l1_, l0_, false, 0);
    return Int128::limbs_to_double(l2_, l1_, l0_ != 0, 64);
  }

 private:
  std::uint64_t l0_ = 0, l1_ = 0, l2_ = 0;
};

}  // namespace quernel::ta
