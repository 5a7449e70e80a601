// Feed, peek, snapshots and warm-up for every class with a state, made from each class's Spec.
//
// The operations of some eighty classes are a lot of template code for one compiler process, so
// this file is compiled four times (CMakeLists.txt), each time with its own
// QUERNEL_REGISTRY_PART from 0 to 3: part k instantiates the operations of its share of the classes
// only and fills their entries of the table, and the parts compile side by side. Part 0 also holds
// the table and the functions that exist once.
#include "native/registry.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#endif

#include "frame.hpp"
#include "native/batch.hpp"
#include "native/inputs.hpp"
#include "native/panel.hpp"
#include "native/specs.hpp"
#include "native/wide.hpp"

// Four parts, as CMakeLists.txt compiles them (it passes QUERNEL_REGISTRY_PARTS to check).
#define QUERNEL_REGISTRY_COUNT 4
#if !defined(QUERNEL_REGISTRY_PART) || QUERNEL_REGISTRY_PARTS != QUERNEL_REGISTRY_COUNT
#error "compile this file once for each QUERNEL_REGISTRY_PART from 0 to 3 (see CMakeLists.txt)"
#endif

namespace quernel {

#if QUERNEL_REGISTRY_PART == 0
std::string type_name(PyObject* object) noexcept {
  std::string name = "?";
  PyObject* text =
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__");
  const char* utf8 = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
  if (utf8 != nullptr)
    name = utf8;
  else
    PyErr_Clear();
  Py_XDECREF(text);
  return name;
}

#endif
namespace {

// ---------------------------------------------------------------------------------------------
// Results

// How a class's results are laid out in a batch's output: one row per input, one column per
// result value, doubles (or the signal codes as unsigned bytes).
template <class R>
struct Output {
  using Item = double;
  static constexpr const char* format = "d";
  static void store(Item* out, std::size_t i, double value) noexcept { out[i] = value; }
};
template <std::size_t K>
struct Output<std::array<double, K>> {
  using Item = double;
  static constexpr const char* format = "d";
  static void store(Item* out, std::size_t i, const std::array<double, K>& value) noexcept {
    for (std::size_t k = 0; k < K; ++k) out[K * i + k] = value[k];
  }
};
template <>
struct Output<SignalCode> {
  using Item = unsigned char;
  static constexpr const char* format = "B";
  static void store(Item* out, std::size_t i, SignalCode value) noexcept {
    out[i] = static_cast<unsigned char>(value);
  }
};

}  // namespace

#if QUERNEL_REGISTRY_PART == 0
// A new buffer for `rows` results: a memoryview of the given format and shape over a bytearray
// of its own, which NumPy and pandas take without a copy. `data` is where the results go.
PyObject* new_result_buffer(std::size_t rows, std::size_t columns, std::size_t item_size,
                            const char* format, void** data) noexcept {
  if (rows > static_cast<std::size_t>(PY_SSIZE_T_MAX) / columns / item_size)
    return PyErr_NoMemory();
  // A view of no rows cannot be cast to its shape: it is cut from a view of one row instead.
  const std::size_t allocated = rows > 0 ? rows : 1;
  const auto size = static_cast<Py_ssize_t>(allocated * columns * item_size);
  PyObject* storage = PyByteArray_FromStringAndSize(nullptr, size);
  if (storage == nullptr)
    return nullptr;
  *data = PyByteArray_AsString(storage);
  PyObject* view = PyMemoryView_FromObject(storage);
  Py_DECREF(storage);  // the view keeps it
  if (view == nullptr)
    return nullptr;
  PyObject* shaped = columns == 1 ? PyObject_CallMethod(view, "cast", "s", format)
                                  : PyObject_CallMethod(view, "cast", "s(nn)", format,
                                                        static_cast<Py_ssize_t>(allocated),
                                                        static_cast<Py_ssize_t>(columns));
  Py_DECREF(view);
  if (shaped == nullptr || rows > 0)
    return shaped;
  PyObject* zero = PyLong_FromLong(0);
  PyObject* cut = zero != nullptr ? PySlice_New(zero, zero, nullptr) : nullptr;
  PyObject* empty = cut != nullptr ? PyObject_GetItem(shaped, cut) : nullptr;
  Py_XDECREF(cut);
  Py_XDECREF(zero);
  Py_DECREF(shaped);
  return empty;
}

#endif
namespace {

// What a result reads while it is masked as not warmed up: NaN (HOLD for a signal).
template <class R>
R masked() noexcept {
  if constexpr (std::is_same_v<R, SignalCode>) {
    return SignalCode::hold;
  } else if constexpr (std::is_same_v<R, double>) {
    return std::numeric_limits<double>::quiet_NaN();
  } else {
    R result;
    result.fill(std::numeric_limits<double>::quiet_NaN());
    return result;
  }
}

// A new buffer of `rows` x `columns` x `width` items (the last dimension left out when it is
// 1), as new_result_buffer. `columns` is at least 1.
PyObject* new_wide_output(std::size_t rows, std::size_t columns, std::size_t width,
                          std::size_t item_size, const char* format, void** data) noexcept {
  if (columns > static_cast<std::size_t>(PY_SSIZE_T_MAX) / width / item_size)
    return PyErr_NoMemory();
  const std::size_t row_items = columns * width;
  if (rows > static_cast<std::size_t>(PY_SSIZE_T_MAX) / row_items / item_size)
    return PyErr_NoMemory();
  const std::size_t allocated = rows > 0 ? rows : 1;
  PyObject* storage = PyByteArray_FromStringAndSize(
      nullptr, static_cast<Py_ssize_t>(allocated * row_items * item_size));
  if (storage == nullptr)
    return nullptr;
  *data = PyByteArray_AsString(storage);
  PyObject* view = PyMemoryView_FromObject(storage);
  Py_DECREF(storage);
  if (view == nullptr)
    return nullptr;
  const auto r = static_cast<Py_ssize_t>(allocated);
  const auto c = static_cast<Py_ssize_t>(columns);
  PyObject* shaped = width == 1 ? PyObject_CallMethod(view, "cast", "s(nn)", format, r, c)
                                : PyObject_CallMethod(view, "cast", "s(nnn)", format, r, c,
                                                      static_cast<Py_ssize_t>(width));
  Py_DECREF(view);
  if (shaped == nullptr || rows > 0)
    return shaped;
  PyObject* zero = PyLong_FromLong(0);
  PyObject* cut = zero != nullptr ? PySlice_New(zero, zero, nullptr) : nullptr;
  PyObject* empty = cut != nullptr ? PyObject_GetItem(shaped, cut) : nullptr;
  Py_XDECREF(cut);
  Py_XDECREF(zero);
  Py_DECREF(shaped);
  return empty;
}

// The 2-D float64 inputs of a wide feed (time x symbols), each held as a buffer.
class WideInputs {
 public:
  WideInputs() = default;
  WideInputs(const WideInputs&) = delete;
  WideInputs& operator=(const WideInputs&) = delete;
  ~WideInputs() {
    for (std::size_t k = 0; k < held_; ++k) PyBuffer_Release(&views_[k]);
  }

