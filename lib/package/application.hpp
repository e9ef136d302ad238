// The in-memory application package.
//
// `Application` is what a package file becomes once it has been read,
// decoded and checked: the decoded content store (blobs, each with its
// SHA-256), every tile's segments, the input, output and weight bindings, the
// host exchange protocol, the entry points and the device configuration
// writes. All types are plain values with public fields in the order of the
// package schema. `Application::read` (application_read.cpp) is the only way
// a package becomes an `Application` for the rest of the program, and it
// hands out only applications that passed `validate` (validate.cpp) and
// whose stored build digest matches `build_digest` (build_digest.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contract/tile_memory.hpp"
#include "package/package_error.hpp"
#include "support/files.hpp"
#include "support/sha256.hpp"

namespace zyr::package {

inline constexpr std::uint32_t kSchemaVersion = 2;
inline constexpr std::string_view kTarget = "zyr21";
// The tile memory every segment must lie in.
using contract::kTileMemoryBase;
using contract::kTileMemoryEnd;
using contract::kTileMemorySize;

// An allocator whose resize() leaves new bytes uninitialised: decoded blob
// content is written by the decoder right after allocation, and zero-filling
// a gigabyte first would cost as much as a third of the decode.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteVector = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

struct Blob {
  ByteVector bytes;       // the decoded content
  Sha256Digest digest{};  // SHA-256 of bytes
};

struct Segment {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::size_t blob = 0;  // index into Application::blobs (the package's blobIndex)
  std::uint64_t blob_offset = 0;
  std::uint32_t file_size = 0;
  std::uint32_t flags = 0;

  bool operator==(const Segment&) const = default;
};

struct TileImage {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t command_address = 0;
  std::uint32_t diagnostic_address = 0;
  std::vector<Segment> segments;

  bool operator==(const TileImage&) const = default;
};

struct RegionSlice {
  std::uint32_t tile = 0;
  std::uint32_t tile_address = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;

  bool operator==(const RegionSlice&) const = default;
};

struct Binding {
  std::string name;
  std::string dtype;
  std::vector<std::uint32_t> shape;
  std::vector<RegionSlice> slices;

  bool operator==(const Binding&) const = default;
};

struct HostPage {
  std::uint32_t index = 0;
  std::uint64_t size = 0;

  bool operator==(const HostPage&) const = default;
};

struct HostSlice {
  std::uint32_t page = 0;
  std::uint64_t page_offset = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;

  bool operator==(const HostSlice&) const = default;
};

struct HostCall {
  std::string name;
  std::uint32_t command = 0;
  std::uint32_t phases = 0;
  std::vector<HostSlice> inputs;
  std::vector<HostSlice> outputs;
  std::uint32_t invocations = 1;
  std::vector<std::uint32_t> input_batch_ends;
  std::vector<std::uint32_t> output_batch_ends;

  bool operator==(const HostCall&) const = default;
};

struct HostExchange {
  std::uint32_t startup_mark = 0;
  std::uint32_t command_page = 0;
  std::uint64_t command_offset = 0;
  std::vector<HostPage> pages;
  std::vector<std::uint32_t> attach_order;
  std::vector<HostCall> calls;

  bool operator==(const HostExchange&) const = default;
};

struct EntryPoint {
  std::string name;
  std::uint32_t command = 0;
  std::uint32_t external_syncs = 0;

  bool operator==(const EntryPoint&) const = default;
};

struct DeviceConfigWrite {
  std::uint32_t offset = 0;
  std::uint32_t value = 0;

  bool operator==(const DeviceConfigWrite&) const = default;
};

// One tile's memory image described without copying it: the image starts
// at the tile's lowest segment address (load_base) and is `size` bytes long;
// each piece is a segment's stored bytes, borrowed from its blob, at its
// offset in the image. Pieces are in address order and do not overlap;
// every byte no piece covers is zero.
struct ImagePiece {
  std::uint32_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

struct TileLayout {
  std::uint32_t load_base = 0;
  std::uint32_t size = 0;
  std::vector<ImagePiece> pieces;
};

struct DigestHash {
  std::size_t operator()(const Sha256Digest& d) const noexcept {
    std::size_t h;
    std::memcpy(&h, d.data(), sizeof h);  // a digest's bytes are already uniformly spread
    return h;
  }
};

struct Application {
  std::string compiler_version;
  std::vector<Blob> blobs;
  std::vector<TileImage> tiles;
  std::vector<Binding> inputs;
  std::vector<Binding> outputs;
  std::vector<Binding> weights;
  HostExchange host_exchange;
  std::vector<EntryPoint> entry_points;
  std::vector<DeviceConfigWrite> device_config_writes;
  std::unordered_map<Sha256Digest, std::size_t, DigestHash> blob_indices;

  // Reads one package from an open file descriptor and takes ownership of
  // it: the descriptor is closed when reading ends, in success or failure.
  // Regular files are mapped and read in place; anything else (a pipe) is
  // read whole first. The caller opens the file, so that a failure to open
  // stays the caller's own I/O error.
  // `name` names the file in I/O errors. A stream is read as far as the
  // message's segment table declares, within physical memory.
  static PackageResult<Application> read(int fd, std::string name = "package");
  // The same from a file already opened; a file that shrinks under its
  // mapping during the read fails with an I/O error naming it.
  static PackageResult<Application> read_mapped(MappedFile file);
  // The same from bytes already in memory (tests, fuzzing, embedded use).
  static PackageResult<Application> read_bytes(std::span<const std::uint8_t> bytes);

  // The consistency rules; the first broken one is returned as Invalid.
  PackageResult<void> validate() const;
  // SHA-256 over the model in the package's build-digest byte order.
  Sha256Digest build_digest() const;
  // The memory image of one tile from its lowest segment address up.
  PackageResult<std::vector<std::uint8_t>> tile_image(std::uint32_t physical_tile) const;
  // The same image as pieces borrowed from the blobs, valid while the blobs
  // are; tile_image is this layout copied into one buffer.
  PackageResult<TileLayout> tile_layout(const TileImage& tile) const;
};

// Checks one batch boundary list of one host call ("input" or "output").
PackageResult<void> validate_host_batch_ends(const HostCall& call, std::string_view label,
                                             const std::vector<std::uint32_t>& ends, std::size_t slice_count);

}  // namespace zyr::package
