// Application::read on arbitrary bytes: every input must give an
// Application or a PackageError, never a crash, a hang or an unbounded
// allocation. An accepted package is taken further through what its users
// do with it — validate again, recompute the digest, rebuild every tile
// image — since the reader promises those cannot fail on what it returns.
#include <sys/mman.h>
#include <unistd.h>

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
  // Inputs of odd length go through a file descriptor, as the program reads
  // packages (mapped, stored bytes released as they are decoded); the others
  // through the in-memory entry.
  zyr::package::PackageResult<zyr::package::Application> app =
      std::unexpected(zyr::package::PackageError::invalid("not read"));
  if (size % 2 == 1) {
    const int fd = ::memfd_create("package", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    app = zyr::package::Application::read(fd);
  } else {
    app = zyr::package::Application::read_bytes(std::span(data, size));
  }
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
