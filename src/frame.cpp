// The cold half of the frame: binding errors, slow conversions, claim refusals, internal
// failures and type creation. The hot paths are inline in frame.hpp.
#include "frame.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quernel {

// ---------------------------------------------------------------------------------------------
// Interpreter compatibility

PyObject* take_error() noexcept {
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
  return PyErr_GetRaisedException();
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr)
    return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr)
    PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

void restore_error(PyObject* exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
  PyErr_SetRaisedException(exception);
#else
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception));
  Py_INCREF(type);
  PyErr_Restore(type, exception, PyException_GetTraceback(exception));
#endif
}

namespace {

// The qualified name of an object's type, as a new str.
PyObject* type_qualname(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX >= 0x030B0000 && !defined(PYPY_VERSION)
  return PyType_GetQualName(type);
#else
  return PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__");
#endif
}

void set_type_error(const std::string& message) noexcept {
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

std::string display_name(const Signature& sig) {
  return std::string(sig.class_name) + "." + sig.function + "()";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors

PyObject* refuse_claim(Claim wanted) noexcept {
  PyErr_SetString(PyExc_RuntimeError,
                  wanted == Claim::exclusive ? "Already borrowed" : "Already mutably borrowed");
  return nullptr;
}

PyObject* wrong_type(PyObject* object, const char* class_name, const char* argument) noexcept {
  PyObject* name = type_qualname(Py_TYPE(object));
  if (name == nullptr) {
    PyErr_Clear();
    name = PyUnicode_FromString("<failed to extract type name>");
    if (name == nullptr)
      return nullptr;
  }
  PyObject* message =
      argument == nullptr
          ? PyUnicode_FromFormat("'%U' object cannot be converted to '%s'", name, class_name)
          : PyUnicode_FromFormat("argument '%s': '%U' object cannot be converted to '%s'", argument,
                                 name, class_name);
  Py_DECREF(name);
  if (message != nullptr) {
    PyErr_SetObject(PyExc_TypeError, message);
    Py_DECREF(message);
  }
  return nullptr;
}

namespace {

PyObject* internal_panic_type = nullptr;  // created on first need, kept for good
bool reporting_internal_failure = false;

[[noreturn]] void abort_second_failure() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

// The path of a source file from the project's `src/` directory on.
const char* source_path(const char* file) noexcept {
  const char* found = nullptr;
  for (const char* p = std::strstr(file, "src/"); p != nullptr; p = std::strstr(p + 1, "src/")) {
    found = p;
  }
  return found != nullptr ? found : file;
}

}  // namespace

PyObject* raise_internal_failure(const char* message, const std::source_location& where) noexcept {
  if (reporting_internal_failure)
    abort_second_failure();
  reporting_internal_failure = true;
  std::fprintf(stderr, "quernel: internal failure at %s:%u: %s\n", source_path(where.file_name()),
               static_cast<unsigned>(where.line()), message);
  std::fflush(stderr);
  if (internal_panic_type == nullptr) {
    internal_panic_type = PyErr_NewExceptionWithDoc(
        "_quernel.InternalPanic",
        "An internal failure of the quernel module: a condition its own code cannot recover "
        "from.\n\nIt derives from BaseException, so `except Exception` does not catch it and "
        "it normally propagates to the top.",
        PyExc_BaseException, nullptr);
    if (internal_panic_type == nullptr)
      abort_second_failure();
  }
  PyErr_SetString(internal_panic_type, message);
  reporting_internal_failure = false;
  return nullptr;
}

PyObject* result_failed(std::source_location where) noexcept {
  if (PyErr_Occurred())
    PyErr_Print();
  return raise_internal_failure("Python API call failed", where);
}

void initialisation_failed(const char* name) noexcept {
  PyObject* cause = take_error();
  if (cause == nullptr) {
    // The host failed without saying why.
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    cause = take_error();
  }
  std::string message = std::string("An error occurred while initializing class ") + name;
  PyObject* text = PyUnicode_FromString(message.c_str());
  PyObject* error = text ? PyObject_CallOneArg(PyExc_RuntimeError, text) : nullptr;
  Py_XDECREF(text);
  if (error == nullptr) {
    Py_XDECREF(cause);
    return;  // the failure to build the error is what is raised
  }
  if (cause != nullptr)
    PyException_SetCause(error, cause);  // steals `cause`
  restore_error(error);
}

// ---------------------------------------------------------------------------------------------
// Module initialisation

bool refuse_subinterpreter(const char* module_name) noexcept {
#if defined(PYPY_VERSION)
  (void)module_name;
  return false;
#else
  // The main interpreter is the one with ID 0 (PyInterpreterState_Main is public only from
  // 3.11 on).
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == 0)
    return false;
  if (id < 0)
    return true;  // the interpreter could not tell; its error is pending
  PyObject* message = PyUnicode_FromFormat(
      "%s does not support subinterpreters: import it in the main interpreter only", module_name);
  PyObject* name = message != nullptr ? PyUnicode_FromString(module_name) : nullptr;
  if (name != nullptr)
    PyErr_SetImportError(message, name, nullptr);
  Py_XDECREF(name);
  Py_XDECREF(message);
  return true;
#endif
}

// ---------------------------------------------------------------------------------------------
// Binding

namespace {

Py_ssize_t find_parameter(const Signature& sig, PyObject* keyword) noexcept {
  if (!PyUnicode_Check(keyword))
    return -1;
  for (Py_ssize_t i = 0; i < sig.count; ++i) {
    if (PyUnicode_CompareWithASCIIString(keyword, sig.names[i]) == 0)
      return i;
  }
  return -1;
}

// Binding rule 1: too many positional arguments.
bool check_positional(const Signature& sig, Py_ssize_t nargs) noexcept {
  if (nargs <= sig.count)
    return true;
  set_type_error(display_name(sig) + " takes " + std::to_string(sig.count) +
                 " positional arguments but " + std::to_string(nargs) +
                 (nargs == 1 ? " was" : " were") + " given");
  return false;
}

// Binding rule 2: one keyword argument.
bool bind_keyword(const Signature& sig, PyObject* keyword, PyObject* value,
                  PyObject** out) noexcept {
  Py_ssize_t i = find_parameter(sig, keyword);
  if (i < 0) {
    PyObject* text = PyObject_Str(keyword);
    if (text == nullptr)
      return false;
    std::string display = display_name(sig);
    PyObject* message =
        PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'", display.c_str(), text);
    Py_DECREF(text);
    if (message != nullptr) {
      PyErr_SetObject(PyExc_TypeError, message);
      Py_DECREF(message);
    }
    return false;
  }
  if (out[i] != nullptr) {
    set_type_error(display_name(sig) + " got multiple values for argument '" + sig.names[i] + "'");
    return false;
  }
  out[i] = value;
  return true;
}

// Binding rule 3: parameters left unfilled.
bool check_missing(const Signature& sig, PyObject* const* out) noexcept {
  std::vector<const char*> missing;
  const Py_ssize_t required = sig.required < 0 ? sig.count : sig.required;
  for (Py_ssize_t i = 0; i < required; ++i) {
    if (out[i] == nullptr)
      missing.push_back(sig.names[i]);
  }
  if (missing.empty())
    return true;
  std::string list;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      if (missing.size() == 2) {
        list += " and ";
      } else {
        list += i + 1 == missing.size() ? ", and " : ", ";
      }
    }
    list += std::string("'") + missing[i] + "'";
  }
  set_type_error(display_name(sig) + " missing " + std::to_string(missing.size()) +
                 " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " + list);
  return false;
}

}  // namespace