  bool load(PyObject* const* arrays, std::size_t count, const char* const* names) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
      Py_buffer& view = views_[k];
      if (PyObject_GetBuffer(arrays[k], &view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        PyErr_Format(
            PyExc_TypeError, "feed_wide() takes 2-D float64 arrays (time x symbols), not '%s'%s%s",
            type_name(arrays[k]).c_str(), count > 1 ? " for " : "", count > 1 ? names[k] : "");
        return false;
      }
      ++held_;
      const char* format = view.format != nullptr ? view.format : "B";
      const bool is_double =
          view.itemsize == 8 &&
          (std::strcmp(format, "d") == 0 || std::strcmp(format, "=d") == 0 ||
           std::strcmp(format, "@d") == 0 || std::strcmp(format, native_order()) == 0);
      if (view.ndim != 2 || !is_double) {
        PyErr_Format(PyExc_TypeError,
                     "feed_wide() takes 2-D float64 arrays (time x symbols), not %d-D of "
                     "format '%s'%s%s",
                     view.ndim, format, count > 1 ? " for " : "", count > 1 ? names[k] : "");
        return false;
      }
      if (k > 0 && (view.shape[0] != views_[0].shape[0] || view.shape[1] != views_[0].shape[1])) {
        PyErr_Format(PyExc_ValueError,
                     "feed_wide(): the arrays must have one shape, not (%zd, %zd) and "
                     "(%zd, %zd)",
                     views_[0].shape[0], views_[0].shape[1], view.shape[0], view.shape[1]);
        return false;
      }
    }
    rows_ = static_cast<std::size_t>(views_[0].shape[0]);
    columns_ = static_cast<std::size_t>(views_[0].shape[1]);
    if (columns_ == 0) {
      PyErr_SetString(PyExc_ValueError, "feed_wide() takes at least one column (symbol)");
      return false;
    }
    return true;
  }

  std::size_t rows() const noexcept { return rows_; }
  std::size_t columns() const noexcept { return columns_; }
  // Row t of input k as a plain array of doubles, or null when its columns are not adjacent.
  const double* row(std::size_t k, std::size_t t) const noexcept {
    const Py_buffer& v = views_[k];
    if (v.strides[1] != static_cast<Py_ssize_t>(sizeof(double)) ||
        reinterpret_cast<std::uintptr_t>(v.buf) % alignof(double) != 0)
      return nullptr;
    return reinterpret_cast<const double*>(static_cast<const char*>(v.buf) +
                                           static_cast<Py_ssize_t>(t) * v.strides[0]);
  }
  // The input k at row t, column c.
  double at(std::size_t k, std::size_t t, std::size_t c) const noexcept {
    const Py_buffer& v = views_[k];
    const char* p = static_cast<const char*>(v.buf) + static_cast<Py_ssize_t>(t) * v.strides[0] +
                    static_cast<Py_ssize_t>(c) * v.strides[1];
    double x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }

 private:
  static const char* native_order() noexcept {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? "<d" : ">d";
  }

