// The host call table for the simulated application, as a package gets it.
//
// The simulated device has no tile code to run, so a package meant to do
// real work in host-run on it carries a small table in tile memory
// (contract/call_table.hpp has its place, its byte layout and the
// operations: copy, byte-reverse, xor with a 32-bit key, 32-bit word sum,
// SHA-256). This file maps a package's host exchange and a list of
// operations onto that table and stores its bytes, encoded by the
// contract's encoder, as a segment of tile 0; the simulated application
// decodes them with the contract's decoder. tools/package/README.md
// describes the manifest fields.
//
//   PackageBuilder b;  ... tiles (with tile 0), host_exchange ...
//   add_call_table(b, {{"checksum", contract::HostOperation::Sha256}});
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/call_table.hpp"
#include "package/application.hpp"
#include "package/package_builder.hpp"
#include "support/error.hpp"

namespace zyr::package_writer {

// The manifest words: "copy", "byte-reverse", "xor", "word-sum", "sha256".
std::optional<contract::HostOperation> table_operation(std::string_view word);

struct CallOperation {
  std::string call;  // a host call name of the package
  contract::HostOperation operation = contract::HostOperation::Copy;
  std::uint32_t operand = 0;  // the xor key
};

// The table bytes for `exchange` with the given operations: the calls that
// have an operation, in package order (for a name used twice, the first
// call, as the host uses it), each with the call's slices and batch ends.
// Fails for an operation naming no call, or a table beyond its capacity.
Result<std::vector<std::uint8_t>> encode_call_table(const package::HostExchange& exchange,
                                                    std::span<const CallOperation> operations);

// Encodes the table for the builder's host exchange and stores it as a
// segment of tile contract::kCallTableTile at contract::kCallTableAddress.
// Fails without that tile, or when one of its segments already covers the
// table's bytes.
Result<void> add_call_table(PackageBuilder& builder, std::span<const CallOperation> operations);

}  // namespace zyr::package_writer
