// The profile-query flow.
#include "flows.hpp"

namespace zyr::cli {

Result<void> run_profile_query(const ProfileQuery& /*args*/) { return std::unexpected(not_built("profile-query")); }

}  // namespace zyr::cli
