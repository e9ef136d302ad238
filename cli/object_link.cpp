// The object-link flow.
#include "flows.hpp"

namespace zyr::cli {

Result<void> run_object_link(const ObjectLink& /*args*/) { return std::unexpected(not_built("object-link")); }

}  // namespace zyr::cli