  std::array<Py_buffer, 8> views_{};
  std::size_t held_ = 0;
  std::size_t rows_ = 0, columns_ = 0;
};

// Runs `work_rows` rows of a wide feed, each costing about `row_work`, through `run(from, to)`:
// with the interpreter's lock held when short, without it otherwise, looking at the clock
// between runs of rows and letting signal handlers run about every 20 ms. False (the error
// set) if one raised.
template <class Run>
bool run_wide(std::size_t work_rows, std::size_t row_work, Run&& run) {
  const std::size_t total = row_work == 0                            ? work_rows
                            : work_rows > ~std::size_t{0} / row_work ? ~std::size_t{0}
                                                                     : work_rows * row_work;
  if (total < kLongBatchWork) {
    run(std::size_t{0}, work_rows);
    return true;
  }
  ReleasedLock lock;
  std::size_t chunk = kClockEveryWork / (row_work == 0 ? 1 : row_work);
  if (chunk == 0)
    chunk = 1;
  auto last = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < work_rows;) {
    const std::size_t end = work_rows - i > chunk ? i + chunk : work_rows;
    try {
      run(i, end);  // may run out of memory (a block's states): the error needs the lock
    } catch (...) {
      lock.reacquire();
      throw;
    }
    i = end;
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= kSignalInterval && i < work_rows) {
      if (!lock.check_signals())
        return false;
      last = std::chrono::steady_clock::now();
    }
  }
  lock.reacquire();
  return true;
}

inline PyObject* to_python_result(double value) noexcept {
  return PyFloat_FromDouble(value);
}
template <std::size_t K>
PyObject* to_python_result(const std::array<double, K>& values) noexcept {
  return tuple_of(values.data(), K);
}
inline PyObject* to_python_result(SignalCode code) noexcept {
  return to_python(code);
}

// ---------------------------------------------------------------------------------------------
// The operations of one class

template <class Spec>
struct Operations {
  using State = typename Spec::State;
  using Object = Instance<State>;
  using Result = typename Spec::Result;
  using Out = Output<Result>;
  static constexpr std::size_t kArity = Spec::arity;
  static constexpr std::size_t kWidth = Spec::outputs.size();

  static Object* object(PyObject* self) noexcept { return reinterpret_cast<Object*>(self); }

  // A copy of a state, through its snapshot fields (every value checked on the way back).
  static State copy(State& state) {
    SnapshotWriter out;
    Spec::write(state, out);
    const std::string bytes = out.take();
    SnapshotReader in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return Spec::read(in);
  }

  static std::size_t size(State& state) {
    SizeCounter counter;
    Spec::fields(state, counter);
    return counter.doubles;
  }

  // The updates of `count` rows on a state at hand (feed's own loop, and a panel's run of one
  // symbol's rows): a class's update of many rows at once (`Spec::many`, bit for bit a loop of
  // `step`) when it has one, else `step` row by row.
  template <std::size_t... I>
  static void steps(State& s, const std::array<const double*, kArity>& in, typename Out::Item* out,
                    std::size_t count, std::index_sequence<I...>) noexcept {
    if constexpr (requires(const std::array<const double*, kArity>& x, typename Out::Item* o) {
                    Spec::many(s, x, o, count);
                  }) {
      Spec::many(s, in, out, count);
    } else {
      for (std::size_t i = 0; i < count; ++i) Out::store(out, i, Spec::step(s, in[I][i]...));
    }
  }

  // Runs the updates over the input series, in runs of kRun rows (each run one step of the
  // batch); false if a signal handler raised.
  template <std::size_t... I>
  static bool run(State& state, std::size_t rows, const std::array<const double*, kArity>& in,
                  typename Out::Item* out, std::index_sequence<I...> order) {
    constexpr std::size_t kRun = 256;
    const std::size_t runs = rows / kRun + (rows % kRun != 0);
    return run_batch(
        state, runs, Spec::work(state) * kRun, size(state),
        [&in, out, rows, order](State& s, std::size_t r) {
          const std::size_t from = r * kRun;
          const std::size_t count = rows - from < kRun ? rows - from : kRun;
          steps(s, std::array<const double*, kArity>{(in[I] + from)...}, out + kWidth * from, count,
                order);
        },
        [](State& s) { return copy(s); });
  }

  static PyObject* make_output(std::size_t rows, void** data) noexcept {
    return new_result_buffer(rows, kWidth, sizeof(typename Out::Item), Out::format, data);
  }

  // feed(obj, *series): claims the object, reads and converts every input, makes the output,
  // and only then updates the state. Not noexcept: see native/batch.hpp.
  static PyObject* feed(PyObject* self, PyObject* const* series, Py_ssize_t count) {
    if (static_cast<std::size_t>(count) != kArity && !(Spec::bars && count == 1))
      return wrong_count(self, count);
    Object* target = object(self);
    if (!target->borrow_flag.try_exclusive())
      return refuse_claim(Claim::exclusive);
    PyObject* result = feed_claimed(target, series, count);
    target->borrow_flag.release_exclusive();
    return result;
  }

