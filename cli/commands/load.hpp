// The arguments of
//
//   load PACKAGE BOOTLOADER CONFIGURATION [--final-mark MARK] [--device DEVICE]
//
// as parsed into one record, and the registration that declares them
// (load.cpp, with the flow that runs them).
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
