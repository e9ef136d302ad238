// RuntimeError: the runtime facade's error, one variant wrapping DriverError.
#pragma once

#include <utility>

#include "driver/device/driver_error.hpp"

namespace zyr::runtime {

class RuntimeError {
 public:
  RuntimeError(driver::DriverError driver) : driver_(std::move(driver)) {}  // NOLINT: automatic conversion

  const driver::DriverError& driver() const noexcept { return driver_; }
  std::string message() const { return "driver error: " + driver_.message(); }
  Error to_error() const { return Error(message(), driver_.to_error()); }

 private:
  driver::DriverError driver_;
};

template <typename T>
using RuntimeResult = std::expected<T, RuntimeError>;

}  // namespace zyr::runtime