bool bind_vector(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 PyObject** out) noexcept {
  if (!check_positional(sig, nargs))
    return false;
  for (Py_ssize_t i = 0; i < sig.count; ++i) out[i] = i < nargs ? args[i] : nullptr;
  if (kwnames != nullptr) {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
      if (!bind_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out))
        return false;
    }
  }
  return check_missing(sig, out);
}

bool bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) noexcept {
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (!check_positional(sig, nargs))
    return false;
  for (Py_ssize_t i = 0; i < sig.count; ++i) {
    out[i] = i < nargs ? PyTuple_GET_ITEM(args, i) : nullptr;
  }
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject *keyword, *value;
    while (PyDict_Next(kwargs, &position, &keyword, &value)) {
      if (!bind_keyword(sig, keyword, value, out))
        return false;
    }
  }
  return check_missing(sig, out);
}

// ---------------------------------------------------------------------------------------------
// Conversions

void raise_rewritten(PyObject* error, PyObject* type, PyObject* message) noexcept {
  PyObject* replacement = message != nullptr ? PyObject_CallOneArg(type, message) : nullptr;
  Py_XDECREF(message);
  if (replacement == nullptr) {
    Py_DECREF(error);  // the failure to build the replacement is what is raised
    return;
  }
  PyObject* cause = PyException_GetCause(error);
  if (cause != nullptr)
    PyException_SetCause(replacement, cause);  // steals `cause`
  Py_DECREF(error);
  PyErr_SetObject(type, replacement);
  Py_DECREF(replacement);
}

