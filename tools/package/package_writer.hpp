// Writing application packages, field by field.
//
// RawPackage holds every value a package file carries, exactly as it will be
// stored: header fields, blobs with their stored sha256, codec,
// uncompressedSize and data, the build digest bytes, and whether the
// hostExchange and buildDigest pointers are present at all. Nothing is
// checked or filled in here, so tests can write any inconsistent package
// they need; PackageBuilder (package_builder.hpp) produces consistent ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <capnp/message.h>

#include "package/application.hpp"
#include "support/error.hpp"

namespace zyr::package_writer {

struct RawBlob {
  std::vector<std::uint8_t> sha256;  // stored as is (any length)
  std::uint64_t uncompressed_size = 0;
  std::uint16_t codec = 0;  // 0 raw, 1 zstd; other values test unknown codecs
  std::vector<std::uint8_t> data;
};

struct RawPackage {
  std::uint32_t schema_version = package::kSchemaVersion;
  std::string compiler_version;  // any bytes, not checked for UTF-8
  std::string target{package::kTarget};
  std::uint32_t tile_memory_base = package::kTileMemoryBase;
  std::uint32_t tile_memory_size = package::kTileMemorySize;
  std::vector<RawBlob> blobs;
  std::vector<package::TileImage> tiles;  // Segment::blob must fit in 32 bits
  std::vector<package::Binding> inputs;
  std::vector<package::Binding> outputs;
  std::vector<package::Binding> weights;
  std::optional<package::HostExchange> host_exchange;  // nullopt: the pointer is absent
  std::vector<package::EntryPoint> entry_points;
  std::optional<std::vector<std::uint8_t>> build_digest;  // nullopt: the pointer is absent
  std::vector<package::DeviceConfigWrite> device_config_writes;
};

// The build digest a reader computes for this package: blob digests are the
// stored sha256 fields (zero-padded or cut to 32 bytes).
Sha256Digest model_digest(const RawPackage& package);
// Stores model_digest() as the package's build digest.
void seal(RawPackage& package);

// Fills `message` with the package, for callers that change the message
// further before writing it (tests of layouts the model cannot express).
void build_message(capnp::MessageBuilder& message, const RawPackage& package);

// The package as one Cap'n Proto message in stream framing.
std::vector<std::uint8_t> serialize(const RawPackage& package);
// Writes the message to a file, replacing it.
Result<void> write_package(const RawPackage& package, const std::string& path);

}  // namespace zyr::package_writer
