// DriverError: the error of device access, loading and host exchange.
//
// Io holds the name of the failed step and the OS error ("{operation}: {os
// error}", caused by the OS error); Invalid and Timeout hold a detail text;
// Package wraps a PackageError and Elf an ELF reader error.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "package/package_error.hpp"
#include "support/error.hpp"

namespace zyr::driver {

class DriverError {
 public:
  enum class Kind { Io, Invalid, Timeout, Package, Elf };

  static DriverError io(std::string_view operation, Error os_error) {
    return DriverError(Kind::Io, std::string(operation), std::move(os_error));
  }
  static DriverError invalid(std::string detail) { return DriverError(Kind::Invalid, std::move(detail), std::nullopt); }
  static DriverError timeout(std::string detail) { return DriverError(Kind::Timeout, std::move(detail), std::nullopt); }
  static DriverError package(const package::PackageError& error) {
    return DriverError(Kind::Package, {}, error.to_error());
  }
  static DriverError elf(std::string reader_text) { return DriverError(Kind::Elf, {}, Error(std::move(reader_text))); }

  Kind kind() const noexcept { return kind_; }
  // Io: the operation text; Invalid, Timeout: the detail; Package, Elf: the wrapped text.
  const std::string& detail() const noexcept {
    return kind_ == Kind::Package || kind_ == Kind::Elf ? source_->message() : detail_;
  }
  const Error* source() const noexcept { return source_ ? &*source_ : nullptr; }

  std::string message() const {
    switch (kind_) {
      case Kind::Io: return detail_ + ": " + source_->message();
      case Kind::Invalid: return "invalid device data: " + detail_;
      case Kind::Timeout: return "device timeout: " + detail_;
      case Kind::Package: return "package error: " + source_->message();
      case Kind::Elf: return "ELF error: " + source_->message();
    }
    return detail_;
  }

  Error to_error() const { return source_ ? Error(message(), *source_) : Error(message()); }

 private:
  DriverError(Kind kind, std::string detail, std::optional<Error> source)
      : kind_(kind), detail_(std::move(detail)), source_(std::move(source)) {}

  Kind kind_;
  std::string detail_;
  std::optional<Error> source_;
};

template <typename T>
using DriverResult = std::expected<T, DriverError>;

// DriverError::Io for a failed system call, capturing errno now.
inline DriverError io_error(std::string_view operation) { return DriverError::io(operation, last_os_error()); }

}  // namespace zyr::driver
