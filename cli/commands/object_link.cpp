// object-link: its arguments and its flow. The flow maps every object (in
// command-line order), links them into one tile image with the command
// line's region, entry and absolute symbols, writes the image and prints one
// report line. The image is written only after the link has succeeded, so a
// failed link leaves no output; it replaces the previous file whole or not
// at all (output_file.hpp), and an output that is one of the objects is
// refused before anything is read or written.
#include "commands/object_link.hpp"

#include <fmt/core.h>

#include <memory>
#include <span>

#include "elf/link.hpp"
#include "elf/object_file.hpp"
#include "options.hpp"
#include "support/files.hpp"
#include "support/output_file.hpp"
#include "value_parsers.hpp"

namespace zyr::cli {
namespace {

Result<void> run_object_link(const ObjectLink& args) {
  if (auto r = refuse_output_over_input(args.output, args.objects); !r) return r;
  std::vector<MappedFile> files;
  std::vector<std::span<const std::uint8_t>> objects;
  files.reserve(args.objects.size());
  for (const auto& path : args.objects) {
    auto file = MappedFile::open(path, elf::object_file_limit());
    if (!file) return std::unexpected(file.error().context("read " + path));
    files.push_back(std::move(*file));
  }
  for (const auto& file : files) objects.push_back(file.bytes());

  elf::LinkOptions options;
  options.image_base = kImageBase;
  options.regions = {{args.base, kExecutableEnd}};
  options.entry_symbol = args.entry;
  for (const auto& [name, address] : args.symbol) options.externals.insert_or_assign(name, address);

  auto image = elf::link(objects, options);
  // An object that shrank during the link read as zeros past its new end.
  for (const auto& file : files) {
    if (auto unchanged = file.check_unchanged(); !unchanged) return std::unexpected(unchanged.error());
  }
  if (!image) return std::unexpected(image.error().to_error());
  if (auto written = write_file_atomically(args.output, image->bytes); !written) {
    return std::unexpected(written.error().context("write " + args.output));
  }
  fmt::print("base=0x{:x} entry=0x{:x} bytes={} symbols={}\n", image->base, image->entry, image->bytes.size(),
             image->symbols.size());
  return {};
}

}  // namespace

CommandBuilder register_object_link(CLI::App& app) {
  auto args = std::make_shared<ObjectLink>();
  app.description("Link kernel objects into one raw tile memory image");
  add_paths(app, "OBJECTS", args->objects, "OBJECTS")->required()->description("Kernel objects to link");
  add_path(app, "-o,--output", args->output, "OUTPUT")->required()->description("Image file to write");
  add_parsed(app, "--base", args->base, parse_u32, "BASE")
      ->default_str(fmt::format("0x{:x}", kImageBase))
      ->description("Address of the image's first byte (decimal or 0x hex)");
  app.add_option("--entry", args->entry)
      ->type_name("ENTRY")
      ->required()
      ->description("Entry symbol; only sections it reaches are kept");
  add_parsed_each(app, "--symbol", args->symbol, parse_symbol, "SYMBOL")
      ->description("Absolute symbol NAME=ADDRESS (repeatable)");
  return build_from(args, run_object_link);
}

}  // namespace zyr::cli