  QUERNEL_COLD static PyObject* wrong_count(PyObject* self, Py_ssize_t count) noexcept try {
    {
      if constexpr (Spec::bars) {
        PyErr_Format(PyExc_TypeError,
                     "feed() takes a sequence of Bar or three sequences (high, low, close) for "
                     "%s, not %zd sequences",
                     type_name(self).c_str(), count);
      } else if constexpr (kArity == 1) {
        PyErr_Format(PyExc_TypeError, "feed() takes one sequence of inputs for %s, not %zd",
                     type_name(self).c_str(), count);
      } else {
        std::string names;
        for (std::size_t i = 0; i < kArity; ++i)
          names += std::string(i == 0 ? "" : i + 1 == kArity ? " and " : ", ") + Spec::inputs[i];
        PyErr_Format(PyExc_TypeError, "feed() takes %zu sequences (%s) for %s, not %zd", kArity,
                     names.c_str(), type_name(self).c_str(), count);
      }
      return nullptr;
    }
  } catch (...) {
    return PyErr_NoMemory();
  }

  static PyObject* feed_claimed(Object* target, PyObject* const* series, Py_ssize_t count) {
    try {
      if constexpr (Spec::bars) {
        if (count == 1) {
          std::vector<BarPrices> bars;
          if (!load_bars(series[0], bars))
            return nullptr;
          std::vector<double> columns(3 * bars.size());
          for (std::size_t i = 0; i < bars.size(); ++i) {
            columns[i] = bars[i].high;
            columns[bars.size() + i] = bars[i].low;
            columns[2 * bars.size() + i] = bars[i].close;
          }
          const std::size_t n = bars.size();
          return finish(target, n, {columns.data(), columns.data() + n, columns.data() + 2 * n});
        }
      }
      std::array<Doubles, kArity> values;
      for (std::size_t k = 0; k < kArity; ++k) {
        const char* argument = kArity == 1 ? Spec::inputs[0] : Spec::inputs[k];
        if (!values[k].load(series[k], argument, kArity == 1 ? nullptr : Spec::inputs[k]))
          return nullptr;
      }
      const std::size_t rows = values[0].size();
      for (std::size_t k = 1; k < kArity; ++k) {
        if (values[k].size() != rows)
          return unequal_lengths(values);
      }
      std::array<const double*, kArity> in;
      for (std::size_t k = 0; k < kArity; ++k) in[k] = values[k].data();
      return finish(target, rows, in);
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    }
  }

  QUERNEL_COLD static PyObject* unequal_lengths(const std::array<Doubles, kArity>& values) {
    std::string text;
    for (std::size_t k = 0; k < kArity; ++k) {
      text += std::string(k == 0 ? "" : k + 1 == kArity ? " and " : ", ") + Spec::inputs[k];
    }
    text += " must be equally long, not ";
    for (std::size_t k = 0; k < kArity; ++k) {
      text += std::string(k == 0            ? ""
                          : k + 1 == kArity ? " and "
                                            : ", ") +
              std::to_string(values[k].size());
    }
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
  }

  static PyObject* finish(Object* target, std::size_t rows,
                          const std::array<const double*, kArity>& in) {
    void* data = nullptr;
    PyObject* output = make_output(rows, &data);
    if (output == nullptr)
      return nullptr;
    if (!run(target->state, rows, in, static_cast<typename Out::Item*>(data),
             std::make_index_sequence<kArity>{})) {
      Py_DECREF(output);
      return nullptr;
    }
    return output;
  }

