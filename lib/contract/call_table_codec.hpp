// The one encoder and the one decoder of the host call table (layout in
// call_table.hpp): the package authoring tool encodes, the simulated
// application decodes.
//
// The encoder measures the table before writing a byte, so a table beyond
// its capacity costs nothing. The decoder walks the bytes with a cursor
// that refuses to read past the table's stated length, so a truncated or
// lying table is an error, never a read out of bounds; every list count is
// checked against the bytes left before anything is reserved, so a huge
// count cannot make it allocate. Batch boundaries must strictly increase
// and end at the slice count, as package validation requires of the host
// exchange, because the application steps through batches by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "contract/call_table.hpp"

namespace zyr::contract {
namespace call_table_detail {

class Writer {
 public:
  explicit Writer(std::size_t size) { out.reserve(size); }

  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void slice(const TableSlice& s) {
    u32(s.page);
    u32(0);
    u64(s.page_offset);
    u64(s.file_offset);
    u64(s.size);
  }
  void count(std::size_t n) { u32(static_cast<std::uint32_t>(n)); }

  std::vector<std::uint8_t> out;
};

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool has(std::uint64_t n) const noexcept { return n <= bytes_.size() - at_; }

  std::uint32_t u32() noexcept {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[at_ + static_cast<std::size_t>(i)];
    at_ += 4;
    return v;
  }
  std::uint64_t u64() noexcept {
    const std::uint64_t low = u32();
    return low | (static_cast<std::uint64_t>(u32()) << 32);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The encoded size of a call record with its lists.
inline std::uint64_t record_size(const TableCall& call) {
  return kCallRecordSize + kTableSliceSize * (std::uint64_t{call.inputs.size()} + call.outputs.size()) +
         kBatchEndSize * (std::uint64_t{call.input_batch_ends.size()} + call.output_batch_ends.size());
}

inline std::expected<void, std::string> check_batch_ends(const std::vector<std::uint32_t>& ends, std::size_t slices,
                                                         std::size_t call, const char* label) {
  std::uint32_t previous = 0;
  for (const std::uint32_t end : ends) {
    if (end <= previous || end > slices) {
      return std::unexpected(fmt::format("call {} has an invalid {} batch end {}", call, label, end));
    }
    previous = end;
  }
  if (!ends.empty() && previous != slices) {
    return std::unexpected(fmt::format("call {} {} batches do not cover its slices", call, label));
  }
  return {};
}

}  // namespace call_table_detail

// The table's bytes, calls in the order given. Fails when the table would
// not fit in its kCallTableCapacity bytes.
inline std::expected<std::vector<std::uint8_t>, std::string> encode_call_table(const CallTable& table) {
  std::uint64_t size = kCallTableHeaderSize;
  for (const auto& call : table.calls) {
    size += call_table_detail::record_size(call);
    if (size > kCallTableCapacity) break;
  }
  if (size > kCallTableCapacity) {
    return std::unexpected(fmt::format("call table of more than {} bytes does not fit in tile memory at 0x{:x}",
                                       kCallTableCapacity, kCallTableAddress));
  }

  call_table_detail::Writer w(static_cast<std::size_t>(size));
  w.out.insert(w.out.end(), std::begin(kCallTableMagic), std::end(kCallTableMagic));
  w.u32(static_cast<std::uint32_t>(size));
  w.count(table.calls.size());
  w.u32(table.command_page);
  w.u32(0);
  w.u64(table.command_offset);
  for (const auto& call : table.calls) {
    w.u32(call.command);
    w.u32(call.phases);
    w.u32(static_cast<std::uint32_t>(call.operation));
    w.u32(call.operand);
    w.count(call.inputs.size());
    w.count(call.outputs.size());
    w.count(call.input_batch_ends.size());
    w.count(call.output_batch_ends.size());
    for (const auto& s : call.inputs) w.slice(s);
    for (const auto& s : call.outputs) w.slice(s);
    for (const std::uint32_t e : call.input_batch_ends) w.u32(e);
    for (const std::uint32_t e : call.output_batch_ends) w.u32(e);
  }
  return std::move(w.out);
}

// Decodes a table from the bytes at its address (they may run on past the
// table's end). The error says what is wrong; "no call table" when the
// magic is absent.
inline std::expected<CallTable, std::string> decode_call_table(std::span<const std::uint8_t> bytes) {
  using call_table_detail::Cursor;
  if (bytes.size() < kCallTableHeaderSize || std::memcmp(bytes.data(), kCallTableMagic, sizeof kCallTableMagic) != 0) {
    return std::unexpected("no call table");
  }
  Cursor header(bytes.subspan(sizeof kCallTableMagic));
  const std::uint32_t length = header.u32();
  const std::uint32_t count = header.u32();
  CallTable table;
  table.command_page = header.u32();
  header.u32();
  table.command_offset = header.u64();
  if (length < kCallTableHeaderSize || length > bytes.size()) {
    return std::unexpected(fmt::format("call table length {} does not fit", length));
  }

  Cursor in(bytes.subspan(kCallTableHeaderSize, length - kCallTableHeaderSize));
  for (std::size_t c = 0; c < count; ++c) {
    if (!in.has(kCallRecordSize)) return std::unexpected(fmt::format("call {} is truncated", c));
    TableCall call;
    call.command = in.u32();
    call.phases = in.u32();
    const std::uint32_t operation = in.u32();
    call.operand = in.u32();
    const std::uint32_t inputs = in.u32(), outputs = in.u32(), input_ends = in.u32(), output_ends = in.u32();
    if (operation < static_cast<std::uint32_t>(kFirstHostOperation) ||
        operation > static_cast<std::uint32_t>(kLastHostOperation)) {
      return std::unexpected(fmt::format("call {} has unknown operation {}", c, operation));
    }
    call.operation = static_cast<HostOperation>(operation);

    // Four u32 counts: the sum cannot overflow 64 bits.
    const std::uint64_t list_bytes =
        (std::uint64_t{inputs} + outputs) * kTableSliceSize + (std::uint64_t{input_ends} + output_ends) * kBatchEndSize;
    if (!in.has(list_bytes)) return std::unexpected(fmt::format("call {} is truncated", c));
    for (auto [list, n] : {std::pair{&call.inputs, inputs}, std::pair{&call.outputs, outputs}}) {
      list->reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        TableSlice slice;
        slice.page = in.u32();
        in.u32();
        slice.page_offset = in.u64();
        slice.file_offset = in.u64();
        slice.size = in.u64();
        list->push_back(slice);
      }
    }
    for (auto [list, n] :
         {std::pair{&call.input_batch_ends, input_ends}, std::pair{&call.output_batch_ends, output_ends}}) {
      list->reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) list->push_back(in.u32());
    }
    if (auto r = call_table_detail::check_batch_ends(call.input_batch_ends, inputs, c, "input"); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = call_table_detail::check_batch_ends(call.output_batch_ends, outputs, c, "output"); !r) {
      return std::unexpected(r.error());
    }
    table.calls.push_back(std::move(call));
  }
  if (in.has(1)) return std::unexpected("call table has bytes after its last call");
  return table;
}

}  // namespace zyr::contract
