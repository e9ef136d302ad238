// Decoding the host call table and applying its operations: see
// application_table.hpp for the layout.
//
// The decoder walks the bytes with a cursor that refuses to read past the
// table's stated length, so a truncated or lying table is an error, never a
// read out of bounds. Batch boundaries must strictly increase and end at the
// slice count, as package validation requires of the host exchange, because
// the application steps through batches by them.
#include "sim/application_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "support/checked.hpp"
#include "support/sha256.hpp"

namespace zyr::sim {
namespace {

// Decodes the host call table and computes a call's output string from its input. read_call_table
// reads the fixed header with one Cursor, then walks the call records with a second Cursor
// confined to the table's stated length. Each record and its lists are proved against the bytes
// left before any are read, batch ends go through check_batch_ends, and bytes after the last call
// are refused. CallTable::find looks a call up by command word, and apply_operation runs one of
// the five operations.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kCallHeaderSize = 32;
constexpr std::size_t kSliceSize = 32;

// Reads little-endian integers one after another and does not check bounds itself, so callers
// prove the bytes with has() first, or rely on the header's 32-byte minimum.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Subtracting from the remaining size, rather than adding n to the position, means a huge n
  // cannot overflow the comparison.
  bool has(std::size_t n) const noexcept { return n <= bytes_.size() - at_; }
  std::size_t at() const noexcept { return at_; }

  std::uint32_t u32() noexcept {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[at_ + static_cast<std::size_t>(i)];
    at_ += 4;
    return v;
  }
  std::uint64_t u64() noexcept {
    // The low word is read in its own statement because the two operands of a single expression
    // would be unsequenced, and the order of the reads would be unspecified.
    const std::uint64_t low = u32();
    return low | (static_cast<std::uint64_t>(u32()) << 32);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// An empty list passes. Otherwise each end must exceed the previous one (starting from 0), and the
// last must equal the slice count: with 4 slices, {2, 4} passes, {2, 2} fails on the repeat, and
// {1, 3} fails because it stops at 3.
std::expected<void, std::string> check_batch_ends(const std::vector<std::uint32_t>& ends, std::size_t slices,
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

}  // namespace

const TableCall* CallTable::find(std::uint32_t command) const noexcept {
  for (const auto& call : calls) {
    if (call.command == command) return &call;
  }
  return nullptr;
}

std::expected<CallTable, std::string> read_call_table(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kCallTableMagic, sizeof kCallTableMagic) != 0) {
    return std::unexpected("no call table");
  }
  // The input holds at least 32 bytes, so the unchecked reads of offsets 8 to 31 stay inside it.
  // The word at offset 20 is the reserved one.
  Cursor header(bytes.subspan(8));
  const std::uint32_t length = header.u32();
  const std::uint32_t count = header.u32();
  CallTable table;
  table.command_page = header.u32();
  header.u32();
  table.command_offset = header.u64();
  // The length may be shorter than the input, which can run on past the table, but it cannot be
  // shorter than the header.
  if (length < kHeaderSize || length > bytes.size()) {
    return std::unexpected(fmt::format("call table length {} does not fit", length));
  }

  Cursor in(bytes.subspan(kHeaderSize, length - kHeaderSize));
  for (std::size_t c = 0; c < count; ++c) {
    // A huge call count cannot run away, because each record needs 32 bytes and the loop stops
    // with an error once they run out.
    if (!in.has(kCallHeaderSize)) return std::unexpected(fmt::format("call {} is truncated", c));
    TableCall call;
    call.command = in.u32();
    call.phases = in.u32();
    const std::uint32_t operation = in.u32();
    call.operand = in.u32();
    const std::uint32_t inputs = in.u32(), outputs = in.u32(), input_ends = in.u32(), output_ends = in.u32();
    if (operation < 1 || operation > 5) return std::unexpected(fmt::format("call {} has unknown operation {}", c, operation));
    call.operation = static_cast<HostOperation>(operation);

    // Every count is checked against the bytes left before anything is
    // reserved, so a huge count cannot make the decoder allocate.
    const auto list_bytes = checked_add<std::uint64_t>(
        (std::uint64_t{inputs} + outputs) * kSliceSize, (std::uint64_t{input_ends} + output_ends) * 4);
    // For example, 2 inputs, 1 output and one batch end each need 3 × 32 + 2 × 4 = 104 bytes. The
    // 64-bit products cannot overflow, and a failed add counts as truncation.
    if (!list_bytes || !in.has(*list_bytes)) return std::unexpected(fmt::format("call {} is truncated", c));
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
    for (auto [list, n] : {std::pair{&call.input_batch_ends, input_ends}, std::pair{&call.output_batch_ends, output_ends}}) {
      list->reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) list->push_back(in.u32());
    }
    if (auto r = check_batch_ends(call.input_batch_ends, inputs, c, "input"); !r) return std::unexpected(r.error());
    if (auto r = check_batch_ends(call.output_batch_ends, outputs, c, "output"); !r) return std::unexpected(r.error());
    table.calls.push_back(std::move(call));
  }
  // The table must end exactly at its stated length, so every stated byte has to belong to a call.
  if (in.has(1)) return std::unexpected("call table has bytes after its last call");
  return table;
}

std::vector<std::uint8_t> apply_operation(HostOperation operation, std::uint32_t operand,
                                          std::span<const std::uint8_t> input) {
  switch (operation) {
    case HostOperation::Copy: return {input.begin(), input.end()};
    case HostOperation::ByteReverse: return {input.rbegin(), input.rend()};
    case HostOperation::Xor: {
      std::vector<std::uint8_t> out(input.begin(), input.end());
      // With operand 0x11223344, bytes 0, 1, 2 and 3 are XORed with 0x44, 0x33, 0x22 and 0x11, and
      // the pattern then repeats.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= static_cast<std::uint8_t>(operand >> (8 * (i % 4)));
      return out;
    }
    case HostOperation::WordSum: {
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i < input.size(); i += 4) {
        std::uint32_t word = 0;
        // A trailing partial word is zero-padded: input 01 00 00 00 02 sums the words 1 and 2 to
        // 3, giving 03 00 00 00. The sum wraps modulo 2^32.
        for (std::size_t k = 0; k < 4 && i + k < input.size(); ++k) word |= std::uint32_t{input[i + k]} << (8 * k);
        sum += word;
      }
      return {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum >> 16),
              static_cast<std::uint8_t>(sum >> 24)};
    }
    case HostOperation::Sha256: {
      const auto digest = sha256(input);
      return {digest.begin(), digest.end()};
    }
  }
  // Reached only for a value outside the five enumerators, which yields an empty result.
  return {};
}

}  // namespace zyr::sim
