// quernel._native: batch feeding, peeking, snapshots and the registry of classes, for the
// objects of `_quernel` and of the standard catalogue (`quernel._ta`).
//
// Neither module knows this one: at import it fetches their type objects and recognises an
// object by its exact type. It is compiled from the same headers with the same options, so an
// object is the same Instance<State> here as there: the same claim flag, taken exactly as
// `next` takes it, and the same state, updated by the very same code.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "bar.hpp"
#include "frame.hpp"
#include "native/inputs.hpp"
#include "native/panel.hpp"
#include "native/registry.hpp"
#include "native/snapshot.hpp"
#include "signal.hpp"

namespace quernel {
namespace {

// Filled once by initialise from `_quernel` and kept for the life of the process; claim_bar
// accepts an object only if its type is this one or a subtype of it, so the layout of
// Instance<BarPrices> is the one checked by fetch_type.
PyTypeObject* bar_type = nullptr;
// The `_quernel` Signal type; to_python allocates every signal result from it, so it must be
// fetched before any strategy result is built.
PyTypeObject* signal_type = nullptr;

// ---------------------------------------------------------------------------------------------
// Module functions

// Not noexcept: a long batch may be unwound by the interpreter at exit (native/batch.hpp).
PyObject* feed(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  // The object plus at least one input sequence: feed(obj) alone gives nargs 1 and this TypeError;
  // everything after args[0] is passed on as the inputs, nargs - 1 of them.
  if (nargs < 2) {
    PyErr_Format(PyExc_TypeError, "feed() takes an object and its inputs (%zd arguments given)",
                 nargs);
    return nullptr;
  }
  // class_of finds the registry entry by the object's exact type; the entry's own feed does the
  // conversion, the batch and the result buffer.
  const ClassEntry* c = class_of(args[0], "feed");
  return c != nullptr ? c->feed(args[0], args + 1, nargs - 1) : nullptr;
}

// Not noexcept: see feed.
PyObject* feed_wide(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // With the fast calling convention the keyword values follow the positional ones, so the value
  // of kwnames[k] is args[nargs + k].
  bool states = false;
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    // "states" is the only keyword accepted; its value is read for truth, so any object works, and
    // an exception from its __bool__ is passed on.
    if (PyUnicode_CompareWithASCIIString(name, "states") != 0) {
      PyErr_Format(PyExc_TypeError, "feed_wide() got an unexpected keyword argument '%U'", name);
      return nullptr;
    }
    const int truth = PyObject_IsTrue(args[nargs + k]);
    if (truth < 0)
      return nullptr;
    states = truth != 0;
  }
  // Keywords are checked before the count, so a wrong keyword is reported even when positional
  // arguments are also missing.
  if (nargs < 2) {
    PyErr_Format(PyExc_TypeError,
                 "feed_wide() takes an object and its 2-D inputs (%zd arguments given)", nargs);
    return nullptr;
  }
  const ClassEntry* c = class_of(args[0], "feed_wide");
  return c != nullptr ? c->wide(args[0], args + 1, nargs - 1, states) : nullptr;
}

// Like feed, but the entry's peek works on one input row and leaves the object's state as it was.
PyObject* peek(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
  if (nargs < 2) {
    PyErr_Format(PyExc_TypeError, "peek() takes an object and its inputs (%zd arguments given)",
                 nargs);
    return nullptr;
  }
  const ClassEntry* c = class_of(args[0], "peek");
  return c != nullptr ? c->peek(args[0], args + 1, nargs - 1) : nullptr;
}

PyObject* snapshot(PyObject*, PyObject* object) noexcept {
  const ClassEntry* c = class_of(object, "snapshot");
  return c != nullptr ? c->snapshot(object) : nullptr;
}

PyObject* warmup(PyObject*, PyObject* object) noexcept {
  const ClassEntry* c = class_of(object, "warmup");
  return c != nullptr ? c->warmup(object) : nullptr;
}

PyObject* invalid_snapshot(const std::string& why) noexcept {
  PyErr_Format(PyExc_ValueError, "invalid quernel snapshot: %s", why.c_str());
  return nullptr;
}

// PyBUF_SIMPLE accepts any bytes-like object; the view stays held until every read below has
// finished.
PyObject* restore(PyObject*, PyObject* data) noexcept {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0)
    return nullptr;
  PyObject* result = nullptr;
  try {
    // SnapshotReader::open reads the class number from the head of the data into `tag`, and
    // class_with_tag maps it back to the registry entry whose restore builds the new object.
    unsigned char tag = 0;
    SnapshotReader in = SnapshotReader::open(static_cast<const unsigned char*>(view.buf),
                                             static_cast<std::size_t>(view.len), &tag);
    const ClassEntry* found = class_with_tag(tag);
    if (found == nullptr) {
      invalid_snapshot("class number " + std::to_string(tag) + " is not a class with a state");
    } else {
      result = found->restore(found->type, in);
    }
  } catch (const SnapshotError& e) {
    invalid_snapshot(e.message);
  } catch (const InvalidArgument& e) {
    invalid_snapshot(e.message);
  } catch (const InternalFailure& e) {
    invalid_snapshot(e.message);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    invalid_snapshot("it could not be read");
  }
  // Released after the try so that the view is let go on success and on every error path alike.
  PyBuffer_Release(&view);
  return result;
}

