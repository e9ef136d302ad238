// The arguments of
//
//   profile-inspect PROFILE
//
// as parsed into one record, and the registration that declares them
// (profile_inspect.cpp, with the flow that runs them).
#pragma once

#include <string>

#include "command.hpp"

namespace zyr::cli {

struct ProfileInspect {
  std::string profile;
};

CommandBuilder register_profile_inspect(CLI::App& app);

}  // namespace zyr::cli
