// The arguments of
//
//   device-probe [--device DEVICE]
//
// as parsed into one record, and the registration that declares them
// (device_probe.cpp, with the flow that runs them).
#pragma once

#include <string>

#include "command.hpp"
#include "device_backend.hpp"

namespace zyr::cli {

struct DeviceProbe {
  std::string device = kDefaultDevice;
};

CommandBuilder register_device_probe(CLI::App& app);

}  // namespace zyr::cli