// A tuple of str from C strings.
PyObject* names(const char* const* items, std::size_t count) noexcept {
  // If PyTuple_New fails the loop does not run and null is returned; if one string fails, clearing
  // the half-filled tuple also drops the strings already stored in it.
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(count));
  for (std::size_t i = 0; tuple != nullptr && i < count; ++i) {
    PyObject* text = PyUnicode_FromString(items[i]);
    if (text == nullptr) {
      Py_CLEAR(tuple);
      break;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), text);
  }
  return tuple;
}

// classes(): the registry, one tuple per class: (type, module, name, tag, inputs, outputs,
// signals, bars).
PyObject* classes(PyObject*, PyObject*) noexcept {
  // The count is the distance between the registry's two ends, so the tuple has exactly one slot
  // per entry.
  const Py_ssize_t count = registry_end() - registry_begin();
  PyObject* result = PyTuple_New(count);
  if (result == nullptr)
    return nullptr;
  Py_ssize_t i = 0;
  for (const ClassEntry* c = registry_begin(); c != registry_end(); ++c, ++i) {
    // Outputs are only built when inputs were; both are passed with N, so Py_BuildValue takes
    // their references, while the type and the two booleans are passed with O and gain one of
    // their own.
    PyObject* inputs = names(c->inputs, c->arity);
    PyObject* outputs = inputs != nullptr ? names(c->outputs, c->width) : nullptr;
    PyObject* row =
        outputs != nullptr
            ? Py_BuildValue("(OssiNNOO)", reinterpret_cast<PyObject*>(c->type), c->module, c->name,
                            static_cast<int>(c->tag), inputs, outputs,
                            c->signals ? Py_True : Py_False, c->bars ? Py_True : Py_False)
            : nullptr;
    // If only inputs was made, it is dropped here; the tuple built so far is dropped with every
    // row already stored in it.
    if (row == nullptr) {
      if (outputs == nullptr)
        Py_XDECREF(inputs);
      Py_DECREF(result);
      return nullptr;
    }
    // The new tuple's slots are empty, so SET_ITEM stores `row` and takes its reference.
    PyTuple_SET_ITEM(result, i, row);
  }
  return result;
}

