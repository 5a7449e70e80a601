// K exponential averages in a chain (DEMA, TEMA, T3): the first averages the inputs, each
// next one averages the values of the one before. Each is seeded as EMA is, with the simple
// mean of its first n inputs (added oldest first, then divided by n), then moves towards its
// input v by k = 2 / (n + 1) in one of two forms (the same average, rounded differently):
//
//   difference: current = ((v - current) * k) + current              (EMA's, for DEMA and TEMA)
//   blend:      current = ((1 - k) * current) + (k * v), 1 - k rounded once        (for T3)
//
// Average j (from 0) therefore receives its first input with the chain's input j (n - 1)
// (counted from 0) and has its first value n - 1 inputs later: all K have a value from the
// chain's input K (n - 1) on. One counter follows the whole chain.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "ta/core/numbers.hpp"

namespace quernel::ta {

// How an average of the chain moves towards its input v once seeded.
enum class EmaForm {
  difference,  // ((v - e) * k) + e, as EMA computes it (DEMA, TEMA)
  blend,       // ((1 - k) * e) + (k * v), with 1 - k rounded once (T3)
};

template <std::size_t K, EmaForm Form = EmaForm::difference>
class ExponentialChain {
 public:
  explicit ExponentialChain(Word period)
      : period_(period), k_(ema_factor(period)), keep_(1.0 - k_), warm_(K * (period - 1) + 1) {}

  Word period() const noexcept { return period_; }

  // Feeds x through the chain; true when every average has a value (then values() holds
  // them, the first average first).
  bool update(double x) noexcept {
    if (seen_ == warm_) [[likely]] {
      step<0>(current_, x);
      return true;
    }
    const Word i = seen_++;
    return warm_up<0>(i, x);
  }

  const std::array<double, K>& values() const noexcept { return current_; }

  // Whether every average has a value (the next update is a plain step of the chain).
  bool ready() const noexcept { return seen_ == warm_; }

  // `count` updates of a ready chain with x[0], x[1], ...: emit(i, values) after each. The
  // averages stay in registers through the batch (the results' stores cannot reach them).
  template <class Emit>
  QUERNEL_TA_INLINE void run(const double* x, Word count, Emit& emit) noexcept {
    std::array<double, K> current = current_;
    for (Word i = 0; i < count; ++i) {
      step<0>(current, x[i]);
      emit(i, current);
    }
    current_ = current;
  }

  void reset() noexcept {
    current_.fill(0.0);
    seen_ = 0;
  }

  template <class F>
  void fields(F& f) {
    for (double& c : current_) f.real(c);
    f.count(seen_, warm_);
    f.require(
        [this] {
          for (std::size_t j = 0; j < K; ++j) {
            if (seen_ <= start(j) && (current_[j] != 0.0 || std::signbit(current_[j])))
              return false;
          }
          return true;
        },
        "an average of a chain that has had no input holds 0.0");
  }

 private:
  // The chain's input (from 0) with which average j receives its first input.
  Word start(std::size_t j) const noexcept { return static_cast<Word>(j) * (period_ - 1); }

  double move(double e, double v) const noexcept {
    if constexpr (Form == EmaForm::difference)
      return ((v - e) * k_) + e;
    else
      return (keep_ * e) + (k_ * v);
  }

  // The stages are unrolled (every index a constant), so that the compiler can keep the
  // averages in registers through a batch.
  template <std::size_t J>
  QUERNEL_TA_INLINE void step(std::array<double, K>& current, double v) const noexcept {
    if constexpr (J < K) {
      current[J] = move(current[J], v);
      step<J + 1>(current, current[J]);
    }
  }

  // Input i (from 0) during the warm-up: average J, with its input v.
  template <std::size_t J>
  bool warm_up(Word i, double v) noexcept {
    if constexpr (J == K) {
      return true;
    } else {
      const Word count = i - start(J) + 1;  // the inputs average J has had, this one included
      if (count < period_) {
        current_[J] = current_[J] + v;  // the seed's sum so far
        return false;
      }
      if (count == period_) {
        current_[J] = (current_[J] + v) / static_cast<double>(period_);
      } else {
        current_[J] = move(current_[J], v);
      }
      return warm_up<J + 1>(i, current_[J]);
    }
  }

  Word period_;
  double k_;
  double keep_;                      // 1 - k
  Word warm_;                        // the inputs after which every average has a value
  std::array<double, K> current_{};  // each average, or its seed's sum until its n-th input
  Word seen_ = 0;                    // inputs since the last reset, up to warm_
};

}  // namespace quernel::ta
