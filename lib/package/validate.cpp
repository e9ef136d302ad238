// Application::validate: the consistency rules of a package.
//
// The rules run in a fixed order and the first broken one is the error:
// there must be tiles; configuration writes are aligned and unique; each
// tile's number is unique and its segments lie in tile memory, point at real
// blob bytes and do not overlap; binding names are unique and their slices
// lie in the memory of existing tiles; the host page table, the start-up
// protocol and every host call agree with each other. All sums of sizes and
// addresses are checked: a sum that does not fit its type counts as out of
// bounds, never as a wrapped small number. Only small sets and maps are
// allocated (seen offsets, tile numbers, binding names, page sizes).
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "package/application.hpp"
#include "support/checked.hpp"

namespace zyr::package {
namespace {

std::unexpected<PackageError> invalid(std::string text) {
  return std::unexpected(PackageError::invalid(std::move(text)));
}

// [start, start + length) lies in tile memory; the end is computed without wrapping.
bool in_tile_memory(std::uint32_t start, std::uint64_t length) {
  const auto end = checked_add<std::uint64_t>(start, length);
  return start >= kTileMemoryBase && end && *end <= kTileMemoryEnd;
}

PackageResult<void> validate_tile(const TileImage& tile, const std::vector<Blob>& blobs) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // [start, end) of segments that occupy memory
  ranges.reserve(tile.segments.size());
  for (const Segment& s : tile.segments) {
    const auto end = checked_add<std::uint32_t>(s.address, s.memory_size);
    if (!end) return invalid("segment address overflow");
    const bool valid = s.address >= kTileMemoryBase && *end <= kTileMemoryEnd && s.file_size <= s.memory_size &&
                       s.blob < blobs.size() && [&] {
                         const auto last = checked_add<std::uint64_t>(s.blob_offset, s.file_size);
                         return last && *last <= blobs[s.blob].bytes.size();
                       }();
    if (!valid) return invalid(fmt::format("invalid segment on tile {}", tile.physical_tile));
    if (s.memory_size != 0) ranges.emplace_back(s.address, *end);
  }
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const auto& [prev_start, prev_end] = ranges[i - 1];
    const auto& [next_start, next_end] = ranges[i];
    if (next_start < prev_end) {
      return invalid(fmt::format("overlapping segments on tile {}: 0x{:x}..0x{:x} and 0x{:x}..0x{:x}",
                                 tile.physical_tile, prev_start, prev_end, next_start, next_end));
    }
  }
  return {};
}

PackageResult<void> validate_binding(const Binding& binding, const std::unordered_set<std::uint32_t>& tile_numbers) {
  for (const RegionSlice& slice : binding.slices) {
    const auto size = checked_cast<std::uint32_t>(slice.size);
    if (!size) return invalid(fmt::format("binding {} slice is too large", binding.name));
    if (!checked_add<std::uint32_t>(slice.tile_address, *size)) return invalid("binding address overflow");
    if (!tile_numbers.contains(slice.tile) || !in_tile_memory(slice.tile_address, *size)) {
      return invalid(fmt::format("binding {} references invalid tile memory", binding.name));
    }
  }
  return {};
}

// offset + size <= limit, with a sum past 64 bits counting as greater.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  const auto end = checked_add(offset, size);
  return end && *end <= limit;
}

}  // namespace

// A non-empty boundary list is strictly increasing, each boundary at most the
// slice count, and ends at the slice count.
PackageResult<void> validate_host_batch_ends(const HostCall& call, std::string_view label,
                                             const std::vector<std::uint32_t>& ends, std::size_t slice_count) {
  if (ends.empty()) return {};
  std::uint64_t previous = 0;
  for (const std::uint32_t boundary : ends) {
    if (boundary <= previous || boundary > slice_count) {
      return invalid(fmt::format("host call {} has invalid {} batch boundary {}", call.name, label, boundary));
    }
    previous = boundary;
  }
  if (previous != slice_count) {
    return invalid(
        fmt::format("host call {} {} batches cover {} of {} slices", call.name, label, previous, slice_count));
  }
  return {};
}

PackageResult<void> Application::validate() const {
  if (tiles.empty()) return invalid("application has no tiles");

  std::unordered_set<std::uint32_t> offsets;
  for (const DeviceConfigWrite& w : device_config_writes) {
    if (w.offset % 4 != 0 || !offsets.insert(w.offset).second) {
      return invalid("unaligned or duplicate device configuration write");
    }
  }

  std::unordered_set<std::uint32_t> tile_numbers;
  tile_numbers.reserve(tiles.size());
  for (const TileImage& tile : tiles) {
    if (!tile_numbers.insert(tile.physical_tile).second) {
      return invalid(fmt::format("duplicate physical tile {}", tile.physical_tile));
    }
    if (auto r = validate_tile(tile, blobs); !r) return r;
  }

  std::unordered_set<std::string_view> names;
  for (const auto* list : {&inputs, &outputs, &weights}) {
    for (const Binding& binding : *list) {
      if (binding.name.empty() || !names.insert(binding.name).second) {
        return invalid(fmt::format("empty or duplicate binding {}", binding.name));
      }
      if (auto r = validate_binding(binding, tile_numbers); !r) return r;
    }
  }

  const HostExchange& exchange = host_exchange;
  std::unordered_map<std::uint32_t, std::uint64_t> page_sizes;
  for (const HostPage& page : exchange.pages) {
    if (!page_sizes.emplace(page.index, page.size).second) return invalid("invalid host page table");
  }
  for (const std::uint32_t page : exchange.attach_order) {
    if (!page_sizes.contains(page)) return invalid("invalid host page table");
  }

  if (!exchange.calls.empty()) {
    const auto command_page = page_sizes.find(exchange.command_page);
    if (command_page == page_sizes.end() || !fits(exchange.command_offset, 4, command_page->second)) {
      return invalid("invalid host startup protocol");
    }
  }

  for (const HostCall& call : exchange.calls) {
    if (call.invocations == 0) return invalid(fmt::format("host call {} has no invocations", call.name));
    if (auto r = validate_host_batch_ends(call, "input", call.input_batch_ends, call.inputs.size()); !r) return r;
    if (auto r = validate_host_batch_ends(call, "output", call.output_batch_ends, call.outputs.size()); !r) return r;
    for (const auto* slices : {&call.inputs, &call.outputs}) {
      for (const HostSlice& slice : *slices) {
        const auto page = page_sizes.find(slice.page);
        if (page == page_sizes.end()) return invalid(fmt::format("host call {} references missing page", call.name));
        if (!fits(slice.page_offset, slice.size, page->second)) {
          return invalid(fmt::format("host call {} exceeds page bounds", call.name));
        }
      }
    }
  }
  return {};
}

}  // namespace zyr::package
