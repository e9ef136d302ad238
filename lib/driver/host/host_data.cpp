// Host call data movement: see host_data.hpp.
//
// Every copy goes through slice_bytes(), which finds the slice's page and
// returns the slice's bytes of the buffer, or the error for a page the
// session does not have ("missing input page" / "missing output page") or a
// slice that reaches outside its page. The string side of each copy is
// bounded by the string lengths the callers check first (copy_input checks
// the input length; output strings are made at the output length), and
// checked again here so that no caller can read or write past a string.
#include "driver/host/host_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "support/checked.hpp"

namespace zyr::driver {
namespace {

// The slice's page bytes inside `storage`.
template <typename Byte>
DriverResult<std::span<Byte>> slice_bytes(std::span<Byte> storage, const HostPageMap& pages,
                                          const package::HostSlice& slice, const char* missing) {
  const auto it = pages.find(slice.page);
  if (it == pages.end()) return std::unexpected(DriverError::invalid(missing));
  const HostPageRange& page = it->second;
  const auto end_in_page = checked_add<std::uint64_t>(slice.page_offset, slice.size);
  const auto page_end = checked_add<std::size_t>(page.offset, page.size);
  if (!end_in_page || *end_in_page > page.size || !page_end || *page_end > storage.size()) {
    return std::unexpected(DriverError::invalid(fmt::format("host slice outside page {}", slice.page)));
  }
  return storage.subspan(page.offset + slice.page_offset, slice.size);
}

// Whether [file_offset, file_offset + size) lies inside a string of `length` bytes.
bool covers(std::size_t length, const package::HostSlice& slice) {
  const auto end = checked_add<std::uint64_t>(slice.file_offset, slice.size);
  return end && *end <= length;
}

DriverResult<std::uint64_t> string_length(const package::HostCall& call, const std::vector<package::HostSlice>& slices,
                                          const char* direction) {
  std::uint64_t length = 0;
  for (const auto& slice : slices) {
    const auto end = checked_add<std::uint64_t>(slice.file_offset, slice.size);
    if (!end) {
      return std::unexpected(
          DriverError::invalid(fmt::format("host call {} {} length overflows", call.name, direction)));
    }
    length = std::max(length, *end);
  }
  return length;
}

// memcpy without the undefined case: an empty slice of an empty string has
// null pointers on both sides.
void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
  if (n != 0) std::memcpy(to, from, n);
}

// The host's physical memory in bytes: no output string can be larger.
std::uint64_t physical_memory() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
  return checked_mul<std::uint64_t>(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size))
      .value_or(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

DriverResult<std::uint64_t> host_input_length(const package::HostCall& call) {
  return string_length(call, call.inputs, "input");
}

DriverResult<std::uint64_t> host_output_length(const package::HostCall& call) {
  return string_length(call, call.outputs, "output");
}

DriverResult<std::vector<std::uint8_t>> new_output_string(const package::HostCall& call) {
  const auto length = host_output_length(call);
  if (!length) return std::unexpected(length.error());
  // The length comes from the package, not from anything the host holds, so
  // it may be more than this host can give; that is an error, not an abort.
  // A length beyond the machine's memory is refused without trying, so that
  // no allocator is ever asked for an absurd size.
  if (*length <= physical_memory()) {
    try {
      return std::vector<std::uint8_t>(static_cast<std::size_t>(*length));
    } catch (const std::length_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return std::unexpected(
      DriverError::invalid(fmt::format("host call {} output of {} bytes cannot be allocated", call.name, *length)));
}

DriverResult<void> copy_input(std::span<std::uint8_t> storage, const HostPageMap& pages, const package::HostCall& call,
                              std::span<const std::uint8_t> input) {
  const auto length = host_input_length(call);
  if (!length) return std::unexpected(length.error());
  if (input.size() != *length) {
    return std::unexpected(DriverError::invalid(fmt::format("{} expects {} bytes", call.name, *length)));
  }
  for (const auto& slice : call.inputs) {
    if (auto r = copy_input_slice(storage, pages, slice, input); !r) return r;
  }
  return {};
}

DriverResult<void> poison_output(std::span<std::uint8_t> storage, const HostPageMap& pages,
                                 const package::HostCall& call) {
  for (const auto& slice : call.outputs) {
    const auto bytes = slice_bytes(storage, pages, slice, "missing output page");
    if (!bytes) return std::unexpected(bytes.error());
    if (!bytes->empty()) std::memset(bytes->data(), kPoisonByte, bytes->size());
  }
  return {};
}

DriverResult<std::vector<std::uint8_t>> copy_output(std::span<const std::uint8_t> storage, const HostPageMap& pages,
                                                    const package::HostCall& call) {
  auto output = new_output_string(call);
  if (!output) return std::unexpected(output.error());
  for (const auto& slice : call.outputs) {
    const auto bytes = slice_bytes(storage, pages, slice, "missing output page");
    if (!bytes) return std::unexpected(bytes.error());
    // new_output_string made the string long enough for every slice.
    copy_bytes(output->data() + slice.file_offset, bytes->data(), bytes->size());
  }
  return output;
}

DriverResult<void> copy_input_slice(std::span<std::uint8_t> storage, const HostPageMap& pages,
                                    const package::HostSlice& slice, std::span<const std::uint8_t> input) {
  const auto bytes = slice_bytes(storage, pages, slice, "missing input page");
  if (!bytes) return std::unexpected(bytes.error());
  if (!covers(input.size(), slice)) return std::unexpected(DriverError::invalid("input does not cover host slice"));
  copy_bytes(bytes->data(), input.data() + slice.file_offset, bytes->size());
  return {};
}

DriverResult<void> capture_output_slice(std::span<const std::uint8_t> storage, const HostPageMap& pages,
                                        const package::HostSlice& slice, StreamedOutput& output) {
  const auto bytes = slice_bytes(storage, pages, slice, "missing output page");
  if (!bytes) return std::unexpected(bytes.error());
  if (!covers(output.bytes.size(), slice))
    return std::unexpected(DriverError::invalid("output does not cover host slice"));
  copy_bytes(output.bytes.data() + slice.file_offset, bytes->data(), bytes->size());
  ++output.captured;
  return {};
}

std::vector<BatchRange> host_batch_ranges(std::span<const std::uint32_t> ends, std::size_t slices) {
  std::vector<BatchRange> batches;
  if (ends.empty()) {
    batches.reserve(slices);
    for (std::size_t i = 0; i < slices; ++i) batches.push_back({i, i + 1});
    return batches;
  }
  batches.reserve(ends.size());
  std::size_t begin = 0;
  for (const std::uint32_t end : ends) {
    batches.push_back({begin, end});
    begin = end;
  }
  return batches;
}

bool host_call_reuses_storage(const package::HostCall& call) {
  // The walk over the slices stops at the first slice that overlaps one
  // before it, so the answer is whether any two slices overlap at all.
  // Sorting the ranges finds that in n log n instead of comparing every
  // pair. A slice of size 0 holds no page bytes and overlaps nothing.
  struct Range {
    std::uint32_t page;
    std::uint64_t start;
    std::uint64_t end;
  };
  std::vector<Range> ranges;
  ranges.reserve(call.inputs.size() + call.outputs.size());
  for (const auto* slices : {&call.inputs, &call.outputs}) {
    for (const auto& slice : *slices) {
      if (slice.size == 0) continue;
      const std::uint64_t end =
          checked_add<std::uint64_t>(slice.page_offset, slice.size).value_or(std::numeric_limits<std::uint64_t>::max());
      ranges.push_back({slice.page, slice.page_offset, end});
    }
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.page != b.page ? a.page < b.page : a.start < b.start; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const Range& before = ranges[i - 1];
    if (before.page == ranges[i].page && ranges[i].start < before.end) return true;
    // Carry the furthest end of the page forward, so a long range overlaps
    // every later range that starts inside it, not only its neighbour.
    if (before.page == ranges[i].page) ranges[i].end = std::max(ranges[i].end, before.end);
  }
  return false;
}

}  // namespace zyr::driver
