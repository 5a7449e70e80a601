// What every class of the standard catalogue shares, around its own state: plain C++, used by
// the module that defines the classes (ta/module.cpp) and by the package's companion module
// (feed, peek, snapshots), which must agree on the layout of every object.
//
// A class is described by a struct D with
//   qualified_name   "quernel.ta.<NAME>" (TA-Lib's function name)
//   summary          one line for the docstring
//   tag              the class's number in snapshots (unique in the catalogue)
//   parameters       std::array of Parameter: TA-Lib's names, defaults and ranges, in order
//   inputs, outputs  std::array of TA-Lib's input and output names, in order
//   State            the numeric state: update(<one double per input>) -> double or
//                    std::array<double, outputs>, reset(), lookback(), fields(visitor)
//   create(...)      the state from the parameters (int for integers, double for reals)
//   arguments(state) the parameters back, as doubles, for snapshots and repr
//
// Leading NaNs: as TA-Lib's Python functions start at the first row where no input is NaN, a
// catalogue object skips the inputs before the first such one (returning NaN for them) and
// starts counting there. After that a NaN is an ordinary input. `reset` starts afresh.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "ta/core/numbers.hpp"

namespace quernel::ta {

template <class... T>
struct TypeList {};

template <class... L>
struct Concat;
template <class... A>
struct Concat<TypeList<A...>> {
  using type = TypeList<A...>;
};
template <class... A, class... B, class... Rest>
struct Concat<TypeList<A...>, TypeList<B...>, Rest...> {
  using type = typename Concat<TypeList<A..., B...>, Rest...>::type;
};

// The result and the number of inputs of a state's update.
template <class F>
struct UpdateTraits;
template <class R, class S, class... A>
struct UpdateTraits<R (S::*)(A...) noexcept> {
  using Result = R;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class R>
inline R all_nan() noexcept {
  if constexpr (std::is_same_v<R, double>) {
    return kNaN;
  } else {
    R result;
    result.fill(kNaN);
    return result;
  }
}

// The state of a catalogue object: the class's own state, started at the first input row
// without a NaN.
template <class Inner>
class FromFirstNumber {
 public:
  using Result = typename UpdateTraits<decltype(&Inner::update)>::Result;

  explicit FromFirstNumber(Inner inner) : inner_(std::move(inner)) {}

  template <class... X>
  Result update(X... x) noexcept {
    if (!started_) [[unlikely]] {
      if ((std::isnan(x) || ...)) {
        if constexpr (requires { inner_.skip(); })
          inner_.skip();  // a state that counts every row (MAXINDEX's positions)
        return all_nan<Result>();
      }
      started_ = true;
    }
    return inner_.update(x...);
  }

  // Whether the first row without a NaN has come: from then on, update is the inner state's.
  bool started() const noexcept { return started_; }

  void reset() noexcept {
    started_ = false;
    inner_.reset();
  }
  Word lookback() const noexcept { return inner_.lookback(); }
  const Inner& inner() const noexcept { return inner_; }
  Inner& inner() noexcept { return inner_; }

  template <class F>
  void fields(F& f) {
    f.flag(started_);
    inner_.fields(f);
  }

 private:
  Inner inner_;
  bool started_ = false;
};

// update(<inputs>) of a catalogue state as a plain function, for the frame's entry points.
template <class State, class F>
struct Stepper;
template <class State, class R, class S, class... A>
struct Stepper<State, R (S::*)(A...) noexcept> {
  static R step(State& state, A... x) noexcept { return state.update(x...); }
};

template <class R>
inline constexpr std::size_t result_width = 1;
template <std::size_t K>
inline constexpr std::size_t result_width<std::array<double, K>> = K;

// Stores one row's result (W doubles for W outputs) at row i of out.
inline void store_result(double* out, std::size_t i, double value) noexcept {
  out[i] = value;
}
template <std::size_t W>
void store_result(double* out, std::size_t i, const std::array<double, W>& value) noexcept {
  for (std::size_t k = 0; k < W; ++k) out[W * i + k] = value[k];
}

// Two result columns into rows of two: out[2 i] = first[i], out[2 i + 1] = second[i].
inline void store_pairs(double* out, const double* first, const double* second,
                        std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = first[i];
    out[2 * i + 1] = second[i];
  }
}

// `count` updates of a state made of plain values, out[i] = state.update(x[0][i], ...) bit for
// bit, on a copy of it in a local of this function: the stores to the results cannot reach
// the copy (its address is never taken out of here), so its running fields stay in registers
// through the rows instead of a store and a load around every update. Out of line for that:
// inlined into the caller's loop, the copy could be merged with the caller's state.
template <class S, std::size_t K>
[[gnu::noinline, gnu::flatten]] void update_locally(S& state, const std::array<const double*, K>& x,
                                                    double* out, std::size_t count) noexcept {
  static_assert(std::is_trivially_copyable_v<S>);
  S local = state;
  for (std::size_t i = 0; i < count; ++i)
    store_result(
        out, i, [&]<std::size_t... I>(std::index_sequence<I...>) {
          return local.update(x[I][i]...);
        }(std::make_index_sequence<K>()));
  state = local;
}

template <class D>
struct Catalogued {
  using Description = D;
  using Inner = typename D::State;
  using State = FromFirstNumber<Inner>;
  using Result = typename State::Result;
  static constexpr std::size_t arity = UpdateTraits<decltype(&Inner::update)>::arity;
  static constexpr auto step = &Stepper<State, decltype(&Inner::update)>::step;
  static_assert(arity == D::inputs.size(), "one input name per argument of update");
  static constexpr std::size_t width = result_width<Result>;
  static_assert(width == D::outputs.size(), "one output name per result");
  static void store(double* out, std::size_t i, const Result& value) noexcept {
    store_result(out, i, value);
  }
};

}  // namespace quernel::ta