// factorize(symbols, mapping, keys): the code of every symbol (an int64 buffer), from
// `mapping` (symbol -> code); a symbol not in it gets the next code, and is added to
// `mapping` and appended to `keys`. Symbols are strings or integers; a null (None, NaN) or
// any other value is refused naming its row (what was added before it stays added: the
// caller rolls `mapping` and `keys` back).
bool add_code(PyObject* item, std::size_t row, PyObject* mapping, PyObject* keys,
              long long* code) noexcept {
  // `key` holds a reference of its own on every path, so the same release follows either branch.
  PyObject* key = item;
  Py_INCREF(key);
  if (!PyUnicode_Check(key) && !PyLong_Check(key)) {
    // None and a float NaN (the only float that differs from itself) count as null; any other
    // float, such as 1.0, is refused below rather than passed to PyNumber_Index.
    if (key == Py_None ||
        (PyFloat_Check(key) && PyFloat_AS_DOUBLE(key) != PyFloat_AS_DOUBLE(key))) {
      Py_DECREF(key);
      PyErr_Format(PyExc_ValueError, "the symbol column is null at row %zu", row);
      return false;
    }
    // An object with __index__ is replaced by the int it gives, so that it is looked up and stored
    // as an int; the error names the item's type because `key` has already been released.
    PyObject* index = PyFloat_Check(key) ? nullptr : PyNumber_Index(key);
    Py_DECREF(key);
    if (index == nullptr) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "symbols are strings or integers, not '%s' (at row %zu)",
                   Py_TYPE(item)->tp_name, row);
      return false;
    }
    key = index;
  }
  // A borrowed result: null with no error set means the symbol is not in the mapping yet.
  PyObject* found = PyDict_GetItemWithError(mapping, key);
  if (found != nullptr) {
    Py_DECREF(key);
    *code = PyLong_AsLongLong(found);
    return !(*code == -1 && PyErr_Occurred());
  }
  if (PyErr_Occurred()) {
    Py_DECREF(key);
    return false;
  }
  // A new symbol's code is the length of `keys`: with three keys it gets 3 and becomes keys[3], so
  // the position in `keys` and the code in `mapping` agree.
  const Py_ssize_t next = PyList_GET_SIZE(keys);
  PyObject* number = PyLong_FromSsize_t(next);
  const bool ok = number != nullptr && PyDict_SetItem(mapping, key, number) == 0 &&
                  PyList_Append(keys, key) == 0;
  Py_XDECREF(number);
  Py_DECREF(key);
  *code = next;
  return ok;
}

PyObject* factorize(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
  // Only a real dict and a real list are accepted, since add_code writes them with the dict and
  // list calls.
  if (nargs != 3 || !PyDict_Check(args[1]) || !PyList_Check(args[2])) {
    PyErr_SetString(PyExc_TypeError, "factorize(symbols, mapping: dict, keys: list)");
    return nullptr;
  }
  PyObject* source = args[0];
  // A str is itself a sequence of characters; without this check one symbol would be split into
  // one-character symbols.
  if (PyUnicode_Check(source)) {
    PyErr_SetString(PyExc_TypeError, "the symbol column must be a sequence, not a str");
    return nullptr;
  }
  // A list or tuple is used as it is; any other iterable is copied into a list once, so rows are
  // counted up front and items are borrowed.
  PyObject* sequence = PySequence_Fast(source, "the symbol column must be a sequence");
  if (sequence == nullptr)
    return nullptr;
  const Py_ssize_t rows = PySequence_Fast_GET_SIZE(sequence);
  void* data = nullptr;
  // A result buffer of `rows` entries in format "q" (8-byte signed integers); `data` points at its
  // memory, written below.
  PyObject* codes = new_result_buffer(static_cast<std::size_t>(rows), 1, 8, "q", &data);
  if (codes == nullptr) {
    Py_DECREF(sequence);
    return nullptr;
  }
  auto* out = static_cast<long long*>(data);
  // The first refused row ends the call and the codes are dropped; symbols added before it stay in
  // `mapping` and `keys`.
  for (Py_ssize_t r = 0; r < rows; ++r) {
    PyObject* item = PySequence_Fast_GET_ITEM(sequence, r);
    if (!add_code(item, static_cast<std::size_t>(r), args[1], args[2], &out[r])) {
      Py_DECREF(codes);
      Py_DECREF(sequence);
      return nullptr;
    }
  }
  Py_DECREF(sequence);
  return codes;
}

// doubles(values, name): the values as a float64 buffer, converted like next's inputs (a
// float64 buffer of a known kind is viewed, not copied); errors name the column and the row.
PyObject* doubles(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
  // The name must be a str because it becomes the argument name in conversion errors; no series
  // name is given.
  if (nargs != 2 || !PyUnicode_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, "doubles(values, name: str)");
    return nullptr;
  }
  const char* name = PyUnicode_AsUTF8(args[1]);
  if (name == nullptr)
    return nullptr;
  Doubles values;
  if (!values.load(args[0], name, nullptr))
    return nullptr;
  void* data = nullptr;
  PyObject* out = new_result_buffer(values.size(), 1, 8, "d", &data);
  // An empty sequence copies nothing; the borrowed view or owned storage of `values` is released
  // when it goes out of scope, after the copy.
  if (out != nullptr && values.size() > 0)
    std::memcpy(data, values.data(), values.size() * sizeof(double));
  return out;
}

