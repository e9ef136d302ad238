// Profile reports: the in-memory model of a report file and its reader.
//
// A report lists, per physical tile, the cycle samples the tile recorded:
// one step of its program with the cycle counter at the start and the end.
// ProfileReport::read turns one Cap'n Proto message (schema/profile.capnp)
// into this model in a single pass over the mapped file.
//
// Reports hold millions of samples whose texts (operation, kernel, metadata)
// repeat endlessly, so the model stores every distinct text once, and every
// distinct metadata list once; a sample's step refers to them by number
// (ProfileTextId, ProfileMetadataId) and the report turns the numbers back
// into text. What a caller can observe is a full copy per sample: same bytes,
// same order, duplicates and all. Equal numbers mean equal bytes, which the
// query engine uses to test each distinct text only once.
//
// A report that cannot be read is a package::PackageError: the reader shares
// the package reader's Cap'n Proto settings and error kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "package/package_error.hpp"
#include "profile/text_key.hpp"
#include "support/files.hpp"

namespace zyr::profile {

// What a step did; the numbers are those of the report file (StepKind in
// schema/profile.capnp), and the query engine filters and groups by them.
enum class StepKind : std::uint8_t { Exchange = 0, Compute = 1, Synchronization = 2, Idle = 3 };

// A text of the report; 0 is the empty text.
using ProfileTextId = std::uint32_t;
// A metadata list of the report; 0 is the empty list.
using ProfileMetadataId = std::uint32_t;

struct ProfileMetadata {
  std::string_view name;
  std::string_view value;
};

struct ProfileStep {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  ProfileTextId operation = 0;
  StepKind kind = StepKind::Exchange;
  ProfileTextId kernel = 0;
  ProfileMetadataId metadata = 0;
};

struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
};

struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples;  // in file order
};

class ProfileReport;

// A metadata list as the report stores it, pairs of text ids, seen as
// (name, value) texts. Valid while the report is.
class MetadataList {
 public:
  using Pair = std::pair<ProfileTextId, ProfileTextId>;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ProfileMetadata;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ProfileMetadata;

    iterator() = default;
    iterator(const ProfileReport* report, const Pair* pair) : report_(report), pair_(pair) {}
    ProfileMetadata operator*() const noexcept;
    iterator& operator++() noexcept {
      ++pair_;
      return *this;
    }
    iterator operator++(int) noexcept { return {report_, pair_++}; }
    bool operator==(const iterator& other) const noexcept { return pair_ == other.pair_; }

   private:
    const ProfileReport* report_ = nullptr;
    const Pair* pair_ = nullptr;
  };

  MetadataList(const ProfileReport& report, std::span<const Pair> pairs) : report_(&report), pairs_(pairs) {}
  iterator begin() const noexcept { return {report_, pairs_.data()}; }
  iterator end() const noexcept { return {report_, pairs_.data() + pairs_.size()}; }
  std::size_t size() const noexcept { return pairs_.size(); }
  bool empty() const noexcept { return pairs_.empty(); }
  ProfileMetadata operator[](std::size_t i) const noexcept { return *iterator(report_, pairs_.data() + i); }
  // The text ids, for a caller that compares lists or entries by id.
  std::span<const Pair> ids() const noexcept { return pairs_; }

 private:
  const ProfileReport* report_;
  std::span<const Pair> pairs_;
};

// Receives each tile of a report as soon as it has been read (see
// ProfileReport::read with a sink).
class TileSink {
 public:
  // `so_far` is the report as read up to and including `tile`: every text
  // and metadata list the tile's samples refer to is in it. Both are valid
  // for the duration of the call only, though `so_far` stays at the same
  // address for the whole read.
  virtual void tile_read(const ProfileReport& so_far, const TileProfile& tile) = 0;

 protected:
  ~TileSink() = default;
};

class ProfileReport {
 public:
  // Reads one report. The file is released when the call returns, in every
  // case. Zero-copy while reading: the message is read in place from the
  // mapping.
  static package::PackageResult<ProfileReport> read(MappedFile input);
  // The same, handing each tile to `sink` as soon as it is read and freeing
  // its samples right after: the report returned holds the texts, the
  // tiles' numbers and the sample count, and no samples. A caller that needs
  // each sample once never holds the whole model; a read that fails after
  // some tiles has handed those tiles to the sink already.
  static package::PackageResult<ProfileReport> read(MappedFile input, TileSink& sink);
  // How a message is walked: the common layouts straight from its words
  // with the accessors for the rest (Wire), or every field through the
  // generated accessors (Accessors: the reference the wire reading is tested
  // and fuzzed against; same report, same errors, slower).
  enum class Path { Wire, Accessors };
  // The same from bytes in memory (copied once if they are not 8-byte aligned).
  static package::PackageResult<ProfileReport> read(std::span<const std::uint8_t> bytes, Path path = Path::Wire);
  static package::PackageResult<ProfileReport> read(std::span<const std::uint8_t> bytes, TileSink& sink);
  // How far a report is read from a stream: as far as its segment table
  // declares, within physical memory. Give it to MappedFile::open.
  static ReadLimit stream_limit();

