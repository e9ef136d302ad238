// Lets clang 16 and later compile the Cap'n Proto 0.9 headers as C++20/23.
//
// capnp/blob.h compares `const char*` with kj::StringPtr. kj declares that
// comparison only for compilers without three-way comparison, counting on
// C++20 to rewrite `a == b` as `b == a`. Clang 16 follows the later rule
// that a class declaring operator!= next to operator== gets no reversed
// candidates, so the comparison has no viable operator at all. The build
// force-includes this header (before any Cap'n Proto header) in every clang
// translation unit that sees zyr_package, declaring the two operators kj
// leaves out. g++ 12 does not need it.
#pragma once

#include <kj/string.h>

#if defined(__clang__) && __cpp_impl_three_way_comparison
namespace kj {
inline bool operator==(const char* a, const StringPtr& b) { return b == StringPtr(a); }
inline bool operator!=(const char* a, const StringPtr& b) { return !(b == StringPtr(a)); }
}  // namespace kj
#endif
