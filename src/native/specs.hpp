// Every class that carries a state, described once for the package's companion module: what
// it is fed, what it gives back, how its state is written to and read from snapshot bytes,
// after how many inputs its value is warmed up. Plain C++ (no Python): the companion module
// (registry.cpp) turns each Spec into feed, peek and snapshots for Python, and the snapshot
// fuzzer (fuzz/) reads the same list.
//
// A Spec provides
//   State, module, name, tag        the class, its module's name and its snapshot number
//   arity, inputs, outputs, signals the input series (names), the result columns (names);
//                                   `signals` when the result is a Signal code
//   step(State&, double...)         one update from one value per input series
//   write(State&, SnapshotWriter&)  constructor arguments then fields
//   read(SnapshotReader&)           the state back, every value checked (throws SnapshotError)
//   warmup(const State&)            the inputs after which the value no longer depends on the
//                                   fill or seed (documented per class)
//   work(const State&)              roughly how many basic operations one update costs
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bar.hpp"
#include "native/snapshot.hpp"
#include "native/state_access.hpp"
#include "signal.hpp"
#include "ta/catalogue.hpp"

namespace quernel {

// Visits every field to count the doubles a state holds (its size for a copy).
struct SizeCounter {
  std::size_t doubles = 0;
  void real(double&) { ++doubles; }
  void flag(bool&) {}
  void index(std::size_t&, std::size_t) {}
  void count(std::size_t&, std::size_t) {}
  void tally(std::size_t&) {}
  void slots(Window& w) { doubles += w.size(); }
  template <class Rule>
  void require(Rule&&, const char*) {}
  template <class Rebuild>
  void derive(Rebuild&&) {}
};

// ---------------------------------------------------------------------------------------------
// The classes of _quernel

template <class S>
struct CoreSpec;

// What the thirteen have in common: their fields through StateAccess, the module _quernel.
template <class S, unsigned char Tag, class R = double>
struct CoreBase {
  using State = S;
  using Result = R;
  static constexpr const char* module = "_quernel";
  static constexpr unsigned char tag = Tag;
  static constexpr std::size_t arity = 1;
  static constexpr std::array<const char*, 1> inputs{"input"};
  static constexpr std::array<const char*, 1> outputs{"value"};
  static constexpr bool signals = std::is_same_v<R, SignalCode>;
  static constexpr bool bars = false;
  static Result step(State& s, double x) noexcept { return s.update(x); }
  static void write(State& s, SnapshotWriter& out) { write_state(s, out); }
  static State read(SnapshotReader& in) { return read_state<State>(in); }
  static std::size_t work(const State&) noexcept { return 1; }
  template <class F>
  static void fields(State& s, F& f) {
    StateAccess::fields(s, f);
  }
};

// The two bar indicators: fed three series (high, low, close), or Bar objects one at a time.
template <class S, unsigned char Tag>
struct BarBase : CoreBase<S, Tag> {
  static constexpr std::size_t arity = 3;
  static constexpr std::array<const char*, 3> inputs{"high", "low", "close"};
  static constexpr bool bars = true;
  static double step(S& s, double high, double low, double close) noexcept {
    return s.update(BarPrices{0.0, high, low, close, 0});
  }
  // A batch of TrueRange takes its bars two at a time. AverageTrueRange's does not: one bar
  // after the other its average's chain of a product and a sum already hides the range.
  static void many(S& s, const std::array<const double*, 3>& x, double* out,
                   std::size_t count) noexcept requires requires {
    s.update_many(x[0], x[1], x[2], out, count);
  }
  { s.update_many(x[0], x[1], x[2], out, count); }
};

template <>
struct CoreSpec<AverageTrueRangeState> : BarBase<AverageTrueRangeState, 3> {
  static constexpr const char* name = "AverageTrueRange";
  static std::size_t warmup(const State& s) noexcept { return s.period(); }
};
template <>
struct CoreSpec<ExponentialAverage> : CoreBase<ExponentialAverage, 4> {
  static constexpr const char* name = "ExponentialMovingAverage";
  static std::size_t warmup(const State& s) noexcept { return s.period(); }
};
template <>
struct CoreSpec<Extremum<Highest>> : CoreBase<Extremum<Highest>, 5> {
  static constexpr const char* name = "Maximum";
  static std::size_t warmup(const State& s) noexcept { return s.period(); }
};
template <>
struct CoreSpec<Extremum<Lowest>> : CoreBase<Extremum<Lowest>, 6> {
  static constexpr const char* name = "Minimum";
  static std::size_t warmup(const State& s) noexcept { return s.period(); }
};
template <>
struct CoreSpec<ConvergenceDivergence> : CoreBase<ConvergenceDivergence, 7, std::array<double, 3>> {
  static constexpr const char* name = "MovingAverageConvergenceDivergence";
  static constexpr std::array<const char*, 3> outputs{"macd", "signal", "histogram"};
  static std::size_t warmup(const State& s) noexcept;
};
template <>
struct CoreSpec<RateOfChangeState> : CoreBase<RateOfChangeState, 8> {
  static constexpr const char* name = "RateOfChange";
  static std::size_t warmup(const State& s) noexcept { return s.period() + 1; }
};
template <>
struct CoreSpec<StrengthIndex> : CoreBase<StrengthIndex, 9> {
  static constexpr const char* name = "RelativeStrengthIndex";
  static std::size_t warmup(const State& s) noexcept { return s.period() + 1; }
  // Every update sums the whole window.
  static std::size_t work(const State& s) noexcept { return s.period(); }
  static void many(State& s, const std::array<const double*, 1>& x, double* out,
                   std::size_t count) noexcept {
    s.update_many(x[0], out, count);
  }
};
template <>
struct CoreSpec<SharpeState> : CoreBase<SharpeState, 10> {
  static constexpr const char* name = "SharpeRatio";
  static std::size_t warmup(const State& s) noexcept { return s.period(); }
};
template <>
struct CoreSpec<SimpleAverage> : CoreBase<SimpleAverage, 11> {
  static constexpr const char* name = "SimpleMovingAverage";
  static std::size_t warmup(const State& s) noexcept { return s.period(); }
};
template <>
struct CoreSpec<DeviationState> : CoreBase<DeviationState, 12> {
  static constexpr const char* name = "StandardDeviation";
  static std::size_t warmup(const State& s) noexcept { return s.period(); }
};
template <>
struct CoreSpec<TrueRangeState> : BarBase<TrueRangeState, 13> {
  static constexpr const char* name = "TrueRange";
  static std::size_t warmup(const State&) noexcept { return 1; }
};
template <>
struct CoreSpec<ExponentialCrossover> : CoreBase<ExponentialCrossover, 14, SignalCode> {
  static constexpr const char* name = "ExponentialMovingAverageCrossover";
  static constexpr std::array<const char*, 1> outputs{"signal"};
  static std::size_t warmup(const State& s) noexcept;
};
template <>
struct CoreSpec<SimpleCrossover> : CoreBase<SimpleCrossover, 15, SignalCode> {
  static constexpr const char* name = "SimpleMovingAverageCrossover";
  static constexpr std::array<const char*, 1> outputs{"signal"};
  static std::size_t warmup(const State& s) noexcept;
};

// The constructor arguments of a state, as its snapshot records them (the periods of the
// classes without a period method).
struct ArgumentRecorder {
  std::array<std::size_t, 3> periods{};
  std::size_t count = 0;
  void period(std::size_t value) { periods[count++] = value; }
  void rate(double) {}
  template <class S>
  static ArgumentRecorder of(const S& s) {
    ArgumentRecorder r;
    StateAccess::arguments(s, r);
    return r;
  }
};

// MACD: the long average, then the signal line's own (TA-Lib's lookback, plus one).
inline std::size_t CoreSpec<ConvergenceDivergence>::warmup(const State& s) noexcept {
  const auto r = ArgumentRecorder::of(s);
  return r.periods[0] + r.periods[2] - 1;
}
// The crossovers: the long average.
inline std::size_t CoreSpec<ExponentialCrossover>::warmup(const State& s) noexcept {
  return ArgumentRecorder::of(s).periods[1];
}
inline std::size_t CoreSpec<SimpleCrossover>::warmup(const State& s) noexcept {
  return ArgumentRecorder::of(s).periods[1];
}

// ---------------------------------------------------------------------------------------------
// The standard catalogue

template <class D>
struct TaSpec {
  using Catalogued = ta::Catalogued<D>;
  using State = typename Catalogued::State;
  using Result = typename Catalogued::Result;
  static constexpr const char* module = "quernel._ta";
  static constexpr const char* name = last_name(D::qualified_name);
  static constexpr unsigned char tag = D::tag;
  static constexpr std::size_t arity = Catalogued::arity;
  static constexpr const auto& inputs = D::inputs;
  static constexpr const auto& outputs = D::outputs;
  static constexpr bool signals = false;
  static constexpr bool bars = false;
  static constexpr auto step = Catalogued::step;

