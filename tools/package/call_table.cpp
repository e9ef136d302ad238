// Building the host call table of a package: see call_table.hpp. The bytes
// come from the contract's encoder (contract/call_table_codec.hpp), the one
// the simulated application's decoder mirrors.
#include "package/call_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "contract/call_table_codec.hpp"

namespace zyr::package_writer {
namespace {

// Copies each host slice's page, page offset, file offset and size into the contract's slice type,
// keeping their order.
std::vector<contract::TableSlice> table_slices(const std::vector<package::HostSlice>& slices) {
  std::vector<contract::TableSlice> out;
  out.reserve(slices.size());
  for (const auto& s : slices) out.push_back({s.page, s.page_offset, s.file_offset, s.size});
  return out;
}

// The table model of encode_call_table().
Result<contract::CallTable> call_table_for(const package::HostExchange& exchange,
                                           std::span<const CallOperation> operations) {
  // Every operation must name a call of the exchange, so an unknown name fails here before any
  // table entry is built.
  for (const auto& op : operations) {
    const bool known = std::any_of(exchange.calls.begin(), exchange.calls.end(),
                                   [&](const package::HostCall& c) { return c.name == op.call; });
    if (!known) return std::unexpected(Error(fmt::format("call table names unknown host call \"{}\"", op.call)));
  }
  contract::CallTable table{.command_page = exchange.command_page, .command_offset = exchange.command_offset};
  // When several calls share a name, only the first gets an entry; later duplicates are skipped.
  std::set<std::string, std::less<>> seen;
  for (const auto& call : exchange.calls) {
    if (!seen.insert(call.name).second) continue;
    // If the operation list names a call twice, only the first operation for it is used.
    const auto op =
        std::find_if(operations.begin(), operations.end(), [&](const CallOperation& o) { return o.call == call.name; });
    // Calls without an operation are left out of the table.
    if (op == operations.end()) continue;
    // The operand is kept only for Xor and is zero otherwise, so a stray operand on another
    // operation never reaches the bytes.
    table.calls.push_back({.command = call.command,
                           .phases = call.phases,
                           .operation = op->operation,
                           .operand = op->operation == contract::HostOperation::Xor ? op->operand : 0,
                           .inputs = table_slices(call.inputs),
                           .outputs = table_slices(call.outputs),
                           .input_batch_ends = call.input_batch_ends,
                           .output_batch_ends = call.output_batch_ends});
  }
  return table;
}

}  // namespace

// Exact, case-sensitive match; any other word yields nullopt.
std::optional<contract::HostOperation> table_operation(std::string_view word) {
  using contract::HostOperation;
  if (word == "copy") return HostOperation::Copy;
  if (word == "byte-reverse") return HostOperation::ByteReverse;
  if (word == "xor") return HostOperation::Xor;
  if (word == "word-sum") return HostOperation::WordSum;
  if (word == "sha256") return HostOperation::Sha256;
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> encode_call_table(const package::HostExchange& exchange,
                                                    std::span<const CallOperation> operations) {
  auto table = call_table_for(exchange, operations);
  if (!table) return std::unexpected(table.error());
  auto bytes = contract::encode_call_table(*table);
  // The contract encoder's failure, such as a table beyond its capacity, is wrapped into this
  // library's Error.
  if (!bytes) return std::unexpected(Error(std::move(bytes.error())));
  return std::move(*bytes);
}

Result<void> add_call_table(PackageBuilder& builder, std::span<const CallOperation> operations) {
  auto table = encode_call_table(builder.host_exchange, operations);
  if (!table) return std::unexpected(table.error());
  // The first tile whose physical_tile equals contract::kCallTableTile receives the table.
  const auto tile = std::find_if(builder.tiles.begin(), builder.tiles.end(), [](const package::TileImage& t) {
    return t.physical_tile == contract::kCallTableTile;
  });
  if (tile == builder.tiles.end()) return std::unexpected(Error("the call table needs a tile with physical_tile 0"));
  // The table occupies the half-open byte range [begin, end).
  const std::uint64_t begin = contract::kCallTableAddress, end = begin + table->size();
  for (const auto& s : tile->segments) {
    // This is a half-open overlap test using the segment's memory size, so its zero-filled tail
    // counts. For example, with begin 0x100 and 0x40 bytes, a segment at 0x130 of size 0x20
    // overlaps, but one starting at 0x140 does not.
    if (s.address < end && begin < std::uint64_t{s.address} + s.memory_size) {
      return std::unexpected(Error(fmt::format("the call table at 0x{:x} overlaps the segment at 0x{:x} of tile 0",
                                               contract::kCallTableAddress, s.address)));
    }
  }
  // This is reached only when no segment of the tile covers any of the table's bytes.
  builder.add_segment(*tile, contract::kCallTableAddress, *table);
  return {};
}

}  // namespace zyr::package_writer
