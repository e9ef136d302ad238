// The load flow.
#include "flows.hpp"

namespace zyr::cli {

Result<void> run_load(const Load& /*args*/) { return std::unexpected(not_built("load")); }

}  // namespace zyr::cli