namespace {

// The prefix rule: a TypeError (exactly that type) raised while converting the argument
// `name` is replaced by "argument '<name>': <its text>", keeping its cause. Any other error
// stays as it is.
void prefix_type_error(const char* name) noexcept {
  PyObject* error = take_error();
  if (error == nullptr)
    return;
  if (!Py_IS_TYPE(error, reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
    restore_error(error);
    return;
  }
  PyObject* text = PyObject_Str(error);
  PyObject* message =
      text != nullptr ? PyUnicode_FromFormat("argument '%s': %U", name, text) : nullptr;
  Py_XDECREF(text);
  raise_rewritten(error, PyExc_TypeError, message);
}

}  // namespace

bool to_double_slow(PyObject* object, const char* name, double* out) noexcept {
  double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) {
    prefix_type_error(name);
    return false;
  }
  *out = value;
  return true;
}

bool to_word(PyObject* object, const char* name, Word* out) noexcept {
  unsigned long long value;
  if (PyLong_Check(object)) {
    value = PyLong_AsUnsignedLongLong(object);
  } else {
    PyObject* index = PyNumber_Index(object);
    if (index == nullptr) {
      prefix_type_error(name);
      return false;
    }
    value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
  }
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    prefix_type_error(name);
    return false;
  }
  if constexpr (SIZE_MAX < ULLONG_MAX) {
    if (value > SIZE_MAX) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
  }
  *out = static_cast<Word>(value);
  return true;
}

namespace {

// A number as Python would write it: integers without a fraction, reals with one.
std::string number_text(double value, bool integer) {
  char text[40];
  if (integer) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.17g", value);
    // the shortest form that reads back as the same double
    for (int digits = 1; digits < 17; ++digits) {
      char shorter[40];
      std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
      if (std::strtod(shorter, nullptr) == value) {
        std::memcpy(text, shorter, sizeof shorter);
        break;
      }
    }
    if (std::strpbrk(text, ".eEn") == nullptr)
      std::strcat(text, ".0");
  }
  return text;
}

QUERNEL_COLD void out_of_range(PyObject* object, const char* owner, const Parameter& p) noexcept {
  const bool integer = p.kind == Parameter::Kind::integer;
  std::string low, high;
  try {
    low = number_text(p.low, integer);
    high = number_text(p.high, integer);
  } catch (...) {
    PyErr_NoMemory();
    return;
  }
  PyErr_Format(PyExc_ValueError, "%s(): %s must be between %s and %s, not %R", owner, p.name,
               low.c_str(), high.c_str(), object);
}

}  // namespace

std::string parameter_default_text(const Parameter& parameter) {
  return number_text(parameter.fallback, parameter.kind == Parameter::Kind::integer);
}

