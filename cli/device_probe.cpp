// The device-probe flow.
#include "flows.hpp"

namespace zyr::cli {

Result<void> run_device_probe(const DeviceProbe& /*args*/) { return std::unexpected(not_built("device-probe")); }

}  // namespace zyr::cli