  static void write(State& s, SnapshotWriter& out) {
    const auto values = D::arguments(s.inner());
    for (std::size_t i = 0; i < D::parameters.size(); ++i)
      out.parameter(D::parameters[i], values[i]);
    s.fields(out);
  }
  static State read(SnapshotReader& in) {
    State s = make(in, std::make_index_sequence<D::parameters.size()>{});
    s.fields(in);
    in.finish();
    return s;
  }
  // A class whose inner state updates many rows at once (bit for bit its update, row by
  // row): the rows until the object has started go one by one, the rest to the inner state.
  // A class of several results has them side by side, row by row.
  static void many(State& s, const std::array<const double*, arity>& x, double* out,
                   std::size_t count) noexcept requires requires(typename D::State& inner) {
    inner.update_many(x, out, count);
  }
  {
    std::size_t i = 0;
    for (; i < count && !s.started(); ++i)
      Catalogued::store(out, i, std::apply([&](auto... p) { return step(s, p[i]...); }, x));
    std::array<const double*, arity> rest;
    for (std::size_t k = 0; k < arity; ++k) rest[k] = x[k] + i;
    s.inner().update_many(rest, out + Catalogued::width * i, count - i);
  }

  // A class whose inner state is plain values (no ring on the heap) and has no batch form of
  // its own: the rows after the start run on a copy of it held in a local of an out-of-line
  // function (ta::update_locally), where the stores to the results cannot reach its running
  // fields and they stay in registers.
  static void many(State& s, const std::array<const double*, arity>& x, double* out,
                   std::size_t count) noexcept requires(!requires(typename D::State & inner) {
    inner.update_many(x, out, count);
  } && std::is_trivially_copyable_v<typename D::State>) {
    std::size_t i = 0;
    for (; i < count && !s.started(); ++i)
      Catalogued::store(out, i, std::apply([&](auto... p) { return step(s, p[i]...); }, x));
    std::array<const double*, arity> rest;
    for (std::size_t k = 0; k < arity; ++k) rest[k] = x[k] + i;
    ta::update_locally(s.inner(), rest, out + Catalogued::width * i, count - i);
  }