// The fast-call functions go through a cast to a generic function pointer; the METH flags tell the
// interpreter their real signature. Each docstring opens with the "name(...)\n--\n\n" text
// signature that inspect reads.
PyMethodDef functions[] = {
    {"feed", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&feed)), METH_FASTCALL,
     "feed($module, obj, /, *inputs)\n--\n\n"
     "Feed whole sequences to an indicator or strategy and return every result.\n\n"
     "The same as calling obj.next(...) for each row in order, bit for bit, and obj is left\n"
     "where those calls leave it. `inputs` is one sequence per input of next (a float64 buffer\n"
     "is read without a copy); TrueRange and AverageTrueRange also take one sequence of Bar.\n"
     "Returns a memoryview: float64 of shape (n,) or (n, k) for k results per input, or uint8\n"
     "signal codes for the strategies. A long batch runs without the interpreter's lock and\n"
     "can be interrupted (Ctrl-C): the object is then left as it was before the call."},
    {"feed_wide", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&feed_wide)),
     METH_FASTCALL | METH_KEYWORDS,
     "feed_wide($module, template, /, *arrays, states=False)\n--\n\n"
     "Feed many series at once: column j of every 2-D input (time x symbols) to its own copy\n"
     "of template, and return every result.\n\n"
     "Each column's results are bit for bit what a copy of template fed that column with\n"
     "next, row by row, would give; template itself is left unchanged. `arrays` is one 2-D\n"
     "float64 buffer per input of next (NumPy arrays in any memory order, memoryviews), all\n"
     "of one shape (rows, columns). Returns a memoryview of shape (rows, columns) of float64,\n"
     "(rows, columns, k) for k results per input, or uint8 signal codes for the strategies.\n"
     "With states=True, returns (results, objects): one new object per column, holding the\n"
     "state its column ended in, ready to stream on with next.\n"
     "The commonest classes run all columns side by side; a long feed runs without the\n"
     "interpreter's lock and can be interrupted (Ctrl-C)."},
    {"peek", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&peek)), METH_FASTCALL,
     "peek($module, obj, /, *inputs)\n--\n\n"
     "Return what obj.next(*inputs) would return, leaving obj unchanged."},
    {"snapshot", &snapshot, METH_O,
     "snapshot($module, obj, /)\n--\n\n"
     "The complete state of an indicator or strategy as bytes (see restore)."},
    {"restore", &restore, METH_O,
     "restore($module, data, /)\n--\n\n"
     "A new object from snapshot bytes; it continues exactly where the original was.\n\n"
     "Raises ValueError for bytes that are not a valid snapshot."},
    {"warmup", &warmup, METH_O,
     "warmup($module, obj, /)\n--\n\n"
     "The number of inputs after which obj's value no longer depends on its start."},
    {"factorize", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&factorize)),
     METH_FASTCALL,
     "factorize($module, symbols, mapping, keys, /)\n--\n\n"
     "The code of every symbol (int64), adding new symbols to mapping and keys."},
    {"doubles", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&doubles)),
     METH_FASTCALL,
     "doubles($module, values, name, /)\n--\n\n"
     "The values as a float64 buffer; errors name the column and the row."},
    {"classes", &classes, METH_NOARGS,
     "classes($module, /)\n--\n\n"
     "Every class with a state: (type, module, name, tag, inputs, outputs, signals, bars)."},
    {nullptr, nullptr, 0, nullptr},
};

// No per-module state and single-phase initialisation: the fetched types live in the globals
// above.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "quernel._native",
    "Batch feeding, peeking and snapshots for the objects of _quernel and quernel.ta.",
    0,
    functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The type `name` of `module` (a new reference), checked to be laid out as `size` says.
