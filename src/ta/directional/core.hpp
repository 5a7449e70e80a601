// Wilder's directional movement system, the pieces that PLUS_DM, MINUS_DM, PLUS_DI, MINUS_DI,
// DX, ADX and ADXR share: each class is one of these states and its description.
//
// For each bar after the first (h, l, c against the previous bar's ph, pl, pc):
//
//   up   = h - ph,  down = pl - l
//   +DM1 = up   if up > down and up > 0, else 0       (a tie gives 0 to both)
//   -DM1 = down if down > up and down > 0, else 0
//   TR1  = the true range (ta::true_range)
//
// +DMn, -DMn and TRn are Wilder running totals of these (ta::WilderSum: the sum of the first
// n - 1, then total - total / n + today's), and
//
//   +DI = 100 * (+DMn / TRn),  -DI = 100 * (-DMn / TRn)        (0 when TRn is 0)
//   DX  = 100 * (|+DI - -DI| / (+DI + -DI))
//   ADX = Wilder's average of DX (ta::WilderAverage: the mean of the first n, then
//         (ADX * (n - 1) + DX) / n)
//   ADXR = (ADX + the ADX of n - 1 bars before) / 2
//
// DX is undefined when +DI + -DI lies within 1e-14 of 0 (TA-Lib's test): DX then repeats its
// last value (0 before any) and ADX leaves the bar out (it takes a place in ADX's seed, adding
// nothing; after the seed ADX stays as it is).
//
// A NaN in high or low makes that bar's and the next bar's movements NaN; a NaN close makes
// the next bar's true range NaN: from there on the totals, and everything made from them, are
// NaN until reset (period 1 has no memory: the NaN lasts those bars only).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lanes.hpp"
#include "ta/core/catalogued.hpp"
#include "ta/core/numbers.hpp"
#include "ta/core/ring.hpp"
#include "ta/core/select.hpp"
#include "ta/core/wilder.hpp"
#include "ta/volatility/trange.hpp"

namespace quernel::ta {

// The directional movements of a bar against the one before it; NaN both when either
// difference is NaN.
struct Movement {
  double plus;
  double minus;
};

inline Movement directional_movement(double high, double low, double previous_high,
                                     double previous_low) noexcept {
  const double up = high - previous_high;
  const double down = previous_low - low;
  if (std::isnan(up) || std::isnan(down)) [[unlikely]]
    return {kNaN, kNaN};
  // x if x > other and x > 0, else 0.0: written as two maxima and a mask, so that the compiler
  // needs no branch (the comparisons go either way at random on real data).
  return {keep_if(up > down, up > 0.0 ? up : 0.0), keep_if(down > up, down > 0.0 ? down : 0.0)};
}

// The previous bar's high and low (and whether there is one).
class PreviousBar {
 public:
  bool seen() const noexcept { return seen_; }
  double high() const noexcept { return high_; }
  double low() const noexcept { return low_; }

  void remember(double high, double low) noexcept {
    high_ = high;
    low_ = low;
    seen_ = true;
  }

  void reset() noexcept {
    high_ = 0.0;
    low_ = 0.0;
    seen_ = false;
  }

  template <class F>
  void fields(F& f) {
    f.real(high_);
    f.real(low_);
    f.flag(seen_);
  }

 private:
  double high_ = 0.0;
  double low_ = 0.0;
  bool seen_ = false;
};

// Which side a class follows: +DM (PLUS_DM, PLUS_DI), -DM, or both (DX and those built on it).
enum class Direction { plus, minus, both };

// PLUS_DM and MINUS_DM: the running total of one side's movement. Its first value comes with
// the (n - 1)-th movement, the n-th bar (the first movement for period 1): lookback
// max(n - 1, 1).
template <Direction D>
class MovementTotal {
  static_assert(D != Direction::both, "a movement total follows one side");

 public:
  explicit MovementTotal(Word period) : total_(period) {}

  Word period() const noexcept { return total_.period(); }
  Word lookback() const noexcept { return period() > 1 ? period() - 1 : 1; }

  double update(double high, double low) noexcept {
    if (!previous_.seen()) [[unlikely]] {
      previous_.remember(high, low);
      return kNaN;
    }
    const Movement m = directional_movement(high, low, previous_.high(), previous_.low());
    previous_.remember(high, low);
    const double total = total_.update(D == Direction::plus ? m.plus : m.minus);
    return total_.ready() ? total : kNaN;
  }

