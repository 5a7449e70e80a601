// quernel._native.PanelTable: the state table behind quernel.Panel (see native/panel.hpp).
// The Python class keeps the symbols and the names; this table keeps, for every indicator,
// one state per symbol code, and runs batches of rows over them.
//
//   PanelTable(prototypes)                   a column per prototype object (copied)
//   symbols()                                how many symbols there are
//   feed(codes, count, inputs, wiring, mask) runs rows: codes (int64, one per row, each below
//                                            count; the symbols from symbols() up to count are
//                                            added first), inputs (a tuple of float64
//                                            columns), wiring (per indicator, the tuple of
//                                            input columns it reads, in next's order); returns
//                                            one result buffer per indicator: doubles (or
//                                            uint8 signal codes), its results one after the
//                                            other, each a column of every row
//   step(code, count, values, wiring, mask)  one row: a tuple of results
//   reset(code=None), get(code, i), dump(code), load(code, snapshots, seen), seen(code)
//
// A batch changes nothing unless it completes: bad codes or inputs are refused first, and a
// long batch (run without the interpreter's lock, interruptible) works on copies that replace
// the states only at its end; the symbols it added are dropped again if it fails.
//
// A short batch runs in row order. A long one (about a millisecond of work or more) runs in
// blocks of rows (a few milliseconds of work each), each grouped by symbol: a stable counting
// sort of the block's rows by symbol, its inputs gathered once into that order, every
// indicator run over each symbol's rows in the block as one run with the symbol's state held
// locally (the loop of quernel.feed), and the results put back at their rows. Results are bit
// for bit those of row order: the symbols are independent and each one's rows keep their
// order. The block's inputs and outputs stay in cache while it runs. Memory beyond the
// outputs: per symbol one std::size_t, and per block (up to its rows) one std::size_t and one
// std::uint32_t a row, its inputs, and one indicator's results. Measured against row order
// (in one build, on 2 cores): the benchmark's 2000 symbols of 2500 rows, five indicators,
// 5% faster; 40 symbols through RelativeStrengthIndex(3000) 2.6x faster (its update of many
// rows at once); 20000 symbols of large states 1.2x faster (they do not stay in cache); and
// 50000 symbols of 40 rows, a few rows a block each, 10% slower.
#include "native/panel.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame.hpp"
#include "native/batch.hpp"
#include "native/inputs.hpp"
#include "native/registry.hpp"

namespace quernel {
namespace {

struct Table {
  std::vector<std::unique_ptr<PanelColumn>> columns;
  std::size_t symbols = 0;
};

using TableObject = Instance<Table>;

TableObject* table_of(PyObject* self) noexcept {
  return reinterpret_cast<TableObject*>(self);
}

// A claim on the table for one call, released at its end.
class Claimed {
 public:
  Claimed(TableObject* object, Claim kind) noexcept
      : object_(object), kind_(kind), held_(claim(object, kind)) {
    if (!held_)
      refuse_claim(kind);
  }
  ~Claimed() {
    if (held_)
      release(object_, kind_);
  }
  explicit operator bool() const noexcept { return held_; }

