// load: its arguments and its flow. The flow reads the package, opens and
// configures the device through the runtime, reads the bootloader, loads
// the application and reports the tile count. The order of these steps, and
// of the release of what they make, is OpenedApplication's
// (opened_application.hpp). The device is closed before the report line, so
// a failure at its release (a dump that cannot be written) fails the load.
#include "commands/load.hpp"

#include <fmt/format.h>

#include <memory>

#include "opened_application.hpp"
#include "options.hpp"
#include "value_parsers.hpp"

namespace zyr::cli {
namespace {

Result<void> run_load(const Load& args) {
  auto opened = OpenedApplication::open(args.package, args.device, args.configuration);
  if (!opened) return std::unexpected(opened.error());
  if (auto r = opened->load(args.bootloader, args.final_mark); !r) return r;
  if (auto r = opened->close(); !r) return r;

  fmt::print("tiles={} load=PASS\n", opened->application().tiles.size());
  return {};
}

}  // namespace

CommandBuilder register_load(CLI::App& app) {
  auto args = std::make_shared<Load>();
  app.description("Load an application up to its initial synchronisation");
  add_application_files(app, args->package, args->bootloader, args->configuration);
  add_parsed(app, "--final-mark", args->final_mark, parse_decimal_u32, "FINAL_MARK")
      ->default_str(std::to_string(args->final_mark))
      ->description("Last mark of the initial synchronisation (0: the batch count)");
  add_device(app, args->device);
  return build_from(args, run_load);
}

}  // namespace zyr::cli
