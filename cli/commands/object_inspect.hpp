// The arguments of
//
//   object-inspect OBJECT
//
// as parsed into one record, and the registration that declares them
// (object_inspect.cpp, with the flow that runs them).
#pragma once

#include <string>

#include "command.hpp"

namespace zyr::cli {

struct ObjectInspect {
  std::string object;
};

CommandBuilder register_object_inspect(CLI::App& app);

}  // namespace zyr::cli
