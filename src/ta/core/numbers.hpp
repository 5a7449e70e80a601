// Small numeric pieces shared by the standard catalogue's states. Plain C++, no Python.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lanes.hpp"

// For a state's update that several classes share: the compiler would otherwise keep one copy
// out of line, called once per input with the running fields in memory, which puts a store
// and a load on every recurrence.
#if defined(__GNUC__)
#define QUERNEL_TA_INLINE [[gnu::always_inline]] inline
#else
#define QUERNEL_TA_INLINE inline
#endif

namespace quernel::ta {

using Word = std::size_t;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether x is a NaN or an infinity, read from its bits: no floating-point comparison, so it
// costs no branch on the value and does not depend on the compiler's floating-point mode.
inline bool non_finite(double x) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}

// One past the last NaN among x[0] to x[count - 1], 0 if there is none: the rows from there on
// are numbers. The common case, no NaN at all, is one pass without a branch on the data, four
// inputs at a time.
inline Word after_last_nan(const double* x, Word count) noexcept {
  lanes::Mask any{0, 0};
  lanes::Mask more{0, 0};
  Word i = 0;
  for (; count - i >= 4; i += 4) {
    const lanes::Pair a = lanes::load(x + i);
    const lanes::Pair b = lanes::load(x + i + 2);
    any |= a != a;
    more |= b != b;
  }
  for (; count - i >= 2; i += 2) {
    const lanes::Pair v = lanes::load(x + i);
    any |= v != v;
  }
  any |= more;
  bool found = (any[0] | any[1]) != 0;
  for (; i < count; ++i) found |= x[i] != x[i];
  if (!found)
    return 0;
  i = count;
  while (x[i - 1] == x[i - 1]) --i;
  return i;
}

// The same for the bars of a batch, two series (highs and lows): after the later last NaN.
inline Word after_last_nan(const double* high, const double* low, Word count) noexcept {
  const Word highs = after_last_nan(high, count);
  const Word lows = after_last_nan(low, count);
  return highs > lows ? highs : lows;
}

// The smoothing factor 2 / (period + 1) of an exponential average.
inline double ema_factor(Word period) noexcept {
  return 2.0 / (static_cast<double>(period) + 1.0);
}

// The snapshot format version a field visitor reads (a visitor that reads a snapshot says which
// version its bytes are; every other visitor works on the current layout): for a state whose
// fields changed, to read an earlier layout.
template <class F>
unsigned snapshot_version(const F& f) noexcept {
  if constexpr (requires { f.version(); })
    return f.version();
  else
    return ~0u;
}

}  // namespace quernel::ta
