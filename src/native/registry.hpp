// The registry: every class with a state (_quernel's thirteen and the standard catalogue), as
// the companion module's functions find them. Each entry is made from the class's Spec
// (native/specs.hpp); its type object is fetched at import from the module that defines it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <string>

#include "native/snapshot.hpp"

namespace quernel {

class PanelColumn;

struct ClassEntry {
  const char* module;  // "_quernel" or "quernel._ta"
  const char* name;
  unsigned char tag;  // the snapshot's class byte
  Py_ssize_t instance_size;
  std::size_t arity;  // input series
  const char* const* inputs;
  std::size_t width;  // result columns
  const char* const* outputs;
  bool signals;  // results are Signal codes
  bool bars;     // fed Bar objects one at a time (or high, low, close series)
  // Not noexcept: a batch can be unwound by the interpreter at exit (native/batch.hpp).
  PyObject* (*feed)(PyObject* self, PyObject* const* series, Py_ssize_t count);
  PyObject* (*peek)(PyObject* self, PyObject* const* inputs, Py_ssize_t count) noexcept;
  // Not noexcept either: a long wide feed runs without the lock like a batch.
  PyObject* (*wide)(PyObject* self, PyObject* const* arrays, Py_ssize_t count, bool states);
  PyObject* (*snapshot)(PyObject* self) noexcept;
  PyObject* (*restore)(PyTypeObject* type, SnapshotReader& in);
  PyObject* (*warmup)(PyObject* self) noexcept;
  // A panel's column of this class, its prototype copied from `self` (null with the error set).
  PanelColumn* (*column)(PyObject* self) noexcept;
  PyTypeObject* type;  // filled at import
};

// The entries, _quernel's in its registration order, then the catalogue's.
ClassEntry* registry_begin() noexcept;
ClassEntry* registry_end() noexcept;

// The entry of an object's class, or null with TypeError naming what `function` takes.
const ClassEntry* class_of(PyObject* object, const char* function) noexcept;
// The entry with a snapshot tag, or null.
const ClassEntry* class_with_tag(unsigned char tag) noexcept;

// A new buffer for `rows` results of `columns` items each (format "d" or "B"): a memoryview
// over a bytearray of its own, which NumPy and pandas take without a copy. `data` is where the
// results go.
PyObject* new_result_buffer(std::size_t rows, std::size_t columns, std::size_t item_size,
                            const char* format, void** data) noexcept;

// A hint that a large buffer about to be written for the first time be backed by huge pages
// where the system offers them (Linux): far fewer page faults on writing it. Nothing else.
void advise_large(void* data, std::size_t size) noexcept;

// The name of an object's type as Python shows it.
std::string type_name(PyObject* object) noexcept;

}  // namespace quernel
