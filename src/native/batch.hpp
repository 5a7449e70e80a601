// Running a long batch of updates safely: with the interpreter's lock given up, responsive to
// Ctrl-C, committed only when it completes, and harmless when the interpreter exits under it.
//
// A short batch (less than about a millisecond of work) runs on the object's own state, moved
// to the stack and back, with the lock held: nothing can interrupt it. A long one runs on a
// copy of the state, without the lock; about every 20 ms it takes the lock back briefly to let
// the interpreter run its signal handlers. If one raises (KeyboardInterrupt), the copy is
// dropped and the object is exactly as it was before the call; otherwise the copy replaces the
// state at the end.
//
// At exit the interpreter ends daemon threads that try to take its lock back (CPython 3.9-3.13
// unwind them with pthread_exit). A batch that finds the interpreter finalizing therefore
// never takes the lock back: the thread waits for the process to end. Should the interpreter
// start finalizing in the instant between that check and the lock, the unwinding passes
// through these frames, which are not `noexcept` for that reason, and runs only destructors
// that touch no Python object without the lock (see lock_released()).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace quernel {

// Whether this thread has given up the interpreter's lock for a batch (destructors that would
// release a Python object check it: during an unwinding at exit they must not).
bool lock_released() noexcept;

// Gives up and takes back the interpreter's lock for one batch.
class ReleasedLock {
 public:
  ReleasedLock();
  // No destructor of its own: the lock is only still given up when the thread is unwound at
  // interpreter exit, and then it must be left alone.
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;

  // Takes the lock back, runs the interpreter's signal handlers and gives it up again. False
  // (the lock held, the handler's exception set) if a handler raised.
  bool check_signals();
  // Takes the lock back for good.
  void reacquire();

 private:
  PyThreadState* saved_;
};

// About one millisecond of basic operations: below it a batch is not worth a copy or a check.
inline constexpr std::size_t kLongBatchWork = std::size_t{1} << 20;
// How often a long batch looks at the clock (in updates, scaled by their cost).
inline constexpr std::size_t kClockEveryWork = std::size_t{1} << 14;
inline constexpr std::chrono::milliseconds kSignalInterval{20};

// Puts `value` in place of `state` (the states can be moved but not assigned).
template <class State>
void replace(State& state, State&& value) noexcept {
  std::destroy_at(&state);
  new (&state) State(std::move(value));
}

// Runs count updates `step(state, i)`. `work` estimates one update's cost, `size` the state's
// (in doubles) and `copy` makes a copy of it. Returns false only when a signal handler
// raised: the exception is set and `state` is untouched.
template <class State, class Step, class Copy>
bool run_batch(State& state, std::size_t count, std::size_t work, std::size_t size, Step&& step,
               Copy&& copy) {
  const std::size_t total =
      work == 0 ? count : (count > ~std::size_t{0} / work ? ~std::size_t{0} : count * work);
  if (total < kLongBatchWork || size / 4 > total) {
    // Short (or a copy would cost more than the batch): on the state itself, moved to the stack
    // so that the compiler keeps its running fields in registers.
    State local(std::move(state));
    for (std::size_t i = 0; i < count; ++i) step(local, i);
    replace(state, std::move(local));
    return true;
  }
  State local = copy(state);
  ReleasedLock lock;
  std::size_t chunk = kClockEveryWork / (work == 0 ? 1 : work);
  if (chunk == 0)
    chunk = 1;
  auto last = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count;) {
    const std::size_t end = count - i > chunk ? i + chunk : count;
    for (; i < end; ++i) step(local, i);
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= kSignalInterval && i < count) {
      if (!lock.check_signals())
        return false;  // `local` is dropped with the lock held
      last = std::chrono::steady_clock::now();
    }
  }
  lock.reacquire();
  replace(state, std::move(local));
  return true;
}

}  // namespace quernel
