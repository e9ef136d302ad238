// Forced in front of every source that the fuzz build compiles with clang
// and that includes Cap'n Proto 0.9's headers.
//
// capnp/blob.h compares `const char*` with kj::StringPtr. kj::StringPtr only
// has a member operator== taking a StringPtr, and clang in C++20 mode does
// not reach it through the implicit conversion of the left operand (g++
// does), so the header fails to compile. Declaring the mixed comparison in
// namespace kj, where argument-dependent lookup finds it, restores what the
// header meant.
#pragma once

#ifdef __clang__
#include <kj/string.h>

namespace kj {
inline bool operator==(const char* a, const StringPtr& b) { return b == StringPtr(a); }
inline bool operator!=(const char* a, const StringPtr& b) { return !(b == StringPtr(a)); }
}  // namespace kj
#endif
