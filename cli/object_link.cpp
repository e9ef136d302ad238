// The object-link flow: map every object (in command-line order), link them
// into one tile image with the command line's region, entry and absolute
// symbols, write the image and print one report line. The image is written
// only after the link has succeeded, so a failed link leaves no output.
#include <fmt/core.h>

#include "elf/link.hpp"
#include "flows.hpp"
#include "support/files.hpp"

namespace zyr::cli {

namespace {

// The end of the executable region of tile memory that kernels are linked into.
constexpr std::uint32_t kExecutableEnd = 0x80000;
constexpr std::uint32_t kImageBase = 0x4c000;

}  // namespace

Result<void> run_object_link(const ObjectLink& args) {
  std::vector<MappedFile> files;
  std::vector<std::span<const std::uint8_t>> objects;
  files.reserve(args.objects.size());
  for (const auto& path : args.objects) {
    auto file = MappedFile::open(path);
    if (!file) return std::unexpected(file.error().context("read " + path));
    files.push_back(std::move(*file));
  }
  for (const auto& file : files) objects.push_back(file.bytes());

  elf::LinkOptions options;
  // Relocations are always relative to the start of tile memory's executable
  // area; --base only moves where placement starts.
  options.image_base = kImageBase;
  options.regions = {{args.base, kExecutableEnd}};
  options.entry_symbol = args.entry;
  for (const auto& [name, address] : args.symbol) options.externals.insert_or_assign(name, address);

  auto image = elf::link(objects, options);
  if (!image) return std::unexpected(image.error().to_error());
  if (auto written = write_file(args.output, image->bytes); !written) return written;
  fmt::print("base=0x{:x} entry=0x{:x} bytes={} symbols={}\n", image->base, image->entry, image->bytes.size(),
             image->symbols.size());
  return {};
}

}  // namespace zyr::cli
