// profile-inspect PROFILE
#pragma once

#include <string>

#include "command.hpp"

namespace zyr::cli {

struct ProfileInspect {
  std::string profile;
};

CommandBuilder register_profile_inspect(CLI::App& app);

}  // namespace zyr::cli