bool to_integer_parameter(PyObject* object, const char* owner, const Parameter& parameter,
                          long long* out) noexcept {
  PyObject* index = PyNumber_Index(object);
  if (index == nullptr) {
    prefix_type_error(parameter.name);
    return false;
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (value == -1 && PyErr_Occurred())
    return false;
  if (overflow != 0 || static_cast<double>(value) < parameter.low ||
      static_cast<double>(value) > parameter.high) {
    out_of_range(object, owner, parameter);
    return false;
  }
  *out = value;
  return true;
}

bool to_real_parameter(PyObject* object, const char* owner, const Parameter& parameter,
                       double* out) noexcept {
  double value;
  if (!to_double(object, parameter.name, &value))
    return false;
  if (!(value >= parameter.low && value <= parameter.high)) {  // NaN fails too
    out_of_range(object, owner, parameter);
    return false;
  }
  *out = value;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Results

// A tuple of floats costs more to make than most updates: four objects for MACD. As the
// interpreter's own zip and enumerate do with their result tuples, the last tuples made for
// each width are kept, and made again in place when nothing else holds it any more (reference
// count 1: ours), so that a caller who unpacks or drops every result pays for no tuple; its
// floats are reused the same way when the tuple alone holds them. By everything Python can
// see, each result is still a new tuple of new floats: a kept one is reachable from nowhere
// else, and an identity can only repeat after the previous result is gone, as with the
// interpreter's own free lists. A kept tuple that the collector stopped tracking (it holds
// only floats) is tracked again, as a new tuple is. Not on PyPy, whose reference counts
// belong to its C-API layer, nor where the interpreter runs without its global lock. The
// sanitizer build keeps it, so that its checks cover the reuse too.
#if !defined(PYPY_VERSION) && !defined(Py_GIL_DISABLED)
#define QUERNEL_REUSE_TUPLES 1
#else
#define QUERNEL_REUSE_TUPLES 0
#endif

namespace {

PyObject* new_tuple_of(const double* values, std::size_t count) noexcept {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(count));
  if (tuple == nullptr)
    return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* item = PyFloat_FromDouble(values[i]);
    if (item == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
  }
  return tuple;
}

#if QUERNEL_REUSE_TUPLES
constexpr std::size_t kKeptWidths = 8;
// The last two tuples made of each width (a caller that holds the previous result while it
// asks for the next one leaves the one before free): one strong reference each, or null.
constexpr std::size_t kKeptEach = 2;
PyObject* kept_tuples[kKeptWidths][kKeptEach];
std::size_t kept_next[kKeptWidths];  // which of the two a new tuple replaces

// The kept tuple of `count` floats remade with `values`, or null (nothing set) when it is
// still held elsewhere or a float cannot be made.
PyObject* remade(PyObject* tuple, const double* values, std::size_t count) noexcept {
  if (Py_REFCNT(tuple) != 1)
    return nullptr;
  // New floats first, so that a failure leaves the tuple as it was.
  PyObject* fresh[kKeptWidths] = {};
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* item = PyTuple_GET_ITEM(tuple, static_cast<Py_ssize_t>(i));
    if (Py_REFCNT(item) != 1) {
      fresh[i] = PyFloat_FromDouble(values[i]);
      if (fresh[i] == nullptr) {
        for (std::size_t j = 0; j < i; ++j) Py_XDECREF(fresh[j]);
        PyErr_Clear();
        return nullptr;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = static_cast<Py_ssize_t>(i);
    if (fresh[i] == nullptr) {
      reinterpret_cast<PyFloatObject*>(PyTuple_GET_ITEM(tuple, at))->ob_fval = values[i];
    } else {
      PyObject* old = PyTuple_GET_ITEM(tuple, at);
      PyTuple_SET_ITEM(tuple, at, fresh[i]);
      Py_DECREF(old);  // a float: no code of anyone's runs
    }
  }
  if (!PyObject_GC_IsTracked(tuple))
    PyObject_GC_Track(tuple);
  Py_INCREF(tuple);
  return tuple;
}
#endif

}  // namespace

PyObject* tuple_of(const double* values, std::size_t count) noexcept {
#if QUERNEL_REUSE_TUPLES
  if (count > 0 && count < kKeptWidths) {
    for (PyObject* kept : kept_tuples[count]) {
      if (kept != nullptr) {
        if (PyObject* tuple = remade(kept, values, count))
          return tuple;
      }
    }
    PyObject* tuple = new_tuple_of(values, count);
    if (tuple == nullptr)
      return nullptr;
    Py_INCREF(tuple);
    std::size_t& next = kept_next[count];
    Py_XSETREF(kept_tuples[count][next], tuple);  // the old one is left to whoever holds it
    next = (next + 1) % kKeptEach;
    return tuple;
  }
#endif
  return new_tuple_of(values, count);
}

PyObject* to_python(const Triple& values) noexcept {
  return tuple_of(values.data(), values.size());
}

// ---------------------------------------------------------------------------------------------
// Type objects

PyTypeObject* make_type(const char* qualified_name, bool constructible,
                        const char* const* parameters, std::size_t count, Py_ssize_t basicsize,
                        const PyType_Slot* slots) noexcept {
  if (!constructible)
    return make_type_with_doc(qualified_name, nullptr, basicsize, slots);
  // "<Class>(<parameters>)\n--\n\n": the interpreter reads the text signature from it.
  std::string doc;
  try {
    doc = std::string(last_name(qualified_name)) + "(";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0)
        doc += ", ";
      doc += parameters[i];
    }
    doc += ")\n--\n\n";
  } catch (...) {
    PyErr_NoMemory();
    return nullptr;
  }
  return make_type_with_doc(qualified_name, doc.c_str(), basicsize, slots);
}