  ProfileReport(ProfileReport&&) noexcept = default;
  ProfileReport& operator=(ProfileReport&&) noexcept = default;
  // Metadata lists refer to the report itself; a copy would refer to the
  // original.
  ProfileReport(const ProfileReport&) = delete;
  ProfileReport& operator=(const ProfileReport&) = delete;

  std::uint64_t clock_hz() const noexcept { return clock_hz_; }
  const std::vector<TileProfile>& tiles() const noexcept { return tiles_; }
  // Samples over all tiles, as read.
  std::size_t sample_count() const noexcept { return sample_count_; }

  std::string_view text(ProfileTextId id) const noexcept {
    return {chars_.data() + text_begin_[id], static_cast<std::size_t>(text_begin_[id + 1] - text_begin_[id])};
  }
  MetadataList metadata(ProfileMetadataId id) const noexcept {
    return {*this, std::span<const MetadataList::Pair>(metadata_pairs_)
                       .subspan(metadata_begin_[id], static_cast<std::size_t>(metadata_begin_[id + 1] -
                                                                              metadata_begin_[id]))};
  }
  // Number of distinct texts and metadata lists (ids run from 0 to count - 1).
  std::size_t text_count() const noexcept { return text_begin_.size() - 1; }
  std::size_t metadata_count() const noexcept { return metadata_begin_.size() - 1; }

 private:
  friend class ProfileReportBuilder;
  ProfileReport() = default;

  std::uint64_t clock_hz_ = 0;
  std::vector<TileProfile> tiles_;
  std::size_t sample_count_ = 0;
  std::vector<char> chars_;
  std::vector<std::uint64_t> text_begin_;  // text i is chars_[text_begin_[i], text_begin_[i + 1])
  std::vector<MetadataList::Pair> metadata_pairs_;
  std::vector<std::uint64_t> metadata_begin_;  // list i is metadata_pairs_[metadata_begin_[i], metadata_begin_[i + 1])
};

inline ProfileMetadata MetadataList::iterator::operator*() const noexcept {
  return {report_->text(pair_->first), report_->text(pair_->second)};
}

// Builds a ProfileReport: the reader uses it, and so do tests and tools that
// need a report without a file. Texts are stored as given (the reader checks
// UTF-8 before it adds a text).
class ProfileReportBuilder {
 public:
  ProfileReportBuilder();

  // The id of a text, adding it when it is new.
  ProfileTextId text(std::string_view text);
  // The id of a text already added.
  std::optional<ProfileTextId> find_text(std::string_view text) const { return find_text(TextKey::of(text), text); }
  // The same with the text's key already made (the reader makes it from the
  // wire); add_text adds a text that find_text did not find.
  [[gnu::always_inline]] std::optional<ProfileTextId> find_text(const TextKey& key, std::string_view text) const {
    if (key.size == 0) return 0;
    const std::size_t mask = text_slots_.size() - 1;
    for (std::size_t i = key.hash(text) >> text_shift_;; i = (i + 1) & mask) {
      const TextSlot& slot = text_slots_[i];
      if (slot.id == 0) return std::nullopt;
      if (slot.key == key && (key.whole() || stored_text(slot.id - 1) == text)) return slot.id - 1;
    }
  }
  ProfileTextId add_text(std::string_view text);
  // The id of a metadata list of (name, value) text ids, adding it when new.
  ProfileMetadataId metadata(std::span<const std::pair<ProfileTextId, ProfileTextId>> entries);

  // Starts a tile; samples go into the returned tile (valid until the next
  // add_tile).
  TileProfile& add_tile(std::uint32_t physical_tile, std::size_t sample_capacity = 0);
  // Frees the samples of the last tile added; the report keeps their count.
  void release_last_tile();

  // The report as built so far (at the same address until finish).
  const ProfileReport& report() const noexcept { return report_; }

  ProfileReport finish(std::uint64_t clock_hz) &&;

 private:
  std::string_view stored_text(ProfileTextId id) const noexcept { return report_.text(id); }
  std::span<const MetadataList::Pair> stored_metadata(ProfileMetadataId id) const noexcept {
    return report_.metadata(id).ids();
  }
  void place_text(ProfileTextId id);
  void grow_text_slots();
  void grow_metadata_slots();

  ProfileReport report_;
  std::size_t released_samples_ = 0;
  // Open addressing, linear probing from the hash's high bits; the key is in
  // the slot, so a lookup of a short text touches one slot and nothing else.
  struct TextSlot {
    TextKey key;
    ProfileTextId id = 0;  // id + 1; 0 when free
  };
  std::vector<TextSlot> text_slots_;
  int text_shift_ = 0;  // 64 - log2(slots)
  std::vector<std::uint64_t> metadata_slots_;
};

}  // namespace zyr::profile
