// The table of subcommands. A subcommand is one unit in commands/ (its
// argument record, its register_X and its flow) and one row here; the rows
// are in the order the help lists them.
#include "subcommands.hpp"

#include "commands/device_probe.hpp"
#include "commands/host_run.hpp"
#include "commands/kernel_compile.hpp"
#include "commands/load.hpp"
#include "commands/object_inspect.hpp"
#include "commands/object_link.hpp"
#include "commands/package_inspect.hpp"
#include "commands/profile_inspect.hpp"
#include "commands/profile_query.hpp"
#include "commands/profile_timeline.hpp"

namespace zyr::cli {
namespace {

const Subcommand kSubcommands[] = {
    {"kernel-compile", register_kernel_compile, /*takes_arguments_after_separator=*/true},
    {"object-inspect", register_object_inspect},
    {"object-link", register_object_link},
    {"package-inspect", register_package_inspect},
    {"profile-inspect", register_profile_inspect},
    {"profile-query", register_profile_query},
    {"profile-timeline", register_profile_timeline},
    {"device-probe", register_device_probe},
    {"load", register_load},
    {"host-run", register_host_run},
};

}  // namespace

std::span<const Subcommand> subcommands() { return kSubcommands; }

}  // namespace zyr::cli
