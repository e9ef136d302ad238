// object-inspect OBJECT
#pragma once

#include <string>

#include "command.hpp"

namespace zyr::cli {

struct ObjectInspect {
  std::string object;
};

CommandBuilder register_object_inspect(CLI::App& app);

}  // namespace zyr::cli
