// zyr-cli: set up logging, parse the command line, run one subcommand, and
// turn its failure into "Error: …" on standard error with exit status 1.
#include <cstdio>
#include <variant>

#include "command_line.hpp"
#include "flows.hpp"
#include "support/log.hpp"

namespace {

zyr::Result<void> dispatch(const zyr::cli::Command& command) {
  using namespace zyr::cli;
  return std::visit(
      [](const auto& args) -> zyr::Result<void> {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, KernelCompile>) return run_kernel_compile(args);
        if constexpr (std::is_same_v<T, ObjectInspect>) return run_object_inspect(args);
        if constexpr (std::is_same_v<T, ObjectLink>) return run_object_link(args);
        if constexpr (std::is_same_v<T, PackageInspect>) return run_package_inspect(args);
        if constexpr (std::is_same_v<T, ProfileInspect>) return run_profile_inspect(args);
        if constexpr (std::is_same_v<T, ProfileQuery>) return run_profile_query(args);
        if constexpr (std::is_same_v<T, DeviceProbe>) return run_device_probe(args);
        if constexpr (std::is_same_v<T, Load>) return run_load(args);
        if constexpr (std::is_same_v<T, HostRun>) return run_host_run(args);
      },
      command);
}

}  // namespace

int main(int argc, char** argv) {
  zyr::log::init_logging();
  auto parsed = zyr::cli::parse_command_line(argc, argv);
  if (auto* exit = std::get_if<zyr::cli::ParseExit>(&parsed)) return exit->status;

  auto result = dispatch(std::get<zyr::cli::Arguments>(parsed).command);
  if (!result) {
    std::fflush(stdout);
    const std::string text = zyr::render_error(result.error()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  zyr::log::info(zyr::log::kStack, "command completed");
  std::fflush(stdout);
  return 0;
}