  void reset() noexcept {
    previous_.reset();
    total_.reset();
  }

  template <class F>
  void fields(F& f) {
    previous_.fields(f);
    total_.fields(f);
    f.require([this] { return previous_.seen() || total_.seen() == 0; },
              "no movement is counted before the first bar");
  }

 private:
  PreviousBar previous_;
  WilderSum total_;
};

// +DI and -DI: the totals of the movements (of the side or sides D) and of the true range.
// Ready after n movements (lookback n).
template <Direction D>
class DirectionalIndices {
  static constexpr bool kPlus = D != Direction::minus;
  static constexpr bool kMinus = D != Direction::plus;

 public:
  explicit DirectionalIndices(Word period) : plus_(period), minus_(period), range_(period) {}

  Word period() const noexcept { return range_.period(); }
  Word lookback() const noexcept { return period(); }
  bool ready() const noexcept { return range_.seen() >= range_.period(); }

  // Takes one bar; the indices are then plus() and minus() once ready().
  QUERNEL_TA_INLINE void update(double high, double low, double close) noexcept {
    if (!previous_.seen()) [[unlikely]] {
      previous_.remember(high, low);
      previous_close_ = close;
      return;
    }
    const Movement m = directional_movement(high, low, previous_.high(), previous_.low());
    const double range = true_range(high, low, previous_close_);
    previous_.remember(high, low);
    previous_close_ = close;
    if constexpr (kPlus && kMinus) {
      // Both totals' shares in one division of a pair (the same roundings, lane by lane).
      const lanes::Pair shed =
          lanes::pair(plus_.total(), minus_.total()) / lanes::both(plus_.divisor());
      plus_.update(m.plus, shed[0]);
      minus_.update(m.minus, shed[1]);
    } else if constexpr (kPlus) {
      plus_.update(m.plus);
    } else {
      minus_.update(m.minus);
    }
    range_.update(range);
  }

  double plus() const noexcept {
    static_assert(kPlus);
    return index(plus_.total());
  }
  double minus() const noexcept {
    static_assert(kMinus);
    return index(minus_.total());
  }
  // plus() and minus() at once: the two quotients in one division of a pair.
  std::array<double, 2> both() const noexcept {
    static_assert(kPlus && kMinus);
    const double range = range_.total();
    if (range == 0.0) [[unlikely]]
      return {0.0, 0.0};
    const lanes::Pair q =
        lanes::both(100.0) * (lanes::pair(plus_.total(), minus_.total()) / lanes::both(range));
    return {q[0], q[1]};
  }

  void reset() noexcept {
    previous_.reset();
    previous_close_ = 0.0;
    plus_.reset();
    minus_.reset();
    range_.reset();
  }

  template <class F>
  void fields(F& f) {
    previous_.fields(f);
    f.real(previous_close_);
    if constexpr (kPlus)
      plus_.fields(f);
    if constexpr (kMinus)
      minus_.fields(f);
    range_.fields(f);
    f.require(
        [this] {
          return (!kPlus || plus_.seen() == range_.seen()) &&
                 (!kMinus || minus_.seen() == range_.seen()) &&
                 (previous_.seen() || range_.seen() == 0);
        },
        "the directional totals have seen the same bars");
  }

 private:
  double index(double movement) const noexcept {
    const double range = range_.total();
    return range == 0.0 ? 0.0 : 100.0 * (movement / range);
  }

  PreviousBar previous_;
  double previous_close_ = 0.0;
  WilderSum plus_;   // used when kPlus
  WilderSum minus_;  // used when kMinus
  WilderSum range_;
};

// PLUS_DI and MINUS_DI: one of the two indices.
template <Direction D>
class DirectionalIndicator {
  static_assert(D != Direction::both, "an indicator follows one side");

 public:
  explicit DirectionalIndicator(Word period) : indices_(period) {}

  Word period() const noexcept { return indices_.period(); }
  Word lookback() const noexcept { return indices_.lookback(); }

  double update(double high, double low, double close) noexcept {
    indices_.update(high, low, close);
    if (!indices_.ready()) [[unlikely]]
      return kNaN;
    if constexpr (D == Direction::plus)
      return indices_.plus();
    else
      return indices_.minus();
  }

  void reset() noexcept { indices_.reset(); }

  template <class F>
  void fields(F& f) {
    indices_.fields(f);
  }

