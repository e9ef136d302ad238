// Building consistent application packages in code.
//
// A PackageBuilder collects the model of an application (tiles, bindings,
// host exchange, entry points, configuration writes) and its content store.
// Content added twice is stored once: add_blob() returns the position of an
// existing blob with the same bytes. build() turns the whole into a
// RawPackage with every derived field filled in: each blob's SHA-256, its
// codec (zstd when that is smaller than the bytes, unless told otherwise),
// its uncompressedSize, and the build digest. Tests change the RawPackage
// afterwards to write inconsistent packages, and call seal() when the build
// digest should still match.
//
//   PackageBuilder b;
//   auto& tile = b.add_tile(0, contract::kSecondaryLoaderAddress);
//   b.add_segment(tile, contract::kSecondaryLoaderAddress, image_bytes);
//   write_package(b.build(), "app.zyrpkg");
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "package/application.hpp"
#include "package/package_writer.hpp"

namespace zyr::package_writer {

enum class Compression { Auto, Raw, Zstd };

class PackageBuilder {
 public:
  std::string compiler_version = "zyr-package 0.1.0";
  Compression compression = Compression::Auto;
  int zstd_level = 3;

  std::vector<package::TileImage> tiles;
  std::vector<package::Binding> inputs;
  std::vector<package::Binding> outputs;
  std::vector<package::Binding> weights;
  package::HostExchange host_exchange;
  std::vector<package::EntryPoint> entry_points;
  std::vector<package::DeviceConfigWrite> device_config_writes;

  // The position of the blob holding exactly `content`, added if new.
  std::size_t add_blob(std::span<const std::uint8_t> content);
  const std::vector<std::vector<std::uint8_t>>& blobs() const noexcept { return blobs_; }

  // Appends a tile; the reference is valid until the next add_tile.
  package::TileImage& add_tile(std::uint32_t physical_tile, std::uint32_t entry_point = package::kTileMemoryBase,
                               std::uint32_t command_address = 0, std::uint32_t diagnostic_address = 0);
  // Appends a segment whose stored bytes are `content` (memory_size defaults
  // to the content's length) and returns it.
  package::Segment& add_segment(package::TileImage& tile, std::uint32_t address, std::span<const std::uint8_t> content,
                                std::optional<std::uint32_t> memory_size = std::nullopt, std::uint32_t flags = 0);

  // The package with blobs encoded and every digest filled in.
  RawPackage build() const;

 private:
  std::vector<std::vector<std::uint8_t>> blobs_;
  std::unordered_map<Sha256Digest, std::size_t, package::DigestHash> index_;
};

// One blob encoded as a package stores it: zstd frame when `compression`
// asks for it (Auto: only when smaller than the bytes).
RawBlob encode_blob(std::span<const std::uint8_t> content, Compression compression, int zstd_level);

}  // namespace zyr::package_writer
