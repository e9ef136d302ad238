// Shared Cap'n Proto reading settings for packages and profile reports.
//
// Messages are read with the traversal limit off (a package may hold
// gigabytes of blob data) and a nesting limit of 64. Reader errors are
// kj::Exceptions raised lazily when a bad pointer is followed; the code that
// builds a model catches them and turns them into PackageError::Capnp with a
// description that is safe to print (capnp_error below).
#pragma once

#include <capnp/message.h>
#include <kj/exception.h>

#include <cstdint>
#include <string>

#include "package/package_error.hpp"

namespace zyr::package {

inline capnp::ReaderOptions capnp_reader_options() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = UINT64_MAX;
  options.nestingLimit = 64;
  return options;
}

// The exception's description with every byte outside printable ASCII
// written as \xNN, so that hostile bytes copied into it cannot reach the
// terminal.
inline std::string sanitize_description(kj::StringPtr description) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(description.size());
  for (const char c : description) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
  }
  return out;
}

inline PackageError capnp_error(const kj::Exception& e) {
  return PackageError::capnp(sanitize_description(e.getDescription()));
}

}  // namespace zyr::package
