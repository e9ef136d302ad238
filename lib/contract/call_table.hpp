// The host call table of the simulated application: what each host call
// does, as the package authoring tool writes it into tile memory and the
// simulated application reads it back (both through call_table_codec.hpp).
//
// A real application knows its host calls from its compiled code. The
// simulated one has no code to run, so the package carries a small table in
// the memory of physical tile kCallTableTile at kCallTableAddress
// (tile_memory.hpp), and the application reads it from the rebuilt tile
// memory once it takes over. The table holds, per call: the command word,
// the number of phases, the input and output slices with their batch
// boundaries (the same values as the package's host exchange), and one
// HostOperation that turns the input string into the output string.
// Without a table, or with one that does not decode, the application only
// acknowledges.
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
//     8   4  operation (HostOperation)
//     12  4  operand: the xor key (other operations: 0)
//     16  4  input slice count
//     20  4  output slice count
//     24  4  input batch end count
//     28  4  output batch end count
//     32     input slices, then output slices, 32 bytes each:
//            u32 page, u32 reserved, u64 page offset, u64 file offset, u64 size
//            then the input batch ends, then the output batch ends, u32 each
//
// The table must end exactly at its stated length, and fit in the
// kCallTableCapacity bytes from its address to the end of tile memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contract/tile_memory.hpp"

namespace zyr::contract {

inline constexpr char kCallTableMagic[8] = {'Z', 'Y', 'R', 'C', 'A', 'L', 'L', '1'};
inline constexpr std::size_t kCallTableHeaderSize = 32;
inline constexpr std::size_t kCallRecordSize = 32;
inline constexpr std::size_t kTableSliceSize = 32;
inline constexpr std::size_t kBatchEndSize = 4;

// What a call computes from its input string. The result fills the output
// string from its start; output bytes beyond the result are 0.
enum class HostOperation : std::uint32_t {
  Copy = 1,         // the input unchanged
  ByteReverse = 2,  // the input, last byte first
  Xor = 3,          // input byte i XOR byte (i mod 4) of the little-endian operand
  WordSum = 4,      // 4 bytes: the wrapping sum of the input's little-endian 32-bit words (last one zero-padded)
  Sha256 = 5,       // 32 bytes: the SHA-256 of the input
};
inline constexpr HostOperation kFirstHostOperation = HostOperation::Copy;
inline constexpr HostOperation kLastHostOperation = HostOperation::Sha256;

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
  const TableCall* find(std::uint32_t command) const noexcept {
    for (const auto& call : calls) {
      if (call.command == command) return &call;
    }
    return nullptr;
  }
};

}  // namespace zyr::contract