PyTypeObject* make_type_with_doc(const char* qualified_name, const char* doc, Py_ssize_t basicsize,
                                 const PyType_Slot* slots) noexcept {
  std::vector<PyType_Slot> all;
  try {
    for (const PyType_Slot* slot = slots; slot->slot != 0; ++slot) all.push_back(*slot);
    all.reserve(all.size() + 2);
  } catch (...) {
    PyErr_NoMemory();
    return nullptr;
  }
  if (doc != nullptr) {
#if defined(PYPY_VERSION)
    // PyPy keeps pointing at the text instead of copying it: it must live as long as the
    // type, that is, for the life of the process.
    const std::size_t size = std::strlen(doc) + 1;
    char* kept = new (std::nothrow) char[size];
    if (kept == nullptr) {
      PyErr_NoMemory();
      return nullptr;
    }
    std::memcpy(kept, doc, size);
    all.push_back({Py_tp_doc, kept});
#else
    // CPython copies the text into the type; ours stays the caller's.
    all.push_back({Py_tp_doc, const_cast<char*>(doc)});
#endif
  }
  all.push_back({0, nullptr});
  PyType_Spec spec{qualified_name, static_cast<int>(basicsize), 0, Py_TPFLAGS_DEFAULT, all.data()};
  auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
#if PY_VERSION_HEX < 0x030A0000 && !defined(PYPY_VERSION)
  // CPython 3.9 copies the docstring without its signature, and reads the class's text
  // signature from that copy: give the type the whole text (the type frees it with
  // PyObject_Free, should it ever be released).
  if (type != nullptr && doc != nullptr) {
    const std::size_t size = std::strlen(doc) + 1;
    auto* whole = static_cast<char*>(PyObject_Malloc(size));
    if (whole == nullptr) {
      Py_DECREF(type);
      PyErr_NoMemory();
      return nullptr;
    }
    std::memcpy(whole, doc, size);
    PyObject_Free(const_cast<char*>(type->tp_doc));
    type->tp_doc = whole;
  }
#endif
  return type;
}

void freeze_type(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX >= 0x030A0000 && !defined(PYPY_VERSION)
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  PyType_Modified(type);
#else
  (void)type;
#endif
}

}  // namespace quernel