 private:
  DirectionalIndices<D> indices_;
};

// DX, and whether this bar's DX is defined (ADX leaves the others out).
class DirectionalIndex {
 public:
  // |+DI + -DI| below this leaves DX undefined.
  static constexpr double kNearZero = 1e-14;

  struct Result {
    double value;  // NaN during the lookback
    bool defined;
  };

  explicit DirectionalIndex(Word period) : indices_(period) {}

  Word period() const noexcept { return indices_.period(); }
  Word lookback() const noexcept { return indices_.lookback(); }
  bool ready() const noexcept { return indices_.ready(); }

  QUERNEL_TA_INLINE Result update(double high, double low, double close) noexcept {
    indices_.update(high, low, close);
    if (!indices_.ready()) [[unlikely]]
      return {kNaN, false};
    const auto [plus, minus] = indices_.both();
    const double sum = plus + minus;
    if (-kNearZero < sum && sum < kNearZero) [[unlikely]]
      return {last_, false};
    last_ = 100.0 * (std::fabs(plus - minus) / sum);
    return {last_, true};
  }

  void reset() noexcept {
    indices_.reset();
    last_ = 0.0;
  }

  template <class F>
  void fields(F& f) {
    indices_.fields(f);
    f.real(last_);
  }

 private:
  DirectionalIndices<Direction::both> indices_;
  double last_ = 0.0;  // the last defined DX, 0 before any
};

// ADX: Wilder's average of the defined DX values. Lookback 2n - 1.
class AverageDirectionalIndex {
 public:
  explicit AverageDirectionalIndex(Word period) : dx_(period), average_(period) {}

  Word period() const noexcept { return dx_.period(); }
  Word lookback() const noexcept { return dx_.lookback() + average_.lookback(); }
  bool ready() const noexcept { return average_.ready(); }

  QUERNEL_TA_INLINE double update(double high, double low, double close) noexcept {
    const DirectionalIndex::Result dx = dx_.update(high, low, close);
    if (dx.defined) [[likely]]
      return average_.update(dx.value);
    return dx_.ready() ? average_.leave_out() : kNaN;
  }

  void reset() noexcept {
    dx_.reset();
    average_.reset();
  }

  template <class F>
  void fields(F& f) {
    dx_.fields(f);
    average_.fields(f);
  }

 private:
  DirectionalIndex dx_;
  WilderAverage<WilderStep::divide> average_;
};

// ADXR: the mean of today's ADX and the ADX of n - 1 bars before. Lookback 3n - 2.
class AdxRatingState {
 public:
  // The period is at least 2 (the ring holds the last n - 1 ADX values).
  explicit AdxRatingState(Word period) : adx_(period), past_(period - 1) {}

  Word period() const noexcept { return adx_.period(); }
  Word lookback() const noexcept { return adx_.lookback() + past_.period(); }

  double update(double high, double low, double close) noexcept {
    const double adx = adx_.update(high, low, close);
    if (!adx_.ready()) [[unlikely]]
      return kNaN;
    const bool full = past_.full();
    const double past = past_.leaving();
    past_.push(adx);
    return full ? (adx + past) / 2.0 : kNaN;
  }

  // `count` updates at once, out[i] = update(...) bit for bit: once the ring is full, the ADX
  // of a block of bars on a local copy (update_locally), then the ratings.
  void update_many(const std::array<const double*, 3>& x, double* out, Word count) noexcept {
    Word i = 0;
    for (; i < count && !past_.full(); ++i) out[i] = update(x[0][i], x[1][i], x[2][i]);
    constexpr Word kBlock = 128;
    std::array<double, kBlock> adx;
    while (i < count) {
      const Word n = count - i < kBlock ? count - i : kBlock;
      update_locally(adx_, std::array<const double*, 3>{x[0] + i, x[1] + i, x[2] + i}, adx.data(),
                     n);
      for (Word k = 0; k < n; ++k, ++i) {
        const double past = past_.leaving();
        past_.push(adx[k]);
        out[i] = (adx[k] + past) / 2.0;
      }
    }
  }

  void reset() noexcept {
    adx_.reset();
    past_.reset();
  }

  template <class F>
  void fields(F& f) {
    adx_.fields(f);
    past_.fields(f);
    f.require([this] { return adx_.ready() || past_.size() == 0; },
              "no ADX is kept before the first");
  }

 private:
  AverageDirectionalIndex adx_;
  Ring past_;  // the last n - 1 ADX values
};

}  // namespace quernel::ta
