// package-inspect: its arguments and its flow. The flow reads and checks a
// package the way `load` does, then prints a one-line summary and, on
// request, one line per binding and the layout of one tile. Names are
// quoted; the other stored texts (the producer, a binding's element type)
// are printed with their unprintable characters escaped, so that a package
// cannot add report lines or reach the terminal's controls.
#include "commands/package_inspect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "options.hpp"
#include "package/application.hpp"
#include "package_file.hpp"
#include "report_text.hpp"
#include "support/printable_text.hpp"
#include "value_parsers.hpp"

namespace zyr::cli {
namespace {

std::string shape_text(const std::vector<std::uint32_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

void print_bindings(const package::Application& app) {
  const std::pair<const char*, const std::vector<package::Binding>*> lists[] = {
      {"input", &app.inputs}, {"output", &app.outputs}, {"weight", &app.weights}};
  for (const auto& [kind, bindings] : lists) {
    for (const auto& b : *bindings) {
      fmt::print("binding kind={} name={} dtype={} shape={} slices={}\n", kind, quoted(b.name), printable_text(b.dtype),
                 shape_text(b.shape), b.slices.size());
    }
  }
}

Result<void> run_package_inspect(const PackageInspect& args) {
  auto read = read_package(args.package);
  if (!read) return std::unexpected(read.error());
  const package::Application& app = *read;

  const std::uint64_t stored_bytes =
      std::accumulate(app.blobs.begin(), app.blobs.end(), std::uint64_t{0},
                      [](std::uint64_t sum, const package::Blob& b) { return sum + b.bytes.size(); });
  fmt::print("producer={} tiles={} blobs={} storedBytes={} inputs={} outputs={} weights={} entries={} calls={}\n",
             printable_text(app.compiler_version), app.tiles.size(), app.blobs.size(), stored_bytes, app.inputs.size(),
             app.outputs.size(), app.weights.size(), app.entry_points.size(), app.host_exchange.calls.size());

  if (args.bindings) print_bindings(app);

  if (args.tile) {
    const auto tile = std::find_if(app.tiles.begin(), app.tiles.end(),
                                   [&](const package::TileImage& t) { return t.physical_tile == *args.tile; });
    if (tile == app.tiles.end()) {
      std::fflush(stdout);
      return std::unexpected(Error(fmt::format("package has no physical tile {}", *args.tile)));
    }
    fmt::print("tile={} entry=0x{:x} command=0x{:x} diagnostic=0x{:x} segments={}\n", tile->physical_tile,
               tile->entry_point, tile->command_address, tile->diagnostic_address, tile->segments.size());
    for (const auto& s : tile->segments) {
      fmt::print("segment address=0x{:x} memorySize={} fileSize={} flags=0x{:x}\n", s.address, s.memory_size,
                 s.file_size, s.flags);
    }
  }
  std::fflush(stdout);
  return {};
}

}  // namespace

CommandBuilder register_package_inspect(CLI::App& app) {
  auto args = std::make_shared<PackageInspect>();
  app.description("Read, verify and summarise an application package");
  add_path(app, "PACKAGE", args->package, "PACKAGE")->required()->description("Application package file");
  add_switch(app, "--bindings", args->bindings)->description("Also print one line per input, output and weight");
  add_parsed(app, "--tile", args->tile, parse_decimal_u32, "TILE")
      ->description("Also print the layout of this physical tile");
  return build_from(args, run_package_inspect);
}

}  // namespace zyr::cli