 private:
  TableObject* object_;
  Claim kind_;
  bool held_;
};

// ---------------------------------------------------------------------------------------------
// Arguments

bool to_size(PyObject* object, const char* name, std::size_t* out) noexcept {
  const Py_ssize_t value = PyNumber_AsSsize_t(object, PyExc_OverflowError);
  if (value == -1 && PyErr_Occurred())
    return false;
  if (value < 0) {
    PyErr_Format(PyExc_ValueError, "%s must not be negative", name);
    return false;
  }
  *out = static_cast<std::size_t>(value);
  return true;
}

// The symbol codes of a batch: a C-contiguous buffer of int64.
class Codes {
 public:
  ~Codes() {
    if (held_ && !lock_released())
      PyBuffer_Release(&view_);
  }
  bool load(PyObject* source, std::size_t count) noexcept {
    if (PyObject_GetBuffer(source, &view_, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0)
      return false;
    held_ = true;
    const char* f = view_.format != nullptr ? view_.format : "B";
    if (*f == '@' || *f == '=' || *f == '<')
      ++f;
    if (view_.ndim != 1 || view_.itemsize != 8 ||
        (std::strcmp(f, "q") != 0 && std::strcmp(f, "l") != 0)) {
      PyErr_SetString(PyExc_TypeError, "symbol codes must be a one-dimensional int64 buffer");
      return false;
    }
    data_ = static_cast<const std::int64_t*>(view_.buf);
    size_ = static_cast<std::size_t>(view_.shape[0]);
    for (std::size_t r = 0; r < size_; ++r) {
      if (data_[r] < 0 || static_cast<std::uint64_t>(data_[r]) >= count) {
        PyErr_Format(PyExc_ValueError, "symbol code %lld at row %zu is not below %zu",
                     static_cast<long long>(data_[r]), r, count);
        return false;
      }
    }
    return true;
  }
  const std::int64_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
  const std::int64_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Per indicator, the indices of the input columns it reads, checked against its arity.
bool read_wiring(const Table& table, PyObject* wiring, std::size_t inputs,
                 std::vector<std::vector<std::size_t>>& out) noexcept {
  if (!PyTuple_Check(wiring) ||
      static_cast<std::size_t>(PyTuple_GET_SIZE(wiring)) != table.columns.size()) {
    PyErr_SetString(PyExc_TypeError, "wiring must be a tuple with one entry per indicator");
    return false;
  }
  try {
    out.assign(table.columns.size(), {});
    for (std::size_t j = 0; j < table.columns.size(); ++j) {
      PyObject* row = PyTuple_GET_ITEM(wiring, static_cast<Py_ssize_t>(j));
      const std::size_t arity = table.columns[j]->entry().arity;
      if (!PyTuple_Check(row) || static_cast<std::size_t>(PyTuple_GET_SIZE(row)) != arity) {
        PyErr_Format(PyExc_TypeError, "indicator %zu reads %zu inputs", j, arity);
        return false;
      }
      for (std::size_t k = 0; k < arity; ++k) {
        std::size_t index;
        if (!to_size(PyTuple_GET_ITEM(row, static_cast<Py_ssize_t>(k)), "an input index", &index))
          return false;
        if (index >= inputs) {
          PyErr_Format(PyExc_ValueError, "input index %zu is not below %zu", index, inputs);
          return false;
        }
        out[j].push_back(index);
      }
    }
  } catch (...) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

// Adds the symbols up to `count`; on failure none is added.
bool grow(Table& table, std::size_t count) noexcept {
  if (count <= table.symbols)
    return true;
  std::size_t done = 0;
  try {
    for (; done < table.columns.size(); ++done) table.columns[done]->grow(count);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "a new symbol's states could not be made");
  }
  if (done < table.columns.size()) {
    for (std::size_t j = 0; j < done; ++j) table.columns[j]->shrink(table.symbols);
    return false;
  }
  table.symbols = count;
  return true;
}

void shrink(Table& table, std::size_t count) noexcept {
  for (auto& column : table.columns) column->shrink(count);
  table.symbols = count;
}

// ---------------------------------------------------------------------------------------------
// A long batch grouped by symbol

// Basic operations of one block of a long batch, at most: a few milliseconds. Long blocks
// give each symbol a long run in each (its state loaded and stored once a block).
constexpr std::size_t kBlockWork = std::size_t{1} << 22;
static_assert(kBlockWork <= std::uint32_t(-1), "positions within a block are 32-bit");

// A long batch in blocks of rows, each grouped by symbol: the block's rows sorted by symbol
// (stable, the symbols in order of their first row in the block), its inputs gathered once
// into that order, every indicator run over each symbol's rows in the block as one run, and
// the results put back at their rows. A block's inputs and outputs stay in cache throughout.
class Grouping {
 public:
  // Allocates (may throw std::bad_alloc): done before the batch changes anything.
  void prepare(const Table& table, const std::vector<std::vector<std::size_t>>& wiring,
               std::size_t rows, std::size_t symbols, std::size_t inputs, std::size_t work) {
    rows_ = rows;
    block_ = kBlockWork / (work == 0 ? 1 : work);
    if (block_ == 0)
      block_ = 1;
    if (block_ > rows)
      block_ = rows;
    count_.assign(symbols, 0);
    rows_of_.resize(block_);
    at_.resize(block_);
    touched_.reserve(block_ < symbols ? block_ : symbols);
    segments_.reserve(block_ < symbols ? block_ : symbols);
    gathered_.resize(inputs * block_);
    std::size_t width = 1;
    for (const auto& column : table.columns) {
      if (column->entry().width > width)
        width = column->entry().width;
    }
    results_.resize(width * block_);
    wired_.assign(table.columns.size(), {});
    for (std::size_t j = 0; j < table.columns.size(); ++j) {
      for (std::size_t index : wiring[j]) wired_[j].push_back(gathered_.data() + index * block_);
    }
  }

  // Runs the batch on the columns' scratch copies (without the interpreter's lock); `pause`
  // lets signal handlers run now and then. False if one raised.
  template <class Pause>
  bool run(Table& table, const std::int64_t* codes, const std::vector<Doubles>& inputs,
           const std::vector<void*>& out, bool mask, Pause&& pause) {
    for (std::size_t first = 0; first < rows_;) {
      const std::size_t n = rows_ - first > block_ ? block_ : rows_ - first;
      const std::int64_t* code = codes + first;
      touched_.clear();
      for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::size_t>(code[i]);
        if (count_[c]++ == 0)
          touched_.push_back(c);
      }
      segments_.clear();
      std::size_t position = 0;
      for (std::size_t c : touched_) {
        segments_.push_back({c, position, position + count_[c]});
        position += count_[c];
        count_[c] = segments_.back().begin;  // now where its next row goes
      }
      for (std::size_t i = 0; i < n; ++i) {
        at_[i] = static_cast<std::uint32_t>(count_[static_cast<std::size_t>(code[i])]++);
        rows_of_[i] = first + i;
      }
      for (std::size_t c : touched_) count_[c] = 0;
      for (std::size_t k = 0; k < inputs.size(); ++k) {
        const double* source = inputs[k].data() + first;
        double* target = gathered_.data() + k * block_;
        for (std::size_t i = 0; i < n; ++i) target[at_[i]] = source[i];
      }
      for (std::size_t j = 0; j < table.columns.size(); ++j) {
        table.columns[j]->run_grouped(segments_.data(), segments_.size(), 0, n, rows_,
                                      wired_[j].data(), rows_of_.data(), at_.data(), out[j],
                                      results_.data(), mask);
      }
      first += n;
      if (first < rows_ && !pause())
        return false;
    }
    return true;
  }

 private:
  std::size_t rows_ = 0, block_ = 1;
  std::vector<std::size_t> count_;  // per symbol: its rows in the block, then its next position
  std::vector<std::size_t> rows_of_;
  std::vector<std::uint32_t> at_;  // per row of the block, its position in grouped order
  std::vector<std::size_t> touched_;
  std::vector<Segment> segments_;
  std::vector<double> gathered_;                   // per input, a block's values
  std::vector<double> results_;                    // a block of the widest indicator's results
  std::vector<std::vector<const double*>> wired_;  // per indicator, its inputs in gathered_
};

// ---------------------------------------------------------------------------------------------
// Methods

PyObject* new_table(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* prototypes;
  static const char* names[] = {"prototypes", nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!:PanelTable", const_cast<char**>(names),
                                   &PyTuple_Type, &prototypes)) {
    return nullptr;
  }
  Table table;
  try {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(prototypes); ++i) {
      std::unique_ptr<PanelColumn> column = make_column(PyTuple_GET_ITEM(prototypes, i));
      if (column == nullptr)
        return nullptr;
      table.columns.push_back(std::move(column));
    }
  } catch (...) {
    return PyErr_NoMemory();
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr)
    return nullptr;
  TableObject* object = table_of(self);
  new (&object->borrow_flag) BorrowFlag();
  new (&object->state) Table(std::move(table));
  return self;
}

void dealloc_table(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  TableObject* object = table_of(self);
  std::destroy_at(&object->state);
  std::destroy_at(&object->borrow_flag);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* symbols(PyObject* self, PyObject*) noexcept {
  return PyLong_FromSize_t(table_of(self)->state.symbols);
}

// Not noexcept: a long batch may be unwound by the interpreter at exit (native/batch.hpp).
PyObject* feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 5) {
    PyErr_SetString(PyExc_TypeError, "feed(codes, count, inputs, wiring, mask)");
    return nullptr;
  }
  TableObject* object = table_of(self);
  Claimed claimed(object, Claim::exclusive);
  if (!claimed)
    return nullptr;
  Table& table = object->state;
  std::size_t count;
  if (!to_size(args[1], "count", &count))
    return nullptr;
  if (count < table.symbols) {
    PyErr_SetString(PyExc_ValueError, "a panel never loses symbols");
    return nullptr;
  }
  Codes codes;
  if (!codes.load(args[0], count))
    return nullptr;
  if (!PyTuple_Check(args[2])) {
    PyErr_SetString(PyExc_TypeError, "inputs must be a tuple of columns");
    return nullptr;
  }
  const auto input_count = static_cast<std::size_t>(PyTuple_GET_SIZE(args[2]));
  std::vector<std::vector<std::size_t>> wiring;
  if (!read_wiring(table, args[3], input_count, wiring))
    return nullptr;
  const int mask = PyObject_IsTrue(args[4]);
  if (mask < 0)
    return nullptr;
  const std::size_t rows = codes.size();
  try {
    std::vector<Doubles> inputs(input_count);
    for (std::size_t k = 0; k < input_count; ++k) {
      if (!inputs[k].load(PyTuple_GET_ITEM(args[2], static_cast<Py_ssize_t>(k)), "input", nullptr))
        return nullptr;
      if (inputs[k].size() != rows) {
        PyErr_Format(PyExc_ValueError, "input column %zu has %zu rows, not %zu", k,
                     inputs[k].size(), rows);
        return nullptr;
      }
    }
    // The outputs, before any state changes.
    PyObject* outputs = PyTuple_New(static_cast<Py_ssize_t>(table.columns.size()));
    if (outputs == nullptr)
      return nullptr;
    std::vector<void*> out(table.columns.size());
    std::vector<std::vector<const double*>> in(table.columns.size());
    std::size_t work = 0;
    for (std::size_t j = 0; j < table.columns.size(); ++j) {
      const ClassEntry& e = table.columns[j]->entry();
      // Several results: one after the other, each a column of every row (where there are rows).
      PyObject* buffer = e.signals ? new_result_buffer(rows, 1, 1, "B", &out[j])
                         : e.width > 1 && rows > 0
                             ? new_result_buffer(e.width, rows, 8, "d", &out[j])
                             : new_result_buffer(rows, e.width, 8, "d", &out[j]);
      if (buffer == nullptr) {
        Py_DECREF(outputs);
        return nullptr;
      }
      PyTuple_SET_ITEM(outputs, static_cast<Py_ssize_t>(j), buffer);
      for (std::size_t index : wiring[j]) in[j].push_back(inputs[index].data());
      work += table.columns[j]->work();
    }
    const std::size_t before = table.symbols;
    if (!grow(table, count)) {
      Py_DECREF(outputs);
      return nullptr;
    }
    const bool long_batch = rows > 0 && work > 0 && rows >= kLongBatchWork / work;
    if (!long_batch) {
      for (std::size_t j = 0; j < table.columns.size(); ++j)
        table.columns[j]->run(codes.data(), 0, rows, rows, in[j].data(), out[j], mask, false);
      return outputs;
    }
    // A long batch runs in blocks, each grouped by symbol (see the top of this file).
    Grouping grouping;
    grouping.prepare(table, wiring, rows, count, input_count, work);
    for (auto& column : table.columns) column->copy_all();
    bool completed = true;
    {
      ReleasedLock lock;
      auto last = std::chrono::steady_clock::now();
      // Lets signal handlers run about every kSignalInterval; false if one raised.
      auto pause = [&lock, &last]() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < kSignalInterval)
          return true;
        const bool go_on = lock.check_signals();
        last = std::chrono::steady_clock::now();
        return go_on;
      };
      completed = grouping.run(table, codes.data(), inputs, out, mask, pause);
      if (completed)
        lock.reacquire();
    }
    if (!completed) {
      for (auto& column : table.columns) column->drop();
      shrink(table, before);
      Py_DECREF(outputs);
      return nullptr;
    }
    for (auto& column : table.columns) column->commit();
    return outputs;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* step(PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept {
  if (nargs != 5) {
    PyErr_SetString(PyExc_TypeError, "step(code, count, values, wiring, mask)");
    return nullptr;
  }
  TableObject* object = table_of(self);
  Claimed claimed(object, Claim::exclusive);
  if (!claimed)
    return nullptr;
  Table& table = object->state;
  std::size_t code, count;
  if (!to_size(args[0], "code", &code) || !to_size(args[1], "count", &count))
    return nullptr;
  if (count < table.symbols || code >= count) {
    PyErr_SetString(PyExc_ValueError, "the symbol code is not below the count of symbols");
    return nullptr;
  }
  if (!PyTuple_Check(args[2])) {
    PyErr_SetString(PyExc_TypeError, "values must be a tuple of floats");
    return nullptr;
  }
  const auto input_count = static_cast<std::size_t>(PyTuple_GET_SIZE(args[2]));
  std::vector<std::vector<std::size_t>> wiring;
  if (!read_wiring(table, args[3], input_count, wiring))
    return nullptr;
  const int mask = PyObject_IsTrue(args[4]);
  if (mask < 0)
    return nullptr;
  try {
    std::vector<double> values(input_count);
    for (std::size_t k = 0; k < input_count; ++k) {
      if (!to_double(PyTuple_GET_ITEM(args[2], static_cast<Py_ssize_t>(k)), "input", &values[k]))
        return nullptr;
    }
    PyObject* results = PyTuple_New(static_cast<Py_ssize_t>(table.columns.size()));
    if (results == nullptr)
      return nullptr;
    if (!grow(table, count)) {
      Py_DECREF(results);
      return nullptr;
    }
    std::vector<double> x;
    for (std::size_t j = 0; j < table.columns.size(); ++j) {
      x.clear();
      for (std::size_t index : wiring[j]) x.push_back(values[index]);
      PyObject* result = table.columns[j]->step(code, x.data(), mask);
      if (result == nullptr) {
        Py_DECREF(results);
        return result_failed();
      }
      PyTuple_SET_ITEM(results, static_cast<Py_ssize_t>(j), result);
    }
    return results;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept {
  TableObject* object = table_of(self);
  Claimed claimed(object, Claim::exclusive);
  if (!claimed)
    return nullptr;
  Table& table = object->state;
  if (nargs == 0 || args[0] == Py_None) {
    for (auto& column : table.columns) {
      for (std::size_t code = 0; code < table.symbols; ++code) column->reset(code);
    }
    Py_RETURN_NONE;
  }
  std::size_t code;
  if (!to_size(args[0], "code", &code))
    return nullptr;
  if (code >= table.symbols) {
    PyErr_SetString(PyExc_IndexError, "no symbol with that code");
    return nullptr;
  }
  for (auto& column : table.columns) column->reset(code);
  Py_RETURN_NONE;
}

// The indicator and symbol of get/dump/load, checked.
bool address(const Table& table, PyObject* code_object, std::size_t* code) noexcept {
  if (!to_size(code_object, "code", code))
    return false;
  if (*code >= table.symbols) {
    PyErr_SetString(PyExc_IndexError, "no symbol with that code");
    return false;
  }
  return true;
}

PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept {
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "get(code, indicator)");
    return nullptr;
  }
  TableObject* object = table_of(self);
  Claimed claimed(object, Claim::shared);
  if (!claimed)
    return nullptr;
  const Table& table = object->state;
  std::size_t code, j;
  if (!address(table, args[0], &code) || !to_size(args[1], "indicator", &j))
    return nullptr;
  if (j >= table.columns.size()) {
    PyErr_SetString(PyExc_IndexError, "no indicator with that number");
    return nullptr;
  }
  return table.columns[j]->object(code);
}

// dump(code): (snapshot bytes per indicator, warm-up counts per indicator)
PyObject* dump(PyObject* self, PyObject* code_object) noexcept {
  TableObject* object = table_of(self);
  Claimed claimed(object, Claim::shared);
  if (!claimed)
    return nullptr;
  const Table& table = object->state;
  std::size_t code;
  if (!address(table, code_object, &code))
    return nullptr;
  const auto n = static_cast<Py_ssize_t>(table.columns.size());
  PyObject* snapshots = PyTuple_New(n);
  PyObject* seen = PyTuple_New(n);
  if (snapshots == nullptr || seen == nullptr) {
    Py_XDECREF(snapshots);
    Py_XDECREF(seen);
    return nullptr;
  }
  try {
    for (Py_ssize_t j = 0; j < n; ++j) {
      const std::string bytes = table.columns[static_cast<std::size_t>(j)]->dump(code);
      PyObject* item =
          PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
      PyObject* count =
          PyLong_FromUnsignedLongLong(table.columns[static_cast<std::size_t>(j)]->seen(code));
      if (item == nullptr || count == nullptr) {
        Py_XDECREF(item);
        Py_XDECREF(count);
        Py_DECREF(snapshots);
        Py_DECREF(seen);
        return nullptr;
      }
      PyTuple_SET_ITEM(snapshots, j, item);
      PyTuple_SET_ITEM(seen, j, count);
    }
  } catch (...) {
    Py_DECREF(snapshots);
    Py_DECREF(seen);
    return PyErr_NoMemory();
  }
  return Py_BuildValue("(NN)", snapshots, seen);
}

// load(code, count, snapshots, seen): a symbol's states from snapshots (all checked before
// any is used); symbols up to count are added first (and dropped again on failure).
PyObject* load(PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept {
  if (nargs != 4) {
    PyErr_SetString(PyExc_TypeError, "load(code, count, snapshots, seen)");
    return nullptr;
  }
  TableObject* object = table_of(self);
  Claimed claimed(object, Claim::exclusive);
  if (!claimed)
    return nullptr;
  Table& table = object->state;
  std::size_t code, count;
  if (!to_size(args[0], "code", &code) || !to_size(args[1], "count", &count))
    return nullptr;
  if (count < table.symbols || code >= count) {
    PyErr_SetString(PyExc_ValueError, "the symbol code is not below the count of symbols");
    return nullptr;
  }
  PyObject* snapshots = args[2];
  PyObject* seen = args[3];
  const auto n = static_cast<Py_ssize_t>(table.columns.size());
  if (!PyTuple_Check(snapshots) || PyTuple_GET_SIZE(snapshots) != n || !PyTuple_Check(seen) ||
      PyTuple_GET_SIZE(seen) != n) {
    PyErr_Format(PyExc_ValueError, "a symbol of this panel has %zd states", n);
    return nullptr;
  }
  std::vector<unsigned long long> counts(static_cast<std::size_t>(n));
  for (Py_ssize_t j = 0; j < n; ++j) {
    counts[static_cast<std::size_t>(j)] = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(seen, j));
    if (PyErr_Occurred())
      return nullptr;
  }
  // Every snapshot is read and checked before any state is replaced.
  std::vector<HeldState> states;
  try {
    for (Py_ssize_t j = 0; j < n; ++j) {
      Py_buffer view;
      if (PyObject_GetBuffer(PyTuple_GET_ITEM(snapshots, j), &view, PyBUF_SIMPLE) < 0)
        return nullptr;
      try {
        states.push_back(table.columns[static_cast<std::size_t>(j)]->read(
            static_cast<const unsigned char*>(view.buf), static_cast<std::size_t>(view.len)));
      } catch (...) {
        PyBuffer_Release(&view);
        throw;
      }
      PyBuffer_Release(&view);
    }
  } catch (const SnapshotError& e) {
    PyErr_Format(PyExc_ValueError, "invalid quernel snapshot: %s", e.message.c_str());
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_ValueError, "invalid quernel snapshot: it could not be read");
    return nullptr;
  }
  if (!grow(table, count))
    return nullptr;
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    table.columns[j]->put(code, states[j]);
    table.columns[j]->set_seen(code, counts[j]);
  }
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"symbols", &symbols, METH_NOARGS, "symbols($self)\n--\n\nThe number of symbols."},
    {"feed", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&feed)), METH_FASTCALL,
     "feed($self, codes, count, inputs, wiring, mask, /)\n--\n\nRuns a batch of rows."},
    {"step", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&step)), METH_FASTCALL,
     "step($self, code, count, values, wiring, mask, /)\n--\n\nRuns one row."},
    {"reset", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&reset)), METH_FASTCALL,
     "reset($self, code=None, /)\n--\n\nResets one symbol's states, or every symbol's."},
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&get)), METH_FASTCALL,
     "get($self, code, indicator, /)\n--\n\nA standalone copy of one state."},
    {"dump", &dump, METH_O, "dump($self, code, /)\n--\n\nA symbol's snapshots and warm-up counts."},
    {"load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&load)), METH_FASTCALL,
     "load($self, code, count, snapshots, seen, /)\n--\n\nA symbol's states from snapshots."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* panel_table_type() noexcept {
  static PyTypeObject* type = nullptr;
  if (type != nullptr)
    return type;
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&new_table)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_table)},
      {Py_tp_methods, methods},
      {0, nullptr},
  };
  type = make_type_with_doc("quernel._native.PanelTable",
                            "PanelTable(prototypes)\n--\n\nThe state table of a quernel.Panel.",
                            static_cast<Py_ssize_t>(sizeof(TableObject)), slots);
  if (type != nullptr)
    freeze_type(type);
  return type;
}

}  // namespace quernel
