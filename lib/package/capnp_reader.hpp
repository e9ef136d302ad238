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
#include <optional>
#include <span>
#include <string>

#include "package/package_error.hpp"

namespace zyr::package {

inline capnp::ReaderOptions capnp_reader_options() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = UINT64_MAX;
  options.nestingLimit = 64;
  return options;
}

// The same settings for a message held in `message_words` words, with the
// traversal limit set in proportion to the message instead of switched off.
// A reader that follows every pointer once reads each word at most once, so
// any message of any size stays readable; what the limit stops is a small
// file claiming a huge model: lists of zero-sized structs (a list of 2^29
// empty host calls costs one word on the wire) and many pointers aliasing
// one large list. Both are charged per element read, so the model built from
// a message can never outgrow the message by more than a small factor.
inline capnp::ReaderOptions capnp_reader_options(std::size_t message_words) {
  capnp::ReaderOptions options = capnp_reader_options();
  options.traversalLimitInWords = 2 * static_cast<std::uint64_t>(message_words) + 1024;
  return options;
}

// The words of a message held in `bytes`: a whole number of words, starting
// at an 8-byte boundary (mapped files and heap buffers are). Trailing bytes
// that do not fill a word cannot belong to the message and are left out.
// Returns an empty array when `bytes` is not aligned.
inline kj::ArrayPtr<const capnp::word> capnp_message_words(std::span<const std::uint8_t> bytes) {
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % sizeof(capnp::word) != 0) return nullptr;
  return kj::ArrayPtr<const capnp::word>(reinterpret_cast<const capnp::word*>(bytes.data()),
                                         bytes.size() / sizeof(capnp::word));
}

// The length of a message in the standard stream framing, from its first
// bytes: the segment table (a 32-bit segment count minus one, each segment's
// size in words, padded to a whole word) followed by the segments. nullopt
// while `prefix` does not yet hold the whole table. A table of 512 segments
// or more, which the library's own stream reader refuses, declares only what
// has been read: reading stops there and the reader reports the message.
// Used to read a message from a stream exactly as far as it declares.
inline std::optional<std::uint64_t> capnp_stream_length(std::span<const std::uint8_t> prefix) {
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t{prefix[at]} | std::uint32_t{prefix[at + 1]} << 8 | std::uint32_t{prefix[at + 2]} << 16 |
           std::uint32_t{prefix[at + 3]} << 24;
  };
  if (prefix.size() < 4) return std::nullopt;
  const std::uint64_t segments = std::uint64_t{u32(0)} + 1;
  if (segments >= 512) return prefix.size();
  const std::uint64_t table = (segments / 2 + 1) * sizeof(capnp::word);
  if (prefix.size() < table) return std::nullopt;
  std::uint64_t words = 0;
  for (std::uint64_t i = 0; i < segments; ++i) words += u32(static_cast<std::size_t>(4 + 4 * i));
  return table + words * sizeof(capnp::word);  // at most 2^9 segments of 2^35 bytes: no overflow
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
