// object-inspect: its argument and its flow. The flow reads the object
// whole, summarises it and prints the summary as pretty JSON.
#include "commands/object_inspect.hpp"

#include <fmt/core.h>

#include <memory>

#include "elf/object_file.hpp"
#include "elf/object_summary.hpp"
#include "options.hpp"
#include "support/files.hpp"

namespace zyr::cli {
namespace {

Result<void> run_object_inspect(const ObjectInspect& args) {
  auto bytes = read_file(args.object, elf::object_file_limit());
  if (!bytes) return std::unexpected(bytes.error().context("read " + args.object));
  auto summary = elf::inspect_object(*bytes);
  if (!summary) return std::unexpected(summary.error().to_error());
  fmt::print("{}\n", elf::summary_json(*summary));
  return {};
}

}  // namespace

CommandBuilder register_object_inspect(CLI::App& app) {
  auto args = std::make_shared<ObjectInspect>();
  app.description("Print a tile kernel object's summary as JSON");
  add_path(app, "OBJECT", args->object, "OBJECT")->required()->description("Kernel object file");
  return build_from(args, run_object_inspect);
}

}  // namespace zyr::cli
