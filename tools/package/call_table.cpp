// Writing the host call table: see call_table.hpp, and
// sim/application_table.hpp for the byte layout (a 32-byte header, then per
// call a 32-byte record followed by its slices and batch ends), which this
// file writes and the simulator reads.
#include "package/call_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace zyr::package_writer {
namespace {

class Writer {
 public:
  void bytes(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void slice(const package::HostSlice& s) {
    u32(s.page);
    u32(0);
    u64(s.page_offset);
    u64(s.file_offset);
    u64(s.size);
  }
  std::vector<std::uint8_t> out;
};

}  // namespace

std::optional<TableOperation> table_operation(std::string_view word) {
  if (word == "copy") return TableOperation::Copy;
  if (word == "byte-reverse") return TableOperation::ByteReverse;
  if (word == "xor") return TableOperation::Xor;
  if (word == "word-sum") return TableOperation::WordSum;
  if (word == "sha256") return TableOperation::Sha256;
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> encode_call_table(const package::HostExchange& exchange,
                                                    std::span<const CallOperation> operations) {
  for (const auto& op : operations) {
    const bool known = std::any_of(exchange.calls.begin(), exchange.calls.end(),
                                   [&](const package::HostCall& c) { return c.name == op.call; });
    if (!known) return std::unexpected(Error(fmt::format("call table names unknown host call \"{}\"", op.call)));
  }
  Writer w;
  w.bytes("ZYRCALL1");
  w.u32(0);  // length, filled in below
  w.u32(0);  // call count, filled in below
  w.u32(exchange.command_page);
  w.u32(0);
  w.u64(exchange.command_offset);
  std::uint32_t count = 0;
  std::set<std::string, std::less<>> seen;
  for (const auto& call : exchange.calls) {
    if (!seen.insert(call.name).second) continue;
    const auto op = std::find_if(operations.begin(), operations.end(),
                                 [&](const CallOperation& o) { return o.call == call.name; });
    if (op == operations.end()) continue;
    w.u32(call.command);
    w.u32(call.phases);
    w.u32(static_cast<std::uint32_t>(op->operation));
    w.u32(op->operation == TableOperation::Xor ? op->operand : 0);
    w.u32(static_cast<std::uint32_t>(call.inputs.size()));
    w.u32(static_cast<std::uint32_t>(call.outputs.size()));
    w.u32(static_cast<std::uint32_t>(call.input_batch_ends.size()));
    w.u32(static_cast<std::uint32_t>(call.output_batch_ends.size()));
    for (const auto& s : call.inputs) w.slice(s);
    for (const auto& s : call.outputs) w.slice(s);
    for (const std::uint32_t e : call.input_batch_ends) w.u32(e);
    for (const std::uint32_t e : call.output_batch_ends) w.u32(e);
    ++count;
    if (w.out.size() > kCallTableCapacity) break;
  }
  if (w.out.size() > kCallTableCapacity) {
    return std::unexpected(Error(fmt::format("call table of more than {} bytes does not fit in tile memory at 0x{:x}",
                                             kCallTableCapacity, kCallTableAddress)));
  }
  const auto length = static_cast<std::uint32_t>(w.out.size());
  for (int i = 0; i < 4; ++i) {
    w.out[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    w.out[12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  return std::move(w.out);
}

Result<void> add_call_table(PackageBuilder& builder, std::span<const CallOperation> operations) {
  auto table = encode_call_table(builder.host_exchange, operations);
  if (!table) return std::unexpected(table.error());
  const auto tile = std::find_if(builder.tiles.begin(), builder.tiles.end(),
                                 [](const package::TileImage& t) { return t.physical_tile == kCallTableTile; });
  if (tile == builder.tiles.end()) return std::unexpected(Error("the call table needs a tile with physical_tile 0"));
  const std::uint64_t begin = kCallTableAddress, end = begin + table->size();
  for (const auto& s : tile->segments) {
    if (s.address < end && begin < std::uint64_t{s.address} + s.memory_size) {
      return std::unexpected(Error(fmt::format("the call table at 0x{:x} overlaps the segment at 0x{:x} of tile 0",
                                               kCallTableAddress, s.address)));
    }
  }
  builder.add_segment(*tile, kCallTableAddress, *table);
  return {};
}

}  // namespace zyr::package_writer
