// The host call table of the simulated application: what each host call
// does, as the package authoring tool (tools/package, call_table.*) writes
// it into tile memory.
//
// A real application knows its host calls from its compiled code. The
// simulated one has no code to run, so the package carries a small table in
// the memory of physical tile 0 at 0xE0000, and the application reads it
// from the rebuilt tile memory once it takes over. The table holds, per
// call: the command word, the number of phases, the input and output slices
// with their batch boundaries (the same values as the package's host
// exchange), and one operation from a short list that turns the input
// string into the output string. Without a table, or with one that does not
// decode, the application only acknowledges.
//
// Binary layout, all integers little-endian, no padding:
//
//   header (32 bytes)
//     0   8  magic "ZYRCALL1"
//     8   4  table length in bytes, header included
//     12  4  call count
//     16  4  command page
//     20  4  reserved, 0
//     24  8  command offset
//   call record, call count times (32 bytes, then its lists)
//     0   4  command word
//     4   4  phases
//     8   4  operation: 1 copy, 2 byte-reverse, 3 xor, 4 word-sum, 5 sha256
//     12  4  operand: the xor key (other operations: 0)
//     16  4  input slice count
//     20  4  output slice count
//     24  4  input batch end count
//     28  4  output batch end count
//     32     input slices, then output slices, 32 bytes each:
//            u32 page, u32 reserved, u64 page offset, u64 file offset, u64 size
//            then the input batch ends, then the output batch ends, u32 each
//
// The table must end exactly at its stated length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace zyr::sim {

// Where the table lives.
inline constexpr std::uint32_t kCallTableTile = 0;
inline constexpr std::uint32_t kCallTableAddress = 0xE0000;
inline constexpr std::uint32_t kCallTableCapacity = 0xE8000 - kCallTableAddress;  // to the end of tile memory
inline constexpr char kCallTableMagic[8] = {'Z', 'Y', 'R', 'C', 'A', 'L', 'L', '1'};

// What a call computes from its input string. The result fills the output
// string from its start; output bytes beyond the result are 0.
enum class HostOperation : std::uint32_t {
  Copy = 1,         // the input unchanged
  ByteReverse = 2,  // the input, last byte first
  Xor = 3,          // input byte i XOR byte (i mod 4) of the little-endian operand
  WordSum = 4,      // 4 bytes: the wrapping sum of the input's little-endian 32-bit words (last one zero-padded)
  Sha256 = 5,       // 32 bytes: the SHA-256 of the input
};

struct TableSlice {
  std::uint32_t page = 0;
  std::uint64_t page_offset = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
};

struct TableCall {
  std::uint32_t command = 0;
  std::uint32_t phases = 0;
  HostOperation operation = HostOperation::Copy;
  std::uint32_t operand = 0;
  std::vector<TableSlice> inputs;
  std::vector<TableSlice> outputs;
  std::vector<std::uint32_t> input_batch_ends;
  std::vector<std::uint32_t> output_batch_ends;
};

struct CallTable {
  std::uint32_t command_page = 0;
  std::uint64_t command_offset = 0;
  std::vector<TableCall> calls;

  // The first call with this command word, or null.
  const TableCall* find(std::uint32_t command) const noexcept;
};

// Decodes a table from the bytes at its address (they may run on past the
// table's end). The error says what is wrong; "no call table" when the
// magic is absent.
std::expected<CallTable, std::string> read_call_table(std::span<const std::uint8_t> bytes);

// The operation applied to a whole input string.
std::vector<std::uint8_t> apply_operation(HostOperation operation, std::uint32_t operand,
                                          std::span<const std::uint8_t> input);

}  // namespace zyr::sim