  // peek(obj, *inputs): what obj.next(*inputs) would return, from a copy of the state.
  static PyObject* peek(PyObject* self, PyObject* const* inputs, Py_ssize_t count) noexcept {
    std::array<double, kArity> x{};
    Object* target = object(self);
    if (!target->borrow_flag.try_shared())
      return refuse_claim(Claim::shared);
    bool converted = false;
    if constexpr (Spec::bars) {
      if (count == 1) {
        BarPrices bar;
        converted = convert_input(inputs[0], &bar);
        x = {bar.high, bar.low, bar.close};
      }
    }
    if (!converted && !PyErr_Occurred()) {
      if (static_cast<std::size_t>(count) != kArity) {
        target->borrow_flag.release_shared();
        PyErr_Format(PyExc_TypeError, "peek() takes %s %zu input%s for %s, not %zd",
                     Spec::bars ? "a Bar or" : "", kArity, kArity == 1 ? "" : "s",
                     type_name(self).c_str(), count);
        return nullptr;
      }
      converted = true;
      for (std::size_t k = 0; k < kArity && converted; ++k)
        converted = to_double(inputs[k], Spec::inputs[k], &x[k]);
    }
    if (!converted) {
      target->borrow_flag.release_shared();
      return nullptr;
    }
    try {
      State local = copy(target->state);
      target->borrow_flag.release_shared();
      return to_python_result(
          std::apply([&local](auto... v) { return Spec::step(local, v...); }, x));
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (...) {
      PyErr_SetString(PyExc_SystemError, "the state could not be copied");
    }
    target->borrow_flag.release_shared();
    return nullptr;
  }

  // feed_wide(obj, *arrays): every column of the 2-D inputs fed to its own copy of obj's
  // state, obj left unchanged; the results in a (rows, columns[, width]) buffer. Not
  // noexcept: see native/batch.hpp.
  static PyObject* wide(PyObject* self, PyObject* const* arrays, Py_ssize_t count, bool states) {
    if (static_cast<std::size_t>(count) != kArity) {
      PyErr_Format(PyExc_TypeError, "feed_wide() takes %zu 2-D array%s for %s, not %zd", kArity,
                   kArity == 1 ? "" : "s", type_name(self).c_str(), count);
      return nullptr;
    }
    try {
      WideInputs in;
      if (!in.load(arrays, kArity, Spec::inputs.data()))
        return nullptr;
      Object* target = object(self);
      if (!target->borrow_flag.try_shared())
        return refuse_claim(Claim::shared);
      State start = [&] {
        struct Release {
          Object* o;
          ~Release() { o->borrow_flag.release_shared(); }
        } release{target};
        return copy(target->state);
      }();
      void* data = nullptr;
      PyObject* output = new_wide_output(in.rows(), in.columns(), kWidth,
                                         sizeof(typename Out::Item), Out::format, &data);
      if (output == nullptr)
        return nullptr;
      Finals finals;
      if (states)
        finals.resize(in.columns());
      if (!run_wide_feed(start, in, static_cast<typename Out::Item*>(data),
                         states ? &finals : nullptr)) {
        Py_DECREF(output);
        return nullptr;
      }
      if (!states)
        return output;
      PyObject* list = objects_of(Py_TYPE(self), start, finals);
      if (list == nullptr) {
        Py_DECREF(output);
        return nullptr;
      }
      return Py_BuildValue("(NN)", output, list);
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    }
  }

  // The state each column ends in, when asked for (none yet: as the template).
  using Finals = std::vector<std::optional<State>>;

  // A list of new objects of `type`, one per column, holding the columns' final states.
  static PyObject* objects_of(PyTypeObject* type, State& start, Finals& finals) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(finals.size()));
    if (list == nullptr)
      return nullptr;
    for (std::size_t c = 0; c < finals.size(); ++c) {
      PyObject* self = type->tp_alloc(type, 0);
      if (self == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      Object* created = object(self);
      new (&created->borrow_flag) BorrowFlag();
      new (&created->state) State(finals[c] ? std::move(*finals[c]) : copy(start));
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(c), self);
    }
    return list;
  }

  // The state a wide kernel runs: the class's own, or a catalogue class's inner state (the
  // lanes start once their column has, see wide_groups).
  static auto& kernel_state(State& s) noexcept {
    if constexpr (requires { s.inner(); })
      return s.inner();
    else
      return s;
  }
  using KernelState = std::remove_reference_t<decltype(kernel_state(std::declval<State&>()))>;

  static bool run_wide_feed(State& start, const WideInputs& in, typename Out::Item* out,
                            Finals* finals) {
    if constexpr (kArity == 1 && wide::HasWideKernel<KernelState>) {
      return run_wide_kernel(start, in, out, finals);
    } else {
      return run_wide_columns(start, in, out, finals);
    }
  }

  // Every class: one state per column, a block of columns at a time, row by row.
  static bool run_wide_columns(State& start, const WideInputs& in, typename Out::Item* out,
                               Finals* finals) {
    constexpr std::size_t kBlock = 64;
    const std::size_t rows = in.rows(), columns = in.columns();
    const std::size_t blocks = columns / kBlock + (columns % kBlock != 0);
    std::vector<State> states;
    states.reserve(kBlock);
    // Work rows: one per (block, row).
    return run_wide(
        blocks * rows, Spec::work(start) * kBlock, [&](std::size_t from, std::size_t to) {
          for (std::size_t w = from; w < to; ++w) {
            const std::size_t b = w / rows, t = w % rows;
            const std::size_t c0 = b * kBlock;
            const std::size_t n = columns - c0 < kBlock ? columns - c0 : kBlock;
            if (t == 0) {
              states.clear();
              for (std::size_t j = 0; j < n; ++j) states.push_back(copy(start));
            }
            for (std::size_t j = 0; j < n; ++j) {
              std::array<double, kArity> x;
              for (std::size_t k = 0; k < kArity; ++k) x[k] = in.at(k, t, c0 + j);
              Out::store(out, t * columns + c0 + j,
                         std::apply([&](auto... v) { return Spec::step(states[j], v...); }, x));
            }
            if (finals != nullptr && t + 1 == rows) {
              for (std::size_t j = 0; j < n; ++j) (*finals)[c0 + j].emplace(std::move(states[j]));
            }
          }
        });
  }

  // The classes with a kernel: columns that start on the same row run side by side, a block
  // of lanes at a time. A catalogue object that has not started yet starts each column at
  // its first row that is not NaN (the rows before give NaN, as next does); every other
  // object starts every column on row 0.
  static bool run_wide_kernel(State& start, const WideInputs& in, typename Out::Item* out,
                              Finals* finals) {
    using Kernel = wide::WideKernel<KernelState>;
    // Lanes per block: whole rows of a table (the input and output read and written in one
    // sweep, as the prefetchers like them), as long as the lanes' states stay within about a
    // megabyte (a ring of a long period keeps fewer lanes).
    const std::size_t doubles = size(start) > 0 ? size(start) : 1;
    const std::size_t kLanes =
        std::max<std::size_t>(16, std::min<std::size_t>(2048, (std::size_t{1} << 17) / doubles));
    const std::size_t rows = in.rows(), columns = in.columns();
    std::vector<std::size_t> first(columns, 0);
    if constexpr (requires { start.inner(); }) {
      const bool started = *wide::fields_of(start).flags[0];
      if (!started) {
        for (std::size_t c = 0; c < columns; ++c) {
          std::size_t t = 0;
          while (t < rows && std::isnan(in.at(0, t, c))) ++t;
          first[c] = t;
        }
      }
    }
    // Columns in order of their first row; runs of one first row are the groups.
    std::vector<std::size_t> order(columns);
    for (std::size_t c = 0; c < columns; ++c) order[c] = c;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return first[a] < first[b]; });
    struct Block {
      std::size_t begin, end, from;  // positions in `order`, first row
    };
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < columns;) {
      std::size_t j = i;
      while (j < columns && first[order[j]] == first[order[i]] && j - i < kLanes) ++j;
      blocks.push_back({i, j, first[order[i]]});
      i = j;
    }
    for (std::size_t c = 0; c < columns; ++c) {
      for (std::size_t t = 0; t < first[c] && t < rows; ++t)
        Out::store(out, t * columns + c, ta::all_nan<Result>());
    }
    std::vector<bool> adjacent(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      bool ok = true;
      for (std::size_t j = blocks[i].begin; ok && j < blocks[i].end; ++j)
        ok = order[j] == order[blocks[i].begin] + (j - blocks[i].begin);
      adjacent[i] = ok;
    }
    KernelState& inner = kernel_state(start);
    std::vector<double> x(kLanes), y(kLanes * kWidth);
    std::unique_ptr<Kernel> kernel;
    std::size_t work_rows = 0;
    for (const Block& b : blocks) work_rows += rows - (b.from < rows ? b.from : rows);
    std::size_t block = 0, row = blocks.empty() ? 0 : blocks[0].from;
    auto open = [&]() {
      const Block& b = blocks[block];
      kernel = std::make_unique<Kernel>(inner, b.end - b.begin);
      for (std::size_t l = 0; l < b.end - b.begin; ++l) kernel->load(l, inner);
    };
    return run_wide(work_rows, Spec::work(start) * kLanes, [&](std::size_t from, std::size_t to) {
      for (std::size_t w = from; w < to; ++w) {
        while (row >= rows) {
          ++block;
          kernel.reset();
          row = blocks[block].from;
        }
        const Block& b = blocks[block];
        if (!kernel)
          open();
        const std::size_t lanes = b.end - b.begin;
        const std::size_t c0 = order[b.begin];
        const double* source = in.row(0, row);
        if (source != nullptr && adjacent[block]) {
          // Adjacent columns of a row-major table: straight from the input to the output.
          kernel->step(source + c0, out + (row * columns + c0) * kWidth);
        } else {
          for (std::size_t l = 0; l < lanes; ++l) x[l] = in.at(0, row, order[b.begin + l]);
          kernel->step(x.data(), y.data());
          for (std::size_t l = 0; l < lanes; ++l) {
            const std::size_t c = order[b.begin + l];
            for (std::size_t k = 0; k < kWidth; ++k)
              out[(row * columns + c) * kWidth + k] = y[l * kWidth + k];
          }
        }
        ++row;
        if (row == rows && finals != nullptr) {
          // The block is done: its lanes' states back into states of the class.
          for (std::size_t l = 0; l < lanes; ++l) {
            State s = copy(start);
            kernel->store(l, kernel_state(s));
            if constexpr (requires { s.inner(); })
              *wide::fields_of(s).flags[0] = true;  // the column has started
            (*finals)[order[b.begin + l]].emplace(std::move(s));
          }
        }
      }
    });
  }

  static PyObject* snapshot(PyObject* self) noexcept {
    Object* target = object(self);
    if (!target->borrow_flag.try_shared())
      return refuse_claim(Claim::shared);
    try {
      SnapshotWriter out(Spec::tag);
      Spec::write(target->state, out);
      target->borrow_flag.release_shared();
      const std::string bytes = out.finish();
      return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    } catch (...) {
      target->borrow_flag.release_shared();
      return PyErr_NoMemory();
    }
  }

  // A new object of `type` holding the state read from `in`, allocated as the constructor
  // allocates it.
  static PyObject* restore(PyTypeObject* type, SnapshotReader& in) {
    State state = Spec::read(in);
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr)
      return nullptr;
    Object* created = object(self);
    new (&created->borrow_flag) BorrowFlag();
    new (&created->state) State(std::move(state));
    return self;
  }

  static PyObject* warmup(PyObject* self) noexcept {
    Object* target = object(self);
    if (!target->borrow_flag.try_shared())
      return refuse_claim(Claim::shared);
    const std::size_t n = Spec::warmup(target->state);
    target->borrow_flag.release_shared();
    return PyLong_FromSize_t(n);
  }
};

