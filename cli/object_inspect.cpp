// The object-inspect flow: read the object whole, summarise it, print the
// summary as pretty JSON.
#include <fmt/core.h>

#include "elf/object_summary.hpp"
#include "flows.hpp"
#include "support/files.hpp"

namespace zyr::cli {

Result<void> run_object_inspect(const ObjectInspect& args) {
  auto bytes = read_file(args.object);
  if (!bytes) return std::unexpected(bytes.error().context("read " + args.object));
  auto summary = elf::inspect_object(*bytes);
  if (!summary) return std::unexpected(summary.error().to_error());
  fmt::print("{}\n", elf::summary_json(*summary));
  return {};
}

}  // namespace zyr::cli
