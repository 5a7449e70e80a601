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

}  // namespace

bool lock_released() noexcept {
  return released;
}

ReleasedLock::ReleasedLock() : saved_(PyEval_SaveThread()) {
  released = true;
}

bool ReleasedLock::check_signals() {
  take_back(saved_);
  if (PyErr_CheckSignals() < 0) {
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
