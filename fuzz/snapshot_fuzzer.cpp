// libFuzzer target for the snapshot loader, built with AddressSanitizer and
// UndefinedBehaviorSanitizer (see fuzz/run). The loader is plain C++, so it is fuzzed without
// the interpreter, and with the checksum left unchecked (FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
// so that changed bytes reach the checks behind it. Any bytes must either be refused with
// SnapshotError or give a state that writes back to exactly the same bytes (bytes of an earlier
// format version: to bytes of the current one that load and write back alike) and then runs.
// Every class with a state is reached through the registry's list of specs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "native/specs.hpp"

namespace {

using namespace quernel;

template <class Spec, std::size_t... I>
void run(typename Spec::State& state, std::index_sequence<I...>) {
  const double inputs[] = {1.5, 2.0, 0.5, 1.25, 7.0, 3.0};
  for (int i = 0; i < 8; ++i) Spec::step(state, inputs[(I + i) % 6]...);
}

template <class Spec>
void check(SnapshotReader& in, const std::uint8_t* data, std::size_t size) {
  typename Spec::State state = Spec::read(in);
  SnapshotWriter out(data[5]);
  Spec::write(state, out);
  const std::string again = out.finish();
  if (data[4] == kFormatVersion) {
    // Accepted bytes must be what snapshot() writes for that state (the checksum aside: this
    // build does not check it).
    const std::size_t body = size - kChecksumSize;
    if (again.size() != size || again.compare(0, body, reinterpret_cast<const char*>(data), body))
      std::abort();
  } else {
    // Bytes of an earlier version are written back in the current one, which must load and
    // write back the same bytes again.
    try {
      unsigned char tag = 0;
      SnapshotReader back = SnapshotReader::open(
          reinterpret_cast<const unsigned char*>(again.data()), again.size(), &tag);
      typename Spec::State copy = Spec::read(back);
      SnapshotWriter out_again(data[5]);
      Spec::write(copy, out_again);
      if (out_again.finish() != again)
        std::abort();
    } catch (const SnapshotError&) {
      std::abort();
    }
  }
  run<Spec>(state, std::make_index_sequence<Spec::arity>{});
}

template <class... S>
void dispatch(unsigned char tag, SnapshotReader& in, const std::uint8_t* data, std::size_t size,
              SpecList<S...>) {
  ((tag == S::tag ? (check<S>(in, data, size), true) : false) || ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    unsigned char tag = 0;
    SnapshotReader in = SnapshotReader::open(data, size, &tag);
    dispatch(tag, in, data, size, AllSpecs{});
  } catch (const SnapshotError&) {
  } catch (const InvalidArgument&) {
    std::abort();  // the reader checks every argument before a constructor could refuse it
  } catch (const InternalFailure&) {
    std::abort();
  }
  return 0;
}
