// PackageError: the error of every package and profile reading operation.
//
// Capnp, Io, Utf8 and SchemaEnum wrap a lower error (shown after their
// prefix and reported as the cause); Invalid holds a detail text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "support/error.hpp"

namespace zyr::package {

// Holds an error kind plus either a wrapped lower Error or, for Invalid only, a plain detail text.
// The static factories are the only way to build one. message() puts a fixed prefix for the kind
// before the detail, and to_error() turns the result into a support Error that keeps the wrapped
// error as its cause.
class PackageError {
 public:
  enum class Kind { Capnp, Io, Utf8, SchemaEnum, Invalid };

  static PackageError capnp(std::string description) {
    return PackageError(Kind::Capnp, Error(std::move(description)));
  }
  static PackageError io(Error source) { return PackageError(Kind::Io, std::move(source)); }
  static PackageError utf8(std::string text) { return PackageError(Kind::Utf8, Error(std::move(text))); }
  static PackageError schema_enum(std::uint16_t value) {
    // The number is kept as decimal text, so 7 reads "unknown schema enum value: 7".
    return PackageError(Kind::SchemaEnum, Error(std::to_string(value)));
  }
  static PackageError invalid(std::string detail) { return PackageError(Kind::Invalid, std::move(detail)); }

  Kind kind() const noexcept { return kind_; }
  // With a source, the text comes from its message; otherwise it comes from detail_, which only
  // Invalid fills.
  const std::string& detail() const noexcept { return source_ ? source_->message() : detail_; }
  const Error* source() const noexcept { return source_ ? &*source_ : nullptr; }

  std::string message() const {
    switch (kind_) {
      case Kind::Capnp: return "Cap'n Proto error: " + detail();
      case Kind::Io: return "I/O error: " + detail();
      case Kind::Utf8: return "invalid UTF-8 text: " + detail();
      case Kind::SchemaEnum: return "unknown schema enum value: " + detail();
      case Kind::Invalid: return "invalid package: " + detail();
    }
    // Reached only when kind_ holds a value outside the enum; the bare detail is returned without
    // a prefix.
    return detail();
  }

  // Only Invalid has no source and so yields an Error with no cause; io(e) gives "I/O error: "
  // followed by e's message, with e as the cause.
  Error to_error() const { return source_ ? Error(message(), *source_) : Error(message()); }

 private:
  PackageError(Kind kind, Error source) : kind_(kind), source_(std::move(source)) {}
  PackageError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::optional<Error> source_;
};

template <typename T>
using PackageResult = std::expected<T, PackageError>;

}  // namespace zyr::package
