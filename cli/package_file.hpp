// Reading the package a command line names. The file is opened here, so
// that a file that cannot be opened reports its own I/O error; everything
// after that is the package reader's.
#pragma once

#include <string>

#include "package/application.hpp"
#include "support/error.hpp"

namespace zyr::cli {

Result<package::Application> read_package(const std::string& path);

}  // namespace zyr::cli