// ---------------------------------------------------------------------------------------------
// A panel's column of one class

template <class Spec>
class TypedColumn final : public PanelColumn {
 public:
  using State = typename Spec::State;
  using Ops = Operations<Spec>;
  using Result = typename Spec::Result;
  using Out = Output<Result>;

  TypedColumn(const ClassEntry* entry, State prototype)
      : PanelColumn(entry, Spec::warmup(prototype)), prototype_(std::move(prototype)) {}

  void grow(std::size_t count) override {
    const std::size_t before = states_.size();
    try {
      states_.reserve(count);
      seen_.reserve(count);
      while (states_.size() < count) {
        states_.push_back(Ops::copy(prototype_));
        seen_.push_back(0);
      }
    } catch (...) {
      shrink(before);
      throw;
    }
  }

  void shrink(std::size_t count) noexcept override {
    while (states_.size() > count) states_.pop_back();
    seen_.resize(count < seen_.size() ? count : seen_.size());
  }

  void run(const std::int64_t* codes, std::size_t begin, std::size_t end, std::size_t total,
           const double* const* inputs, void* out, bool mask, bool scratch) noexcept override {
    run_rows(codes, begin, end, total, inputs, static_cast<typename Out::Item*>(out), mask,
             scratch ? scratch_ : states_, scratch ? scratch_seen_ : seen_,
             std::make_index_sequence<Spec::arity>{});
  }