  // TA-Lib's lookback, then the first value.
  static std::size_t warmup(const State& s) noexcept { return s.lookback() + 1; }
  static std::size_t work(const State&) noexcept { return 1; }
  template <class F>
  static void fields(State& s, F& f) {
    s.fields(f);
  }

 private:
  template <std::size_t... I>
  static State make(SnapshotReader& in, std::index_sequence<I...>) {
    // Read in order (a braced list evaluates left to right), then built as the constructor
    // builds it; a refusal of the class's own is a snapshot error too.
    const std::array<double, sizeof...(I)> values{in.parameter(D::parameters[I])...};
    (void)values;  // a class without parameters reads none
    using Arguments = typename Arguments_of<decltype(&D::create)>::type;
    try {
      return State(D::create(static_cast<std::tuple_element_t<I, Arguments>>(values[I])...));
    } catch (const InvalidArgument& e) {
      SnapshotReader::fail(e.message);
    }
  }
  template <class F>
  struct Arguments_of;
  template <class R, class... A>
  struct Arguments_of<R (*)(A...)> {
    using type = std::tuple<A...>;
  };
};

// ---------------------------------------------------------------------------------------------
// All of them

template <class... S>
struct SpecList {};

template <class L>
struct TaSpecs;
template <class... D>
struct TaSpecs<ta::TypeList<D...>> {
  using type = SpecList<TaSpec<D>...>;
};

template <class A, class B>
struct JoinSpecs;
template <class... A, class... B>
struct JoinSpecs<SpecList<A...>, SpecList<B...>> {
  using type = SpecList<A..., B...>;
};

// _quernel's classes in its registration order, then the catalogue in its order.
using CoreSpecs =
    SpecList<CoreSpec<AverageTrueRangeState>, CoreSpec<ExponentialAverage>,
             CoreSpec<Extremum<Highest>>, CoreSpec<Extremum<Lowest>>,
             CoreSpec<ConvergenceDivergence>, CoreSpec<RateOfChangeState>, CoreSpec<StrengthIndex>,
             CoreSpec<SharpeState>, CoreSpec<SimpleAverage>, CoreSpec<DeviationState>,
             CoreSpec<TrueRangeState>, CoreSpec<ExponentialCrossover>, CoreSpec<SimpleCrossover>>;
using AllSpecs = JoinSpecs<CoreSpecs, TaSpecs<ta::Catalogue>::type>::type;

}  // namespace quernel
