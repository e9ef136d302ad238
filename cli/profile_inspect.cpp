// The profile-inspect flow.
#include "flows.hpp"

namespace zyr::cli {

Result<void> run_profile_inspect(const ProfileInspect& /*args*/) { return std::unexpected(not_built("profile-inspect")); }

}  // namespace zyr::cli