  void run_grouped(const Segment* segments, std::size_t count, std::size_t from, std::size_t to,
                   std::size_t total, const double* const* inputs, const std::size_t* rows,
                   const std::uint32_t* at, void* out, void* buffer, bool mask) noexcept override {
    constexpr std::size_t kWidth = Ops::kWidth;
    auto* results = static_cast<typename Out::Item*>(buffer);
    for (std::size_t g = 0; g < count && segments[g].begin < to; ++g) {
      const std::size_t begin = segments[g].begin > from ? segments[g].begin : from;
      const std::size_t end = segments[g].end < to ? segments[g].end : to;
      const std::size_t code = segments[g].code, n = end - begin, offset = begin - from;
      std::array<const double*, Spec::arity> in;
      for (std::size_t k = 0; k < Spec::arity; ++k) in[k] = inputs[k] + offset;
      {
        // On the stack, as feed runs it, so that its running fields stay in registers.
        State local(std::move(scratch_[code]));
        Ops::steps(local, in, results + kWidth * offset, n,
                   std::make_index_sequence<Spec::arity>{});
        replace(scratch_[code], std::move(local));
      }
      // The symbol's first results read masked until it has warmed up.
      const std::uint64_t before = scratch_seen_[code];
      scratch_seen_[code] = before + n;
      if (mask && warmup_ > before + 1) {
        const std::uint64_t hidden = warmup_ - 1 - before < n ? warmup_ - 1 - before : n;
        for (std::size_t i = 0; i < hidden; ++i) Out::store(results, offset + i, masked<Result>());
      }
    }
    auto* o = static_cast<typename Out::Item*>(out);
    for (std::size_t i = 0; i < to - from; ++i) {
      const typename Out::Item* source = results + kWidth * at[i];
      for (std::size_t k = 0; k < kWidth; ++k) o[k * total + rows[i]] = source[k];
    }
  }

  void copy_all() override {
    scratch_.clear();
    scratch_.reserve(states_.size());
    for (State& state : states_) scratch_.push_back(Ops::copy(state));
    scratch_seen_ = seen_;
  }
  void commit() noexcept override {
    states_.swap(scratch_);
    seen_.swap(scratch_seen_);
    drop();
  }
  void drop() noexcept override {
    scratch_.clear();
    scratch_seen_.clear();
  }

  PyObject* step(std::size_t code, const double* x, bool mask) noexcept override {
    const Result result =
        one(states_[code], seen_[code], x, mask, std::make_index_sequence<Spec::arity>{});
    return to_python_result(result);
  }

  void reset(std::size_t code) noexcept override {
    states_[code].reset();
    seen_[code] = 0;
  }

  std::string dump(std::size_t code) override {
    SnapshotWriter out(Spec::tag);
    Spec::write(states_[code], out);
    return out.finish();
  }

  HeldState read(const unsigned char* data, std::size_t size) override {
    unsigned char tag = 0;
    SnapshotReader in = SnapshotReader::open(data, size, &tag);
    if (tag != Spec::tag)
      SnapshotReader::fail("it holds another class than the panel's " + std::string(Spec::name));
    return HeldState(new State(Spec::read(in)),
                     [](void* state) { delete static_cast<State*>(state); });
  }
  void put(std::size_t code, const HeldState& state) noexcept override {
    replace(states_[code], std::move(*static_cast<State*>(state.get())));
  }

  PyObject* object(std::size_t code) noexcept override {
    try {
      SnapshotWriter out;
      Spec::write(states_[code], out);
      const std::string bytes = out.take();
      SnapshotReader in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      return Ops::restore(entry_->type, in);
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    } catch (...) {
      PyErr_SetString(PyExc_SystemError, "the state could not be copied");
      return nullptr;
    }
  }

  std::size_t work() const noexcept override { return Spec::work(prototype_); }

 private:
  template <std::size_t... I>
  Result one(State& state, std::uint64_t& seen, const double* x, bool mask,
             std::index_sequence<I...>) noexcept {
    const Result result = Spec::step(state, x[I]...);
    const std::uint64_t count = ++seen;
    return mask && count < warmup_ ? masked<Result>() : result;
  }

