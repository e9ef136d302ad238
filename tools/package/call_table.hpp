// The host call table for the simulated application.
//
// The simulated device has no tile code to run, so a package meant to do
// real work in host-run on it carries a small table in the memory of
// physical tile 0 at 0xE0000: per host call, its command word, phases,
// slices and batch boundaries (copied from the host exchange) and one
// operation that the simulated application applies to the call's input
// string (copy, byte-reverse, xor with a 32-bit key, 32-bit word sum,
// SHA-256). sim/application_table.hpp reads it and documents the byte
// layout; tools/package/README.md describes the manifest fields.
//
//   PackageBuilder b;  ... tiles (with tile 0), host_exchange ...
//   add_call_table(b, {{"checksum", TableOperation::Sha256}});
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/application.hpp"
#include "package/package_builder.hpp"
#include "support/error.hpp"

namespace zyr::package_writer {

inline constexpr std::uint32_t kCallTableTile = 0;
inline constexpr std::uint32_t kCallTableAddress = 0xE0000;
inline constexpr std::uint32_t kCallTableCapacity = package::kTileMemoryEnd - kCallTableAddress;

enum class TableOperation : std::uint32_t { Copy = 1, ByteReverse = 2, Xor = 3, WordSum = 4, Sha256 = 5 };

// The manifest words: "copy", "byte-reverse", "xor", "word-sum", "sha256".
std::optional<TableOperation> table_operation(std::string_view word);

struct CallOperation {
  std::string call;  // a host call name of the package
  TableOperation operation = TableOperation::Copy;
  std::uint32_t operand = 0;  // the xor key
};

// The table for `exchange` with the given operations, calls in package
// order (for a name used twice, the first call, as the host uses it).
// Fails for an operation naming no call, or a table beyond its capacity.
Result<std::vector<std::uint8_t>> encode_call_table(const package::HostExchange& exchange,
                                                    std::span<const CallOperation> operations);

// Encodes the table for the builder's host exchange and stores it as a
// segment of tile 0 at 0xE0000. Fails without tile 0, or when a segment of
// tile 0 already covers the table's bytes.
Result<void> add_call_table(PackageBuilder& builder, std::span<const CallOperation> operations);

}  // namespace zyr::package_writer