PyTypeObject* fetch_type(PyObject* module, const char* module_name, const char* name,
                         Py_ssize_t size) noexcept {
  // A new reference, kept by the caller for the life of the process.
  PyObject* type = PyObject_GetAttrString(module, name);
  if (type == nullptr)
    return nullptr;
  // A tp_basicsize that differs from sizeof(Instance<State>) means the other module was built with
  // another layout; reading its objects as this one's would be wrong, so the import is refused.
  if (!PyType_Check(type) || reinterpret_cast<PyTypeObject*>(type)->tp_basicsize != size) {
    PyErr_Format(PyExc_ImportError,
                 "quernel._native does not match the %s it found: its %s is laid out "
                 "differently (rebuild them from the same sources)",
                 module_name, name);
    Py_DECREF(type);
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

// Fills the registry's type objects from their modules (kept for the life of the process).
bool fetch_classes() noexcept {
  // Entries whose type is already set are skipped, so a second initialisation fetches nothing
  // again.
  const char* current = nullptr;
  PyObject* module = nullptr;
  bool ok = true;
  for (ClassEntry* c = registry_begin(); ok && c != registry_end(); ++c) {
    if (c->type != nullptr)
      continue;
    // The module is imported again only when its name differs from the previous entry's, so
    // consecutive entries of one module share one import.
    if (current == nullptr || std::string(current) != c->module) {
      Py_XDECREF(module);
      module = PyImport_ImportModule(c->module);
      current = c->module;
      if (module == nullptr)
        return false;
    }
    c->type = fetch_type(module, c->module, c->name, c->instance_size);
    ok = c->type != nullptr;
  }
  Py_XDECREF(module);
  return ok;
}

PyObject* initialise() noexcept {
  // Bar and Signal come first because batches and results of any class may need them; the module
  // is only created after every type is found.
  PyObject* core = PyImport_ImportModule("_quernel");
  if (core == nullptr)
    return nullptr;
  bool ok = true;
  if (bar_type == nullptr) {
    bar_type = fetch_type(core, "_quernel", "Bar", sizeof(Instance<BarPrices>));
    ok = bar_type != nullptr;
  }
  if (ok && signal_type == nullptr) {
    signal_type = fetch_type(core, "_quernel", "Signal", sizeof(Instance<SignalCode>));
    ok = signal_type != nullptr;
  }
  Py_DECREF(core);
  if (!ok || !fetch_classes())
    return nullptr;
  PyTypeObject* table = panel_table_type();
  if (table == nullptr)
    return nullptr;
  PyObject* module = PyModule_Create(&definition);
  if (module == nullptr)
    return nullptr;
  Py_INCREF(table);
  // PyModule_AddObject takes the added reference only on success, so on failure it is dropped
  // here.
  if (PyModule_AddObject(module, "PanelTable", reinterpret_cast<PyObject*>(table)) < 0) {
    Py_DECREF(table);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // namespace

// The frame's Bar argument and Signal result, for the types of `_quernel` fetched above.

Instance<BarPrices>* claim_bar(PyObject* object, const char* name) noexcept {
  // A subclass of Bar is accepted too; a wrong type raises the TypeError naming argument `name`.
  if (Py_TYPE(object) != bar_type && !PyType_IsSubtype(Py_TYPE(object), bar_type)) {
    wrong_type(object, "Bar", name);
    return nullptr;
  }
  auto* bar = reinterpret_cast<Instance<BarPrices>*>(object);
  // A shared claim, taken as `next` takes it; it fails while another claim that excludes it is
  // held, and every successful claim must be paired with release_bar.
  if (!bar->borrow_flag.try_shared()) {
    refuse_claim(Claim::shared);
    return nullptr;
  }
  return bar;
}

void release_bar(Instance<BarPrices>* bar) noexcept {
  bar->borrow_flag.release_shared();
}

PyObject* to_python(SignalCode code) noexcept {
  // tp_alloc gives raw memory; the flag is constructed in place before the object is handed out,
  // and the code is stored directly.
  PyObject* self = signal_type->tp_alloc(signal_type, 0);
  if (self == nullptr)
    return nullptr;
  auto* signal = reinterpret_cast<Instance<SignalCode>*>(self);
  new (&signal->borrow_flag) BorrowFlag();
  signal->state = code;
  return self;
}

}  // namespace quernel

PyMODINIT_FUNC PyInit__native(void) {
  // Refused in a subinterpreter, since the fetched types and the registry are kept in process-wide
  // globals.
  if (quernel::refuse_subinterpreter("quernel._native"))
    return nullptr;
  return quernel::initialise();
}
