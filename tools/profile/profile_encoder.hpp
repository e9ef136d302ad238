// Writing profile reports: a Cap'n Proto encoder for the Profile schema that
// streams one tile at a time, so that reports of many gigabytes can be
// written with the memory of one tile.
//
// The message has one segment per tile plus segment 0, which holds the root
// and the tile list. Each tile entry reaches its samples through a far
// pointer to a landing pad at the start of the tile's segment; everything of
// a tile (samples, steps, texts, metadata) lies in its own segment. The
// segment table and segment 0 are written last, over the space kept for them
// at the start of the file.
//
// The encoder writes what it is given, including what a reader must refuse:
// any schema version, kind values above 3, texts that are not UTF-8, null
// samples and step pointers. Empty texts and empty lists are written as null
// pointers, as Cap'n Proto's own builder does for fields never set.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace zyr::tools::profile {

struct MetadataText {
  std::string name;  // bytes as written
  std::string value;
};

struct StepText {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint16_t kind = 0;  // raw value: 0 exchange, 1 compute, 2 synchronization, 3 idle
  std::string operation;
  std::string kernel;
  std::vector<MetadataText> metadata;
};

struct SampleText {
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  std::optional<StepText> step;  // none: a null step pointer
};

struct TileText {
  std::uint32_t physical_tile = 0;
  std::optional<std::vector<SampleText>> samples;  // none: a null samples pointer
};

struct ProfileText {
  std::uint32_t schema_version = 1;
  std::uint64_t clock_hz = 0;
  std::vector<TileText> tiles;
};

// The words of one tile's segment; fails when the tile is too large for one
// segment (2^29 words, the reach of a pointer).
Result<std::vector<std::uint64_t>> encode_tile_segment(const TileText& tile);

// The whole message in stream framing.
Result<std::vector<std::uint8_t>> encode_profile(const ProfileText& profile);

// Streams a report to a file: create, one write_tile per tile, finish.
class ProfileFileWriter {
 public:
  static Result<ProfileFileWriter> create(const std::string& path, std::uint32_t schema_version, std::uint64_t clock_hz,
                                          std::size_t tile_count);
  ProfileFileWriter(ProfileFileWriter&& other) noexcept;
  ProfileFileWriter& operator=(ProfileFileWriter&&) = delete;
  ~ProfileFileWriter();

  Result<void> write_tile(const TileText& tile);
  // Writes the segment table and segment 0; every tile must have been written.
  Result<void> finish();

 private:
  ProfileFileWriter() = default;
  Result<void> write_at(std::uint64_t position, std::span<const std::uint64_t> words);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::uint32_t schema_version_ = 0;
  std::uint64_t clock_hz_ = 0;
  std::size_t tile_count_ = 0;
  std::vector<std::uint32_t> physical_tiles_;
  std::vector<bool> null_samples_;
  std::vector<std::uint32_t> segment_words_;
  std::uint64_t position_ = 0;
};

}  // namespace zyr::tools::profile
