// Choosing between a value and zero without a branch, for the states whose update splits a
// value by its sign (a price change into a gain and a loss): compilers turn `c ? 0.0 : x` on
// doubles into a conditional jump, which a random walk's changes mispredict half the time.
// Plain C++, no Python.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quernel::ta {

// x where `keep` holds, +0.0 otherwise: its bits masked by the condition (no floating-point
// operation, so NaN and infinities pass through unchanged when kept).
inline double keep_if(bool keep, double x) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits &= std::uint64_t{0} - static_cast<std::uint64_t>(keep);
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

// x unless x < 0.0, +0.0 then: keep_if(!(x < 0.0), x), bit for bit (a NaN passes, -0.0 stays
// -0.0). On x86 SSE2's maximum is exactly this choice (it gives its first operand where that is
// greater, else its second), one instruction of a value's own latency where the mask costs a
// comparison, a move to the integer registers and one back on the value's way.
inline double zero_if_negative(double x) noexcept {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_max_sd(_mm_setzero_pd(), _mm_set_sd(x)));
#else
  return keep_if(!(x < 0.0), x);
#endif
}

}  // namespace quernel::ta
