// KAMA: Kaufman's adaptive moving average. An exponential average whose factor follows the
// efficiency ratio of the last n moves: near the fast factor 2/3 (a 2-period EMA) when the
// price moves straight, near the slow one 2/31 (a 30-period EMA) when it goes back and forth:
//
//   direction  = |x - x[n inputs before]|
//   volatility = the sum of the last n moves |x[t] - x[t-1]| (WindowTotal: NaN and infinities
//                exact, and exactly 0.0 when the window holds no move)
//   ratio      = 1 when volatility <= direction (a flat window), else direction / volatility
//   factor     = (ratio * (2/3 - 2/31)) + 2/31, then factor = factor * factor
//   current    = current + (factor * (x - current))
//
// The first value comes with the (n + 1)-th input (lookback n), with `current` starting from
// the n-th input. Period 1 passes every input through unchanged, as TA-Lib's KAMA does. A NaN
// or an infinity reaches `current` and stays there until reset.
#pragma once

#include <array>
#include <cmath>

#include "parameters.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/core/window_total.hpp"

namespace quernel::ta {

class KamaState {
 public:
  explicit KamaState(Word period) : inputs_(period), moves_(period) {}

  Word period() const noexcept { return inputs_.period(); }
  Word lookback() const noexcept { return inputs_.period() == 1 ? 0 : inputs_.period(); }

  double update(double x) noexcept {
    if (inputs_.period() == 1) [[unlikely]]
      return x;
    if (inputs_.size() == 0) [[unlikely]] {
      inputs_.push(x);
      return kNaN;
    }
    const double previous = inputs_.newest();
    const double oldest = inputs_.leaving();  // the input n before x, once the ring is full
    inputs_.push(x);
    const double move = std::fabs(x - previous);
    const bool started = moves_.full();
    const double volatility = moves_.push(move);
    if (!moves_.full()) [[unlikely]]
      return kNaN;
    if (!started) [[unlikely]]
      current_ = previous;
    current_ = adapt(current_, x, std::fabs(x - oldest), volatility);
    return current_;
  }

  // `count` updates at once, out[i] = update(x[i]) bit for bit. Once the average has started
  // and while the sum of moves is on its usual path (core/window_total.hpp), the rows go
  // through the move, the sum and the average in one loop, in blocks: the inputs and moves
  // that leave are read from the rings (gathered first) for the first n rows of a block, then
  // from the block's own inputs and moves. A row the sum does not take on its usual path goes
  // through update.
  void update_many(const std::array<const double*, 1>& in, double* out, Word count) noexcept {
    const double* x = in[0];
    const Word p = inputs_.period();
    double moves[kBlock];
    double old_moves[kBlock];
    double oldest[kBlock];
    Word i = 0;
    while (i < count) {
      if (p != 1 && moves_.steady()) {
        const Word n = count - i < kBlock ? count - i : kBlock;
        const Word head = n < p ? n : p;
        inputs_.leaving_into(x + i, head, oldest);
        moves_.ring().leaving_into(moves, head, old_moves);
        double previous = inputs_.newest();
        double running = moves_.running();
        Word nonzero = moves_.nonzero();
        double current = current_;
        const double* row_x = x + i;
        double* row_out = out + i;
        auto row = [&](Word k, double old_move, double old_input) {
          const double v = row_x[k];
          const double move = std::fabs(v - previous);
          const Word held =
              nonzero + static_cast<Word>(move != 0.0) - static_cast<Word>(old_move != 0.0);
          const double volatility = running + (move - old_move);
          if (held == 0 || non_finite(volatility)) [[unlikely]]
            return false;
          previous = v;
          moves[k] = move;
          nonzero = held;
          running = volatility;
          current = adapt(current, v, std::fabs(v - old_input), volatility);
          row_out[k] = current;
          return true;
        };
        Word k = 0;
        while (k < head && row(k, old_moves[k], oldest[k])) ++k;
        if (k == head) {
          while (k < n && row(k, moves[k - p], row_x[k - p])) ++k;
        }
        moves_.commit(moves, k, running, nonzero);
        inputs_.push_many(row_x, k);
        current_ = current;
        i += k;
        if (k == n)
          continue;
      }
      out[i] = update(x[i]);
      ++i;
    }
  }

  void reset() noexcept {
    inputs_.reset();
    moves_.reset();
    current_ = 0.0;
  }

  template <class F>
  void fields(F& f) {
    inputs_.fields(f);
    moves_.fields(f);
    f.real(current_);
    f.require(
        [this] {
          if (inputs_.size() == 0)
            return moves_.size() == 0;
          return inputs_.full() ? moves_.size() + 1 >= inputs_.size()
                                : moves_.size() + 1 == inputs_.size();
        },
        "an adaptive average holds one move less than inputs");
    f.require([this] { return moves_.full() || (current_ == 0.0 && !std::signbit(current_)); },
              "an adaptive average holds 0.0 before its first value");
  }

 private:
  // The average moved towards x by the squared smoothing factor of the window's efficiency
  // ratio (direction over volatility, 1 for a flat window).
  QUERNEL_TA_INLINE static double adapt(double current, double x, double direction,
                                        double volatility) noexcept {
    const double ratio = volatility <= direction ? 1.0 : direction / volatility;
    double factor = (ratio * kSpan) + kSlowest;
    factor = factor * factor;
    return current + (factor * (x - current));
  }

  static constexpr double kFastest = 2.0 / (2.0 + 1.0);
  static constexpr double kSlowest = 2.0 / (30.0 + 1.0);
  static constexpr double kSpan = kFastest - kSlowest;

  static constexpr Word kBlock = 256;  // the rows of a batch that go through each pass at once

  Ring inputs_;           // the last n inputs
  WindowTotal moves_;     // the last n moves |x[t] - x[t-1]| and their sum
  double current_ = 0.0;  // the average, 0.0 until its first value
};

struct KAMA {
  static constexpr const char* qualified_name = "quernel.ta.KAMA";
  static constexpr const char* summary = "Kaufman Adaptive Moving Average";
  static constexpr unsigned char tag = 70;
  static constexpr std::array parameters{timeperiod(30, 1)};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = KamaState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
