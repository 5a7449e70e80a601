// What the anchored double-double sums of CORREL and BETA (ta/statistics/co_deviations.hpp)
// rest on: the inputs' deviations from an anchor, summed to about twice a double's precision,
// so that neither the level of the series nor the cancellation in the final formulas costs
// digits, in constant (amortised) time per input.
//
// A ring keeps the last `period` inputs. The anchor is a recent input: the newest one when
// the sums were last rebuilt. Each input x enters the sums as its deviation d = x - anchor,
// which is exact whenever x lies within a factor of two of the anchor (Sterbenz's lemma: for
// prices, unless they halve or double between two rebuilds). The sums are CompensatedSums
// (exact_sums.hpp: hi + lo, the error of every addition kept in lo), their terms exact
// products.
//
// The sums are rebuilt from the ring with its newest input as the new anchor: at the first
// input; every rebuild_interval(period) inputs (the period, at least 32), which keeps the
// anchor close to the window and bounds the error the lo parts gather, at the cost of one
// pass over the ring per interval; when the last NaN or infinity has left the ring; and after
// an update that leaves a sum non-finite (an overflow: rebuilt at every input while it lasts).
//
// The ring also counts its NaNs and infinities (while there are any, the sums are left as they
// are and every result is NaN) and how many of its newest inputs are equal (`run`): a window
// of equal inputs has exactly zero spread. The helpers below count both.
#pragma once

#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"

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

}  // namespace quernel::ta
