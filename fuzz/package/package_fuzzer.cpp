// Application::read on arbitrary bytes: every input must give an
// Application or a PackageError, never a crash, a hang or an unbounded
// allocation. An accepted package is taken further through what its users
// do with it — validate again, recompute the digest, rebuild every tile
// image — since the reader promises those cannot fail on what it returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "package/application.hpp"
#include "support/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    zyr::log::configure("off", zyr::log::Format::Plain);
    return true;
  }();
  (void)quiet;
  auto app = zyr::package::Application::read_bytes(std::span(data, size));
  if (!app) {
    (void)app.error().to_error();
    return 0;
  }
  if (!app->validate()) std::abort();
  (void)app->build_digest();
  for (const auto& tile : app->tiles) {
    auto image = app->tile_image(tile.physical_tile);
    if (!image && !tile.segments.empty()) std::abort();
  }
  return 0;
}
