// ProfileReport::read and the builder behind it.
//
// The message is read in place: FlatArrayMessageReader over the mapped file,
// so loading a report of gigabytes costs nothing until its words are visited.
// The reader then walks the message once, in file order, and converts each
// sample as it goes: step numbers, operation, kind, kernel, metadata, cycles.
// Cap'n Proto raises its errors lazily, when a bad pointer is followed, so the
// first malformed pointer in file order is the error reported; no pre-walk.
//
// Texts are interned as they are met: a text seen before costs one hash
// lookup and no copy; a new text is checked for UTF-8 once and appended to
// the report's character store. A metadata list is looked up as a whole by
// its texts (each checked for UTF-8 first, in order: most are short ASCII
// names), and only a new list has its texts interned one by one. This keeps
// a report of millions of samples at about 36 bytes per sample whatever its
// texts are.
//
// A report read from a stream is read as far as its segment table declares,
// within physical memory (stream_limit). A mapped report that shrinks during
// the read is an I/O error naming the file.
//
// When the report is a mapped file, the pages already converted are handed
// back to the kernel every few tiles, so that reading costs the memory of
// the model rather than the model plus the file.
//
// The reader switches Cap'n Proto's traversal limit from "off" to a budget
// proportional to the message size. A well-formed report visits each of its
// words once and never comes near it; a hostile message whose pointers alias
// one another, or whose lists of empty structs claim billions of elements in
// a few bytes, would otherwise make the reader build an unbounded model from
// a small file. Such a message fails with Cap'n Proto's own traversal error.
#include "profile/profile_report.hpp"

#include <capnp/serialize.h>
#include <fmt/format.h>
#include <kj/exception.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>

#include "package/capnp_reader.hpp"
#include "profile/schema/profile.capnp.h"
#include "support/progress.hpp"
#include "support/utf8.hpp"

namespace zyr::profile {
namespace {

// The reader reports its failures as the package reader does, with the same
// Cap'n Proto reading settings.
using package::capnp_error;
using package::capnp_reader_options;
using package::PackageError;
using package::PackageResult;

// Texts in reports are short names; hash up to 16 bytes with two loads and
// one multiplication, longer ones with the library's hash.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 p = static_cast<unsigned __int128>(a ^ 0xa0761d6478bd642fULL) * (b ^ 0xe7037ed1a0b428dbULL);
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

std::uint64_t hash_text(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t a = 0, b = 0;
  if (n > 16) return mix(std::hash<std::string_view>{}(text), n);
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
  }
  return mix(a ^ (n * 0x9e3779b97f4a7c15ULL), b);
}

// A metadata list is hashed by its texts, so that a list read from a message
// can be found without first turning each of its texts into an id.
template <typename Entries, typename Name, typename Value>
std::uint64_t hash_metadata(const Entries& entries, Name name, Value value) noexcept {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ entries.size();
  for (const auto& e : entries) h = mix(h ^ hash_text(name(e)), hash_text(value(e)));
  return h;
}

constexpr std::uint64_t slot_of(std::uint64_t hash, std::uint32_t id) noexcept {
  return (hash & 0xFFFFFFFF00000000ULL) | (static_cast<std::uint64_t>(id) + 1);
}
constexpr std::uint32_t slot_id(std::uint64_t slot) noexcept {
  return static_cast<std::uint32_t>((slot & 0xFFFFFFFFULL) - 1);
}
constexpr bool slot_tag_matches(std::uint64_t slot, std::uint64_t hash) noexcept {
  return (slot & 0xFFFFFFFF00000000ULL) == (hash & 0xFFFFFFFF00000000ULL);
}

// Words a read may visit: four times the message (room for producers that
// share one copy of a text between many pointers), plus a little for
// messages of a few words that hold short lists of empty structs.
std::uint64_t traversal_budget(std::size_t words) noexcept { return 4 * static_cast<std::uint64_t>(words) + 65536; }

// UTF-8 check with a fast path for the common all-ASCII name.
std::optional<PackageError> check_text(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    high |= w;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  if ((high & 0x8080808080808080ULL) == 0) return std::nullopt;
  if (auto bad = check_utf8(text)) return PackageError::utf8(bad->message());
  return std::nullopt;
}

std::string_view view(capnp::Text::Reader text) noexcept { return {text.begin(), text.size()}; }

class Reader {
 public:
  Reader(ProfileReportBuilder& builder, std::function<void()> release_pages)
      : builder_(builder), release_pages_(std::move(release_pages)) {}

