// The host-run flow.
#include "flows.hpp"

namespace zyr::cli {

Result<void> run_host_run(const HostRun& /*args*/) { return std::unexpected(not_built("host-run")); }

}  // namespace zyr::cli
