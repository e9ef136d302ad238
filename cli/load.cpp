// The load flow: read the package, open and configure the device through
// the runtime, read the bootloader, load the application and report the
// tile count. The order of these steps, and of the release of what they
// make, is OpenedApplication's (opened_application.hpp).
#include <fmt/format.h>

#include "flows.hpp"
#include "opened_application.hpp"

namespace zyr::cli {

Result<void> run_load(const Load& args) {
  auto opened = OpenedApplication::open(args.package, args.device, args.configuration);
  if (!opened) return std::unexpected(opened.error());
  if (auto r = opened->load(args.bootloader, args.final_mark); !r) return r;

  fmt::print("tiles={} load=PASS\n", opened->application().tiles.size());
  return {};
}

}  // namespace zyr::cli