  // The text's id, checking UTF-8 the first time the text is met.
  std::optional<PackageError> text(capnp::Text::Reader reader, ProfileTextId& id) {
    const std::string_view text = view(reader);
    if (auto found = builder_.find_text(text)) {
      id = *found;
      return std::nullopt;
    }
    if (auto bad = check_utf8(text)) return PackageError::utf8(bad->message());
    id = builder_.text(text);
    return std::nullopt;
  }

  // Each text is read and checked in entry order, name before value; a list
  // met before is then found as a whole.
  std::optional<PackageError> metadata(capnp::List<schema::MetadataEntry>::Reader list, ProfileMetadataId& id) {
    views_.clear();
    for (const auto entry : list) {
      const std::string_view name = view(entry.getName());
      if (auto e = check_text(name)) return e;
      const std::string_view value = view(entry.getValue());
      if (auto e = check_text(value)) return e;
      views_.push_back({name, value});
    }
    if (views_.empty()) {
      id = 0;
    } else if (auto found = builder_.find_metadata(views_)) {
      id = *found;
    } else {
      pairs_.clear();
      for (const auto& v : views_) pairs_.emplace_back(builder_.text(v.name), builder_.text(v.value));
      id = builder_.metadata(pairs_);
    }
    return std::nullopt;
  }

  std::optional<PackageError> step(schema::ProfileStep::Reader step, ProfileStep& out) {
    out.local_index = step.getLocalIndex();
    out.phase = step.getPhase();
    out.epoch = step.getEpoch();
    if (auto e = text(step.getOperation(), out.operation)) return e;
    const auto kind = static_cast<std::uint16_t>(step.getKind());
    if (kind > 3) return PackageError::schema_enum(kind);
    out.kind = static_cast<StepKind>(kind);
    if (auto e = text(step.getKernel(), out.kernel)) return e;
    return metadata(step.getMetadata(), out.metadata);
  }

  std::optional<PackageError> tile(schema::TileProfile::Reader tile) {
    const auto samples = tile.getSamples();
    TileProfile& out = builder_.add_tile(tile.getPhysicalTile(), samples.size());
    for (const auto sample : samples) {
      CycleSample& s = out.samples.emplace_back();
      if (auto e = step(sample.getStep(), s.step)) return e;
      s.start_cycle = sample.getStartCycle();
      s.end_cycle = sample.getEndCycle();
    }
    samples_since_release_ += samples.size();
    if (release_pages_ && samples_since_release_ >= kReleaseEvery) {
      release_pages_();
      samples_since_release_ = 0;
    }
    return std::nullopt;
  }

 private:
  // About 10 MB of a typical report.
  static constexpr std::size_t kReleaseEvery = 65536;

  ProfileReportBuilder& builder_;
  std::function<void()> release_pages_;
  std::size_t samples_since_release_ = 0;
  std::vector<ProfileMetadata> views_;
  std::vector<std::pair<ProfileTextId, ProfileTextId>> pairs_;
};

PackageResult<ProfileReport> read_words(std::span<const capnp::word> words, std::function<void()> release_pages) {
  // FlatArrayMessageReader takes an empty array for an empty message; a
  // stream reader would have hit the end of the input before the segment table.
  if (words.empty()) return std::unexpected(PackageError::capnp("Premature EOF."));
  capnp::ReaderOptions options = capnp_reader_options();
  options.traversalLimitInWords = traversal_budget(words.size());
  try {
    capnp::FlatArrayMessageReader message(kj::ArrayPtr<const capnp::word>(words.data(), words.size()), options);
    const auto root = message.getRoot<schema::Profile>();
    const std::uint32_t version = root.getSchemaVersion();
    if (version < 1 || version > 3) {
      return std::unexpected(PackageError::invalid(fmt::format("unsupported profile schema version {}", version)));
    }
    ProfileReportBuilder builder;
    Reader reader(builder, std::move(release_pages));
    const auto tiles = root.getTiles();
    progress::Task progress("reading profile tiles", tiles.size());
    for (const auto tile : tiles) {
      if (auto e = reader.tile(tile)) return std::unexpected(std::move(*e));
      progress.advance();
    }
    return std::move(builder).finish(root.getClockHz());
  } catch (const kj::Exception& e) {
    return std::unexpected(capnp_error(e));
  }
}

}  // namespace