  template <std::size_t... I>
  void run_rows(const std::int64_t* codes, std::size_t begin, std::size_t end, std::size_t total,
                const double* const* inputs, typename Out::Item* out, bool mask,
                std::vector<State>& states, std::vector<std::uint64_t>& seen,
                std::index_sequence<I...>) noexcept {
    const std::array<const double*, Spec::arity> in{inputs[I]...};
    for (std::size_t r = begin; r < end; ++r) {
      const auto s = static_cast<std::size_t>(codes[r]);
      const Result result = Spec::step(states[s], in[I][r]...);
      const std::uint64_t count = ++seen[s];
      put(out, total, r, mask && count < warmup_ ? masked<Result>() : result);
    }
  }

  // A result in a panel's output: result k of row r at k * total + r.
  static void put(typename Out::Item* out, std::size_t total, std::size_t r,
                  const Result& value) noexcept {
    if constexpr (Ops::kWidth == 1) {
      Out::store(out, r, value);
    } else {
      for (std::size_t k = 0; k < Ops::kWidth; ++k) out[k * total + r] = value[k];
    }
  }

  State prototype_;
  std::vector<State> states_;
  std::vector<State> scratch_;
  std::vector<std::uint64_t> scratch_seen_;
};

template <class Spec>
PanelColumn* make_typed_column(PyObject* self) noexcept {
  using Ops = Operations<Spec>;
  auto* target = Ops::object(self);
  if (!target->borrow_flag.try_shared()) {
    refuse_claim(Claim::shared);
    return nullptr;
  }
  try {
    typename Spec::State prototype = Ops::copy(target->state);
    target->borrow_flag.release_shared();
    return new TypedColumn<Spec>(class_with_tag(Spec::tag), std::move(prototype));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "the state could not be copied");
  }
  target->borrow_flag.release_shared();
  return nullptr;
}

template <class Spec>
ClassEntry entry() {
  using Ops = Operations<Spec>;
  return {Spec::module,
          Spec::name,
          Spec::tag,
          static_cast<Py_ssize_t>(sizeof(Instance<typename Spec::State>)),
          Spec::arity,
          Spec::inputs.data(),
          Spec::outputs.size(),
          Spec::outputs.data(),
          Spec::signals,
          Spec::bars,
          &Ops::feed,
          &Ops::peek,
          &Ops::wide,
          &Ops::snapshot,
          &Ops::restore,
          &Ops::warmup,
          &make_typed_column<Spec>,
          nullptr};
}

template <class... S>
constexpr std::size_t count_of(SpecList<S...>) {
  return sizeof...(S);
}

constexpr std::size_t kClasses = count_of(AllSpecs{});

// This part's share of the classes: [first, last) in the table's order.
constexpr std::size_t kFirst = kClasses * QUERNEL_REGISTRY_PART / QUERNEL_REGISTRY_COUNT;
constexpr std::size_t kLast = kClasses * (QUERNEL_REGISTRY_PART + 1) / QUERNEL_REGISTRY_COUNT;

template <class... S, std::size_t... I>
void fill_share(ClassEntry* table, SpecList<S...>, std::index_sequence<I...>) {
  (
      [table] {
        if constexpr (I >= kFirst && I < kLast)
          table[I] = entry<S>();
      }(),
      ...);
}

}  // namespace

// Each part's function fills the entries of its share of the classes.
#define QUERNEL_PART_NAME2(part) fill_registry_part_##part
#define QUERNEL_PART_NAME(part) QUERNEL_PART_NAME2(part)
void fill_registry_part_0(ClassEntry* table);
void fill_registry_part_1(ClassEntry* table);
void fill_registry_part_2(ClassEntry* table);
void fill_registry_part_3(ClassEntry* table);

void QUERNEL_PART_NAME(QUERNEL_REGISTRY_PART)(ClassEntry* table) {
  fill_share(table, AllSpecs{}, std::make_index_sequence<kClasses>{});
}

#if QUERNEL_REGISTRY_PART == 0
namespace {

std::array<ClassEntry, kClasses> filled_table() {
  std::array<ClassEntry, kClasses> table{};
  for (void (*fill)(ClassEntry*) :
       {fill_registry_part_0, fill_registry_part_1, fill_registry_part_2, fill_registry_part_3})
    fill(table.data());
  return table;
}

std::array<ClassEntry, kClasses> table = filled_table();

}  // namespace

ClassEntry* registry_begin() noexcept {
  return table.data();
}
ClassEntry* registry_end() noexcept {
  return table.data() + table.size();
}

const ClassEntry* class_of(PyObject* object, const char* function) noexcept {
  PyTypeObject* type = Py_TYPE(object);
  for (const ClassEntry& c : table) {
    if (c.type == type)
      return &c;
  }
  PyErr_Format(PyExc_TypeError, "%s() takes an indicator or a strategy of quernel, not '%s'",
               function, type_name(object).c_str());
  return nullptr;
}

std::unique_ptr<PanelColumn> make_column(PyObject* prototype) noexcept {
  const ClassEntry* c = class_of(prototype, "Panel");
  return std::unique_ptr<PanelColumn>(c != nullptr ? c->column(prototype) : nullptr);
}

const ClassEntry* class_with_tag(unsigned char tag) noexcept {
  for (const ClassEntry& c : table) {
    if (c.tag == tag)
      return &c;
  }
  return nullptr;
}

#endif

}  // namespace quernel
