// ElfError: the error of kernel object reading, linking and the toolchain.
//
// Io, Object and Json wrap a lower error (shown after their prefix, and
// reported as the cause); Tool and Link hold a detail text whose prefix is
// added only on display.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "support/error.hpp"

namespace zyr::elf {

class ElfError {
 public:
  enum class Kind { Io, Object, Json, Tool, Link };

  static ElfError io(Error source) { return ElfError(Kind::Io, std::move(source)); }
  static ElfError object(std::string reader_text) { return ElfError(Kind::Object, Error(std::move(reader_text))); }
  static ElfError json(std::string text) { return ElfError(Kind::Json, Error(std::move(text))); }
  static ElfError tool(std::string detail) { return ElfError(Kind::Tool, std::move(detail)); }
  static ElfError link(std::string detail) { return ElfError(Kind::Link, std::move(detail)); }

  Kind kind() const noexcept { return kind_; }
  // The detail text (Tool, Link) or the wrapped error's text (Io, Object, Json).
  const std::string& detail() const noexcept { return source_ ? source_->message() : detail_; }
  const Error* source() const noexcept { return source_ ? &*source_ : nullptr; }

  std::string message() const {
    switch (kind_) {
      case Kind::Io: return "I/O error: " + detail();
      case Kind::Object: return "object error: " + detail();
      case Kind::Json: return "JSON error: " + detail();
      case Kind::Tool: return "tool failed: " + detail();
      case Kind::Link: return "link error: " + detail();
    }
    return detail();
  }

  Error to_error() const { return source_ ? Error(message(), *source_) : Error(message()); }

 private:
  ElfError(Kind kind, Error source) : kind_(kind), source_(std::move(source)) {}
  ElfError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::optional<Error> source_;
};

template <typename T>
using ElfResult = std::expected<T, ElfError>;

}  // namespace zyr::elf
