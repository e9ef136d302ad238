// One flow per subcommand, each in a file of its own. A flow prints its
// report lines on standard output and returns the error that ends it.
#pragma once

#include "arguments.hpp"
#include "support/error.hpp"

namespace zyr::cli {

Result<void> run_kernel_compile(const KernelCompile& args);
Result<void> run_object_inspect(const ObjectInspect& args);
Result<void> run_object_link(const ObjectLink& args);
Result<void> run_package_inspect(const PackageInspect& args);
Result<void> run_profile_inspect(const ProfileInspect& args);
Result<void> run_profile_query(const ProfileQuery& args);
Result<void> run_device_probe(const DeviceProbe& args);
Result<void> run_load(const Load& args);
Result<void> run_host_run(const HostRun& args);

// The error of a flow that this build does not provide yet.
Error not_built(const char* subcommand);

}  // namespace zyr::cli
