// Relative strength index: the last `period` price changes sit in a ring; every call sums the
// gains and the losses over the whole ring in slot order, averages both over the number of
// changes seen (at most `period`) and maps gains / losses onto 0..100 as
// 100 - 100 / (rs + 1). The first change is measured against 0.0.
#pragma once

#include <cstddef>

#include "lanes.hpp"
#include "window.hpp"

namespace quernel {

class StrengthIndex {
 public:
  explicit StrengthIndex(std::size_t period) : window_(checked_period(period), 0.0) {}

  std::size_t period() const noexcept { return window_.size(); }

  double update(double x) noexcept {
    const double change = x - prev_input_;
    prev_input_ = x;
    window_[write_index_] = change;
    write_index_ = window_.next_slot(write_index_);
    if (filled_ < window_.size())
      ++filled_;
    // Slot order, both sums at once and without a branch: see lanes::gains_and_losses.
    double gains, losses;
    lanes::gains_and_losses(window_.begin(), window_.size(), &gains, &losses);
    const double n = static_cast<double>(filled_);
    const double avg_gain = gains / n;
    const double avg_loss = losses / n;
    const double rs = avg_gain / avg_loss;
    return 100.0 - 100.0 / (rs + 1.0);
  }

  // `count` updates, out[i] = update(x[i]) bit for bit, for a batch. The results of a block
  // of consecutive inputs are independent sums (each over the whole ring in slot order), so
  // they are taken side by side, two lanes to a pair: lane j of a block sums the ring as it is
  // after the block's j-th input, in which the slots the block writes later still hold what
  // they held before it. Periods below the block's length, and the tail, go one by one.
  void update_many(const double* x, double* out, std::size_t count) noexcept {
    std::size_t i = 0;
    if (window_.size() >= kBlock) {
      for (; count - i >= kBlock; i += kBlock) block(x + i, out + i);
    }
    for (; i < count; ++i) out[i] = update(x[i]);
  }

  void reset() noexcept {
    write_index_ = 0;
    filled_ = 0;
    prev_input_ = 0.0;
    window_.fill(0.0);
  }

 private:
  static constexpr std::size_t kBlock = 8;
  static constexpr std::size_t kPairs = kBlock / 2;

  void block(const double* x, double* out) noexcept {
    using lanes::Mask;
    using lanes::Pair;
    const std::size_t size = window_.size();
    const std::size_t first = write_index_;
    double before[kBlock], after[kBlock], seen[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) {
      const double change = x[j] - prev_input_;
      prev_input_ = x[j];
      before[j] = window_[write_index_];
      after[j] = change;
      window_[write_index_] = change;
      write_index_ = window_.next_slot(write_index_);
      if (filled_ < size)
        ++filled_;
      seen[j] = static_cast<double>(filled_);
    }
    Pair minus_gains[kPairs], losses[kPairs];
    for (std::size_t q = 0; q < kPairs; ++q) {
      minus_gains[q] = lanes::both(-0.0);
      losses[q] = lanes::both(0.0);
    }
    const Pair zero = lanes::both(0.0);
    for (std::size_t s = 0; s < size; ++s) {
      // The block's k-th write went to slot `s` (k < kBlock), or none did.
      const std::size_t k = s >= first ? s - first : s + size - first;
      if (k >= kBlock) [[likely]] {
        const Pair v = lanes::both(window_[s]);
        const Mask gain = v > zero;
        const Pair up = lanes::keep(gain, v);
        const Pair down = lanes::keep(~gain, v);
        for (std::size_t q = 0; q < kPairs; ++q) {
          minus_gains[q] = minus_gains[q] - up;
          losses[q] = losses[q] - down;
        }
      } else {
        for (std::size_t q = 0; q < kPairs; ++q) {
          const Pair v =
              lanes::pair(2 * q >= k ? after[k] : before[k], 2 * q + 1 >= k ? after[k] : before[k]);
          const Mask gain = v > zero;
          minus_gains[q] = minus_gains[q] - lanes::keep(gain, v);
          losses[q] = losses[q] - lanes::keep(~gain, v);
        }
      }
    }
    for (std::size_t q = 0; q < kPairs; ++q) {
      const Pair n = lanes::load(seen + 2 * q);
      const Pair avg_gain = -minus_gains[q] / n;
      const Pair avg_loss = losses[q] / n;
      const Pair rs = avg_gain / avg_loss;
      lanes::store(out + 2 * q, lanes::both(100.0) - lanes::both(100.0) / (rs + lanes::both(1.0)));
    }
  }

  friend struct StateAccess;  // snapshots: every field, see native/state_access.hpp
  Window window_;
  double prev_input_ = 0.0;
  std::size_t write_index_ = 0;
  std::size_t filled_ = 0;  // changes since the last reset, up to `period`
};

}  // namespace quernel
