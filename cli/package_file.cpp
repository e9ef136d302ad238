// read_package: open(2) the file, hand the descriptor to the package reader
// (which closes it), and turn a package error into the command's error.
#include "package_file.hpp"

#include <fcntl.h>

namespace zyr::cli {

Result<package::Application> read_package(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  auto app = package::Application::read(fd, path);
  if (!app) return std::unexpected(app.error().to_error());
  return std::move(*app);
}

}  // namespace zyr::cli
