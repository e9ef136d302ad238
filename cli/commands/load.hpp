// load PACKAGE BOOTLOADER CONFIGURATION [--final-mark MARK] [--device DEVICE]
#pragma once

#include <cstdint>
#include <string>

#include "command.hpp"
#include "device_backend.hpp"

namespace zyr::cli {

struct Load {
  std::string package;
  std::string bootloader;
  std::string configuration;
  std::uint32_t final_mark = 0;
  std::string device = kDefaultDevice;
};

CommandBuilder register_load(CLI::App& app);

}  // namespace zyr::cli
