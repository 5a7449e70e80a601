// The wheels promise GCC 4.8's libstdc++ and glibc 2.17 (manylinux_2_17, see CMakeLists.txt).
// From GCC 11 on, std::allocator<T>::allocate calls std::__throw_bad_array_new_length (new in
// GCC 11's libstdc++, GLIBCXX_3.4.29) wherever a vector's size is not known when compiling: the
// one library symbol the modules would otherwise need beyond GCC 4.8's. Each module defines it
// here and so needs nothing newer. It throws the base class, std::bad_alloc (what the modules
// catch): std::bad_array_new_length itself is GCC 4.9's (CXXABI_1.3.8).
#include <new>

#if defined(__GLIBCXX__) && defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 11
namespace std {
void __throw_bad_array_new_length() {
  throw bad_alloc();
}
}  // namespace std
#endif
