// quernel._ta: the standard catalogue's classes (quernel.ta.SMA, ...), each made from its
// description (ta/catalogue.hpp) by the same frame as _quernel's: `next(<inputs>)`, `reset()`,
// `lookback()`, a constructor with TA-Lib's parameters, defaults and ranges, and a repr that
// shows the parameters.
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>

#include "frame.hpp"
#include "ta/catalogue.hpp"

namespace quernel {
namespace {

using ta::Catalogued;

template <class D, class F>
struct Creator;
template <class D, class R, class... A>
struct Creator<D, R (*)(A...)> {
  static typename Catalogued<D>::State create(A... a) {
    return typename Catalogued<D>::State(D::create(a...));
  }
};

// One catalogue class as the frame sees it.
template <class D>
struct Class {
  static constexpr const char* qualified_name = D::qualified_name;
  using State = typename Catalogued<D>::State;
  static constexpr const auto& parameters = D::parameters;
  static constexpr const auto& inputs = D::inputs;
  static constexpr auto create = &Creator<D, decltype(&D::create)>::create;
  static PyMethodDef methods[];
  static PyTypeObject* make_type() noexcept;
};

template <class D>
PyMethodDef Class<D>::methods[] = {
    {"next",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(&inputs_next_entry<Class<D>, Catalogued<D>::step>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    reset_method<Class<D>>(),
    noargs_method<Class<D>, &Class<D>::State::lookback, Claim::shared>(
        "lookback",
        "lookback($self)\n--\n\nThe number of leading inputs whose result is NaN (TA-Lib's "
        "lookback)."),
    kMethodsEnd,
};

// "NAME(a=1, b=2.0)" from the parameters (the text signature of the class, and its repr).
template <class D>
std::string call_text(const double* values) {
  std::string text = std::string(class_name<Class<D>>()) + "(";
  for (std::size_t i = 0; i < D::parameters.size(); ++i) {
    if (i > 0)
      text += ", ";
    Parameter shown = D::parameters[i];
    if (values != nullptr)
      shown.fallback = values[i];
    text += std::string(shown.name) + "=" + parameter_default_text(shown);
  }
  return text + ")";
}

// "next($self, high, low, close)\n--\n\n..."
template <class D>
std::string next_doc() {
  std::string text = "next($self";
  for (const char* input : D::inputs) text += std::string(", ") + input;
  text += ")\n--\n\nThe result after one more input: ";
  if (D::outputs.size() == 1) {
    text += "a float";
  } else {
    text += "a tuple (";
    for (std::size_t i = 0; i < D::outputs.size(); ++i)
      text += std::string(i > 0 ? ", " : "") + D::outputs[i];
    text += ")";
  }
  return text + ", NaN during the lookback.";
}

template <class D>
PyObject* repr_entry(PyObject* self) noexcept {
  try {
    // The parameters never change after construction: no claim is needed to read them.
    const auto& object = *reinterpret_cast<InstanceOf<Class<D>>*>(self);
    const auto values = D::arguments(object.state.inner());
    const std::string text = std::string("quernel.ta.") + call_text<D>(values.data());
    return PyUnicode_FromString(text.c_str());
  } catch (...) {
    return PyErr_NoMemory();
  }
}

template <class D>
PyTypeObject* Class<D>::make_type() noexcept {
  std::string doc, next;
  try {
    doc = call_text<D>(nullptr) + "\n--\n\n" + D::summary + " (TA-Lib's " + class_name<Class<D>>() +
          ").";
    next = next_doc<D>();
  } catch (...) {
    PyErr_NoMemory();
    return nullptr;
  }
  // The method docstrings are made once, for the life of the process (the type keeps pointing
  // at them).
  static std::string kept_next;
  kept_next = std::move(next);
  methods[0].ml_doc = kept_next.c_str();
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&parameters_new_entry<Class<D>>)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_entry<Class<D>>)},
      {Py_tp_repr, reinterpret_cast<void*>(&repr_entry<D>)},
      {Py_tp_methods, methods},
      {0, nullptr},
  };
  return make_type_with_doc(D::qualified_name, doc.c_str(),
                            static_cast<Py_ssize_t>(sizeof(InstanceOf<Class<D>>)), slots);
}

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "quernel._ta",
    "The standard catalogue: TA-Lib's indicators as streaming classes (see quernel.ta).",
    // No per-module state (the types are process-wide). 0 rather than -1: with -1 the host
    // would hand a subinterpreter a copy of this module without running the initialisation
    // that refuses it.
    0,
    nullptr,  // no functions
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

template <class D>
bool register_class(PyObject* module, PyObject* all) noexcept {
  PyTypeObject* type = type_object<Class<D>>();
  if (type == nullptr)
    return false;
  const char* name = class_name<Class<D>>();
  PyObject* text = PyUnicode_FromString(name);
  if (text == nullptr)
    return false;
  const bool ok = PyList_Append(all, text) == 0 &&
                  PyObject_SetAttr(module, text, reinterpret_cast<PyObject*>(type)) == 0;
  Py_DECREF(text);
  return ok;
}

template <class... D>
bool register_all(PyObject* module, PyObject* all, ta::TypeList<D...>) noexcept {
  return (register_class<D>(module, all) && ...);
}

PyObject* initialise() noexcept {
  PyObject* module = PyModule_Create(&definition);
  if (module == nullptr)
    return nullptr;
  PyObject* all = PyList_New(0);
  const bool ok = all != nullptr && PyModule_AddObject(module, "__all__", all) == 0;
  if (!ok) {
    Py_XDECREF(all);
    Py_DECREF(module);
    return nullptr;
  }
  if (!register_all(module, all, ta::Catalogue{})) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // namespace
}  // namespace quernel

PyMODINIT_FUNC PyInit__ta(void) {
  if (quernel::refuse_subinterpreter("quernel._ta"))
    return nullptr;
  return quernel::boundary([] { return quernel::initialise(); });
}