PackageResult<ProfileReport> ProfileReport::read(MappedFile input) {
  // The mapping (or the bytes read) go away with `input` when this returns.
  const auto bytes = input.bytes();
  if (!input.mapped()) return read(bytes);
  // Words already converted are not needed again; dropping the process's
  // copy of the mapped pages as the read goes keeps its memory at the size
  // of the model instead of the model plus the whole file. Pages touched
  // again (the tile list) come back from the page cache.
  const auto release = [bytes] { ::madvise(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), MADV_DONTNEED); };
  auto report =
      read_words({reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / sizeof(capnp::word)}, release);
  // A report that shrank under the mapping (a profiler still writing it)
  // read as zeros past its new end: whatever came of that is not the report.
  if (auto unchanged = input.check_unchanged(); !unchanged) return std::unexpected(PackageError::io(unchanged.error()));
  return report;
}

ReadLimit ProfileReport::stream_limit() {
  return ReadLimit{physical_memory_bytes(), "a profile report", package::capnp_stream_length};
}

PackageResult<ProfileReport> ProfileReport::read(std::span<const std::uint8_t> bytes) {
  const std::size_t count = bytes.size() / sizeof(capnp::word);  // a partial last word is never part of a message
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(capnp::word) == 0) {
    return read_words({reinterpret_cast<const capnp::word*>(bytes.data()), count}, nullptr);
  }
  std::vector<std::uint64_t> aligned(count);  // capnp::word itself cannot be copied into place
  std::memcpy(aligned.data(), bytes.data(), count * sizeof(capnp::word));
  return read_words({reinterpret_cast<const capnp::word*>(aligned.data()), count}, nullptr);
}

ProfileReportBuilder::ProfileReportBuilder() {
  text_begin_ = {0, 0};      // text 0: empty
  metadata_begin_ = {0, 0};  // list 0: empty
  text_slots_.assign(64, 0);
  metadata_slots_.assign(64, 0);
}

std::optional<ProfileTextId> ProfileReportBuilder::find_text(std::string_view text) const {
  if (text.empty()) return 0;
  const std::uint64_t hash = hash_text(text);
  const std::size_t mask = text_slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = text_slots_[i];
    if (slot == 0) return std::nullopt;
    if (slot_tag_matches(slot, hash) && stored_text(slot_id(slot)) == text) return slot_id(slot);
  }
}

ProfileTextId ProfileReportBuilder::text(std::string_view text) {
  if (auto found = find_text(text)) return *found;
  const auto id = static_cast<ProfileTextId>(text_begin_.size() - 1);
  chars_.insert(chars_.end(), text.begin(), text.end());
  text_begin_.push_back(chars_.size());
  if ((text_begin_.size() - 1) * 2 > text_slots_.size()) {
    grow_text_slots();  // places the new text too
  } else {
    const std::uint64_t hash = hash_text(text);
    const std::size_t mask = text_slots_.size() - 1;
    std::size_t i = hash & mask;
    while (text_slots_[i] != 0) i = (i + 1) & mask;
    text_slots_[i] = slot_of(hash, id);
  }
  return id;
}

