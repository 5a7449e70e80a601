// The moving average chosen by TA-Lib's `matype`, for MA and for every class that smooths with
// one (BBANDS, STOCH, APO, MACDEXT, ...): 0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA,
// 7 MAMA, 8 T3 (with the volume factor 0.7, as TA-Lib's MA uses it). A period of 1 passes every
// input through unchanged, whatever the type, as TA-Lib's MA does. MAMA is not in this
// catalogue and is refused.
#pragma once

#include <array>
#include <variant>

#include "errors.hpp"
#include "parameters.hpp"
#include "ta/averages/dema.hpp"
#include "ta/averages/ema.hpp"
#include "ta/averages/kama.hpp"
#include "ta/averages/sma.hpp"
#include "ta/averages/t3.hpp"
#include "ta/averages/tema.hpp"
#include "ta/averages/trima.hpp"
#include "ta/averages/wma.hpp"
#include "ta/core/catalogued.hpp"
#include "ta/core/numbers.hpp"

namespace quernel::ta {

enum MaType : int { kSma = 0, kEma, kWma, kDema, kTema, kTrima, kKama, kMama, kT3 };

// The volume factor of T3 when it is chosen by `matype`.
inline constexpr double kMaT3Vfactor = 0.7;

// The `matype` parameter as TA-Lib names it.
constexpr Parameter matype_parameter(const char* name = "matype") {
  return integer_parameter(name, kSma, kSma, kT3);
}

// Period 1: the input itself.
class IdentityState {
 public:
  Word lookback() const noexcept { return 0; }
  double update(double x) noexcept { return x; }
  void update_many(const std::array<const double*, 1>& x, double* out, Word count) noexcept {
    for (Word i = 0; i < count; ++i) out[i] = x[0][i];
  }
  void reset() noexcept {}
  template <class F>
  void fields(F&) {}
};

class AnyAverage {
 public:
  AnyAverage(Word period, int matype)
      : matype_(matype), average_(make(period, matype)), step_(step_for(average_)) {}

  int matype() const noexcept { return matype_; }
  Word lookback() const noexcept {
    return std::visit([](const auto& a) { return a.lookback(); }, average_);
  }
  // Through a function chosen at construction for the average's type: a call of the
  // average's own update alone, cheaper per input than a visit of every alternative.
  double update(double x) noexcept { return step_(average_, x); }
  // `count` updates at once, out[i] = update(x[i]) bit for bit: the average is chosen once for
  // the batch, which then runs on the average's own batch form when it has one.
  void update_many(const std::array<const double*, 1>& x, double* out, Word count) noexcept {
    std::visit(
        [&x, out, count](auto& a) {
          if constexpr (requires { a.update_many(x, out, count); }) {
            a.update_many(x, out, count);
          } else if constexpr (std::is_trivially_copyable_v<std::decay_t<decltype(a)>>) {
            update_locally(a, x, out, count);
          } else {
            for (Word i = 0; i < count; ++i) out[i] = a.update(x[0][i]);
          }
        },
        average_);
  }
  void reset() noexcept {
    std::visit([](auto& a) { a.reset(); }, average_);
  }
  template <class F>
  void fields(F& f) {
    std::visit([&f](auto& a) { a.fields(f); }, average_);
  }

 private:
  using Variant = std::variant<IdentityState, SmaState, ExponentialState, WmaState, DemaState,
                               TemaState, TrimaState, KamaState, T3State>;

  using Step = double (*)(Variant&, double) noexcept;

  template <class A>
  static double step(Variant& v, double x) noexcept {
    return std::get_if<A>(&v)->update(x);
  }
  static Step step_for(Variant& v) noexcept {
    return std::visit([](auto& a) -> Step { return &step<std::decay_t<decltype(a)>>; }, v);
  }

  static Variant make(Word period, int matype) {
    if (period == 1)
      return IdentityState();
    switch (matype) {
      case kSma:
        return SmaState(period);
      case kEma:
        return ExponentialState(period);
      case kWma:
        return WmaState(period);
      case kDema:
        return DemaState(period);
      case kTema:
        return TemaState(period);
      case kTrima:
        return TrimaState(period);
      case kKama:
        return KamaState(period);
      case kT3:
        return T3State(period, kMaT3Vfactor);
      case kMama:
        throw InvalidArgument{"matype 7 (MAMA) is not available in quernel.ta"};
      default:  // the parameter's range refuses these before
        throw InvalidArgument{"matype must be between 0 and 8"};
    }
  }

  int matype_;
  Variant average_;
  Step step_;  // the update of average_'s type
};

// MA: the moving average of `matype`.
struct MA {
  static constexpr const char* qualified_name = "quernel.ta.MA";
  static constexpr const char* summary = "Moving average of the type `matype`";
  static constexpr unsigned char tag = 72;
  static constexpr std::array parameters{timeperiod(30, 1), matype_parameter()};
  static constexpr std::array<const char*, 1> inputs{"real"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  struct State : AnyAverage {
    State(Word period, int matype) : AnyAverage(period, matype), period_(period) {}
    Word period() const noexcept { return period_; }
    Word period_;
  };
  static State create(int period, int matype) { return State(static_cast<Word>(period), matype); }
  static std::array<double, 2> arguments(const State& s) {
    return {static_cast<double>(s.period()), static_cast<double>(s.matype())};
  }
};

}  // namespace quernel::ta
