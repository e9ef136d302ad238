// The kernel-compile flow.
#include "flows.hpp"

namespace zyr::cli {

Result<void> run_kernel_compile(const KernelCompile& /*args*/) { return std::unexpected(not_built("kernel-compile")); }

}  // namespace zyr::cli
