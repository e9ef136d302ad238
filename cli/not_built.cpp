/*
 * Builds the error returned by a flow this build does not provide.
 */
#include <fmt/format.h>

#include "flows.hpp"

namespace zyr::cli {

Error not_built(const char* subcommand) {
  return Error(fmt::format("{} is not available in this build yet", subcommand));
}

}  // namespace zyr::cli
