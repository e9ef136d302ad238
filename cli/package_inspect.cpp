// The package-inspect flow.
#include "flows.hpp"

namespace zyr::cli {

Result<void> run_package_inspect(const PackageInspect& /*args*/) { return std::unexpected(not_built("package-inspect")); }

}  // namespace zyr::cli
