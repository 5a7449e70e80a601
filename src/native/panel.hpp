// The state table of a Panel: for each of the panel's indicators a column of states, one per
// symbol, each a copy of that indicator's prototype made the first time the symbol is seen.
// A batch of rows (symbol codes and input columns) updates each row's symbol, indicator by
// indicator, in row order, or (a long batch) in blocks of rows, each symbol's rows in a block
// as one run: either way exactly the calls of `next` on per-symbol objects, bit for bit.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quernel {

struct ClassEntry;

// A symbol's rows in a batch grouped by symbol: positions [begin, end) of the grouped order.
struct Segment {
  std::size_t code, begin, end;
};

// A state read from snapshot bytes and held apart until it is installed (its deleter knows its
// type). Not a shared_ptr: its reference count would make the module need a newer C library
// than the wheels promise (see CMakeLists.txt), and one owner is all it has.
using HeldState = std::unique_ptr<void, void (*)(void*)>;

// One indicator's states, one per symbol (type-erased over the registry's specs).
class PanelColumn {
 public:
  virtual ~PanelColumn() = default;

  const ClassEntry& entry() const noexcept { return *entry_; }
  std::size_t warmup() const noexcept { return warmup_; }
  std::size_t symbols() const noexcept { return seen_.size(); }
  // Inputs fed to a symbol's state since it was made or reset (for the warm-up mask).
  std::uint64_t seen(std::size_t code) const noexcept { return seen_[code]; }
  void set_seen(std::size_t code, std::uint64_t count) noexcept { seen_[code] = count; }

  // Copies of the prototype for the symbols from symbols() up to `count` (may throw
  // std::bad_alloc or a snapshot error: nothing added then).
  virtual void grow(std::size_t count) = 0;
  // Drops the symbols from `count` on (those a failed batch added).
  virtual void shrink(std::size_t count) noexcept = 0;

  // Runs the updates of rows [begin, end) in row order: row r updates symbol codes[r] with the
  // values of the input columns at r and writes its results to `out`, a batch of `total` rows:
  // result k of row r at k * total + r (doubles, or signal codes; each result a column of its
  // own). With `mask`, results before the symbol's warm-up count are NaN (HOLD for signals).
  // `scratch` runs on copies of the states, kept until commit() or drop().
  virtual void run(const std::int64_t* codes, std::size_t begin, std::size_t end, std::size_t total,
                   const double* const* inputs, void* out, bool mask, bool scratch) noexcept = 0;
  // Runs the positions [from, to) of a batch grouped by symbol, on the scratch copies: each
  // symbol's part as one run with its state held locally. `segments` (`count` of them, in
  // order) cover the positions from `from` on; inputs[k][i] is input k at position from + i.
  // The results go first to `buffer` (doubles, `width` per position), then to their rows in
  // `out` (as run() writes them): rows[i] is the i-th of these rows in row order, and
  // at[i] its position less `from`.
  virtual void run_grouped(const Segment* segments, std::size_t count, std::size_t from,
                           std::size_t to, std::size_t total, const double* const* inputs,
                           const std::size_t* rows, const std::uint32_t* at, void* out,
                           void* buffer, bool mask) noexcept = 0;
  // Makes the copies for a scratch run (every symbol's state).
  virtual void copy_all() = 0;
  virtual void commit() noexcept = 0;
  virtual void drop() noexcept = 0;

  // One row for one symbol: the Python result (a float, a tuple, a Signal), or null.
  virtual PyObject* step(std::size_t code, const double* inputs, bool mask) noexcept = 0;

  virtual void reset(std::size_t code) noexcept = 0;
  // A symbol's state as snapshot bytes (with its class tag), and back: read() checks the bytes
  // and holds the state apart (throws SnapshotError), put() installs it.
  virtual std::string dump(std::size_t code) = 0;
  virtual HeldState read(const unsigned char* data, std::size_t size) = 0;
  virtual void put(std::size_t code, const HeldState& state) noexcept = 0;
  // A standalone object holding a copy of the symbol's state.
  virtual PyObject* object(std::size_t code) noexcept = 0;

  // Basic operations one update costs, roughly (for the batch's length).
  virtual std::size_t work() const noexcept = 0;

 protected:
  PanelColumn(const ClassEntry* entry, std::size_t warmup) : entry_(entry), warmup_(warmup) {}
  const ClassEntry* entry_;
  std::size_t warmup_;
  std::vector<std::uint64_t> seen_;
};

// The column of the class of `prototype` (copied under a shared claim), or null with the
// error set.
std::unique_ptr<PanelColumn> make_column(PyObject* prototype) noexcept;

// The Panel's native table type, registered by the companion module.
PyTypeObject* panel_table_type() noexcept;

}  // namespace quernel
