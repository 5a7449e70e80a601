#include "native/batch.hpp"

#include <unistd.h>

namespace quernel {
namespace {

thread_local bool released = false;

bool interpreter_finalizing() noexcept {
#if defined(PYPY_VERSION)
  return false;  // PyPy does not end threads that wait for its lock
#elif PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Takes the interpreter's lock back, unless the interpreter is exiting: then this thread
// waits for the process to end instead, as the interpreter would have it wait.
void take_back(PyThreadState* saved) {
  if (interpreter_finalizing()) {
    for (;;) pause();
  }
  PyEval_RestoreThread(saved);
  released = false;
}

// Runs the signal handlers of signals that arrived, as Python code would between two of its
// instructions; false with the handler's exception set (KeyboardInterrupt for Ctrl-C).
// PyPy's PyErr_CheckSignals does nothing: its handlers run only when Python code jumps back
// in a loop, so there a function with a loop of one round is called (made once, on the first
// check; if it cannot be made, the signals wait until the batch ends, as they did).
bool run_signal_handlers() {
#if defined(PYPY_VERSION)
  static PyObject* poll = [] {
    PyObject* scope = PyDict_New();
    PyObject* done = scope == nullptr
                         ? nullptr
                         : PyRun_String("def poll():\n    for _ in (0,):\n        pass\n",
                                        Py_file_input, scope, scope);
    PyObject* function = done == nullptr ? nullptr : PyDict_GetItemString(scope, "poll");
    Py_XINCREF(function);
    Py_XDECREF(done);
    Py_XDECREF(scope);
    if (function == nullptr)
      PyErr_Clear();
    return function;
  }();
  if (poll != nullptr) {
    PyObject* result = PyObject_CallNoArgs(poll);
    if (result == nullptr)
      return false;
    Py_DECREF(result);
  }
#endif
  return PyErr_CheckSignals() >= 0;
}

}  // namespace

bool lock_released() noexcept {
  return released;
}

ReleasedLock::ReleasedLock() : saved_(PyEval_SaveThread()) {
  released = true;
}

bool ReleasedLock::check_signals() {
  take_back(saved_);
  if (!run_signal_handlers()) {
    saved_ = nullptr;
    return false;
  }
  saved_ = PyEval_SaveThread();
  released = true;
  return true;
}

void ReleasedLock::reacquire() {
  take_back(saved_);
  saved_ = nullptr;
}

}  // namespace quernel