void ProfileReportBuilder::grow_text_slots() {
  std::vector<std::uint64_t> slots(text_slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (ProfileTextId id = 1; id + 1 < text_begin_.size(); ++id) {
    const std::uint64_t hash = hash_text(stored_text(id));
    std::size_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot_of(hash, id);
  }
  text_slots_ = std::move(slots);
}

std::optional<ProfileMetadataId> ProfileReportBuilder::find_metadata(std::span<const ProfileMetadata> entries) const {
  if (entries.empty()) return 0;
  const std::uint64_t hash = hash_metadata(
      entries, [](const ProfileMetadata& e) { return e.name; }, [](const ProfileMetadata& e) { return e.value; });
  const std::size_t mask = metadata_slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = metadata_slots_[i];
    if (slot == 0) return std::nullopt;
    if (!slot_tag_matches(slot, hash)) continue;
    const auto stored = stored_metadata(slot_id(slot));
    if (std::equal(stored.begin(), stored.end(), entries.begin(), entries.end(),
                   [this](const std::pair<ProfileTextId, ProfileTextId>& s, const ProfileMetadata& e) {
                     return stored_text(s.first) == e.name && stored_text(s.second) == e.value;
                   })) {
      return slot_id(slot);
    }
  }
}

std::uint64_t ProfileReportBuilder::stored_metadata_hash(
    std::span<const std::pair<ProfileTextId, ProfileTextId>> entries) const {
  return hash_metadata(
      entries, [this](const auto& e) { return stored_text(e.first); },
      [this](const auto& e) { return stored_text(e.second); });
}

ProfileMetadataId ProfileReportBuilder::metadata(std::span<const std::pair<ProfileTextId, ProfileTextId>> entries) {
  if (entries.empty()) return 0;
  const std::uint64_t hash = stored_metadata_hash(entries);
  const std::size_t mask = metadata_slots_.size() - 1;
  std::size_t i = hash & mask;
  for (;; i = (i + 1) & mask) {
    const std::uint64_t slot = metadata_slots_[i];
    if (slot == 0) break;
    if (slot_tag_matches(slot, hash)) {
      // Equal texts have equal ids, so comparing ids compares texts.
      const auto stored = stored_metadata(slot_id(slot));
      if (std::equal(stored.begin(), stored.end(), entries.begin(), entries.end())) return slot_id(slot);
    }
  }
  const auto id = static_cast<ProfileMetadataId>(metadata_begin_.size() - 1);
  metadata_pairs_.insert(metadata_pairs_.end(), entries.begin(), entries.end());
  metadata_begin_.push_back(metadata_pairs_.size());
  metadata_slots_[i] = slot_of(hash, id);
  if ((metadata_begin_.size() - 1) * 2 > metadata_slots_.size()) grow_metadata_slots();
  return id;
}

void ProfileReportBuilder::grow_metadata_slots() {
  std::vector<std::uint64_t> slots(metadata_slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (ProfileMetadataId id = 1; id + 1 < metadata_begin_.size(); ++id) {
    const std::uint64_t hash = stored_metadata_hash(stored_metadata(id));
    std::size_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot_of(hash, id);
  }
  metadata_slots_ = std::move(slots);
}

TileProfile& ProfileReportBuilder::add_tile(std::uint32_t physical_tile, std::size_t sample_capacity) {
  TileProfile& tile = tiles_.emplace_back();
  tile.physical_tile = physical_tile;
  tile.samples.reserve(sample_capacity);
  return tile;
}

ProfileReport ProfileReportBuilder::finish(std::uint64_t clock_hz) && {
  ProfileReport report;
  report.clock_hz_ = clock_hz;
  for (const auto& tile : tiles_) report.sample_count_ += tile.samples.size();
  report.tiles_ = std::move(tiles_);
  report.chars_ = std::move(chars_);
  report.text_begin_ = std::move(text_begin_);
  report.metadata_entries_.reserve(metadata_pairs_.size());
  for (const auto& [name, value] : metadata_pairs_) {
    report.metadata_entries_.push_back({report.text(name), report.text(value)});
  }
  report.metadata_begin_ = std::move(metadata_begin_);
  return report;
}

}  // namespace zyr::profile
