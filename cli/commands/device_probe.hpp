// device-probe [--device DEVICE]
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
