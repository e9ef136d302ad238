// The arguments of
//
//   host-run PACKAGE BOOTLOADER CONFIGURATION [--device DEVICE] [--input NAME=PATH]...
//            [--output NAME=PATH]... CALLS...
//
// as parsed into one record, and the registration that declares them
// (host_run.cpp, with the flow that runs them).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "device_backend.hpp"

namespace zyr::cli {

struct HostRun {
  std::string package;
  std::string bootloader;
  std::string configuration;
  std::string device = kDefaultDevice;
  std::vector<std::pair<std::string, std::string>> input;
  std::vector<std::pair<std::string, std::string>> output;
  std::vector<std::string> calls;
};

CommandBuilder register_host_run(CLI::App& app);

}  // namespace zyr::cli
