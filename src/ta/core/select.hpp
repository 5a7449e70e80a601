// Choosing between a value and zero without a branch, for the states whose update splits a
// value by its sign (a price change into a gain and a loss): compilers turn `c ? 0.0 : x` on
// doubles into a conditional jump, which a random walk's changes mispredict half the time.
// Plain C++, no Python.
#pragma once

#include <cstdint>
#include <cstring>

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

}  // namespace quernel::ta
