// The object-inspect flow: read the object whole, summarise it, print the
// summary as pretty JSON.
#include <cstdio>

#include "flows.hpp"
#include "support/files.hpp"

namespace zyr::cli {

Result<void> run_object_inspect(const ObjectInspect& args) {
  auto bytes = read_file(args.object);
  if (!bytes) return std::unexpected(bytes.error().context("read " + args.object));
  return std::unexpected(not_built("object-inspect"));
}

}  // namespace zyr::cli
