// DX: the directional movement index, 100 * |+DI - -DI| / (+DI + -DI); where +DI + -DI is
// within 1e-14 of 0 it repeats its last value (0 before any). See core.hpp for the
// definition, and docs/ta/DX.md.
#pragma once

#include <array>

#include "parameters.hpp"
#include "ta/directional/core.hpp"

namespace quernel::ta {

class DxState {
 public:
  explicit DxState(Word period) : dx_(period) {}

  Word period() const noexcept { return dx_.period(); }
  Word lookback() const noexcept { return dx_.lookback(); }
  double update(double high, double low, double close) noexcept {
    return dx_.update(high, low, close).value;
  }
  void reset() noexcept { dx_.reset(); }
  template <class F>
  void fields(F& f) {
    dx_.fields(f);
  }

 private:
  DirectionalIndex dx_;
};

struct DX {
  static constexpr const char* qualified_name = "quernel.ta.DX";
  static constexpr const char* summary = "Directional Movement Index";
  static constexpr unsigned char tag = 154;
  static constexpr std::array parameters{timeperiod(14, 2)};
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr std::array<const char*, 1> outputs{"real"};
  using State = DxState;
  static State create(int period) { return State(static_cast<Word>(period)); }
  static std::array<double, 1> arguments(const State& s) {
    return {static_cast<double>(s.period())};
  }
};

}  // namespace quernel::ta
