// ProfileReport::read and the builder behind it.
//
// The message is read in place: FlatArrayMessageReader over the mapped file,
// so loading a report of gigabytes costs nothing until its words are visited.
// The reader then walks the message once, in file order, and converts each
// sample as it goes: step numbers, operation, kind, kernel, metadata, cycles.
// Cap'n Proto raises its errors lazily, when a bad pointer is followed, so the
// first malformed pointer in file order is the error reported; no pre-walk.
//
// Samples are read off the wire (WireMessage) and their texts interned as they are met by
// their key (TextKey): a text equal to the one the same field held in the
// previous sample costs a key comparison; another text seen before costs one
// hash lookup and no copy; a new text is checked for UTF-8 once and appended
// to the report's character store. A metadata list is its entries' text ids,
// looked up as a whole (again the previous sample's list first). This keeps
// a report of millions of samples at about 36 bytes per sample whatever its
// texts are.
//
// A report read from a stream is read as far as its segment table declares,
// within physical memory (stream_limit). A mapped report that shrinks during
// the read is an I/O error naming the file.
//
// When the report is a mapped file, the pages already converted are handed
// back to the kernel every few tiles, so that reading costs the memory of
// the model rather than the model plus the file. With a TileSink, each tile
// goes to the sink as soon as it is read and its samples are freed: the next
// tile's samples take the same, still cached, memory, and the model never
// exists.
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
#include <string_view>

#include "package/capnp_reader.hpp"
#include "profile/schema/profile.capnp.h"
#include "profile/wire_message.hpp"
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

constexpr std::uint64_t slot_of(std::uint64_t hash, std::uint32_t id) noexcept {
  return (hash & 0xFFFFFFFF00000000ULL) | (static_cast<std::uint64_t>(id) + 1);
}
constexpr std::uint32_t slot_id(std::uint64_t slot) noexcept {
  return static_cast<std::uint32_t>((slot & 0xFFFFFFFFULL) - 1);
}
constexpr bool slot_tag_matches(std::uint64_t slot, std::uint64_t hash) noexcept {
  return (slot & 0xFFFFFFFF00000000ULL) == (hash & 0xFFFFFFFF00000000ULL);
}

std::uint64_t hash_metadata(std::span<const std::pair<ProfileTextId, ProfileTextId>> entries) noexcept {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ entries.size();
  for (const auto& [name, value] : entries) {
    h = TextKey::mix(h ^ ((static_cast<std::uint64_t>(name) << 32) | value), 0x2d358dccaa6c78a5ULL);
  }
  return h;
}

// Words a read may visit: four times the message (room for producers that
// share one copy of a text between many pointers), plus a little for
// messages of a few words that hold short lists of empty structs. The
// library's limit and the wire reader each get this budget.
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

// Field positions of the report schema on the wire (see schema/profile.capnp).
namespace wire {
constexpr std::size_t kSampleStart = 0, kSampleEnd = 4, kSampleStep = 0;
constexpr std::size_t kStepLocalIndex = 0, kStepPhase = 4, kStepEpoch = 8, kStepKind = 12;
constexpr std::size_t kStepOperation = 0, kStepKernel = 1, kStepMetadata = 2;
constexpr std::size_t kEntryName = 0, kEntryValue = 1;
constexpr std::size_t kTileSamples = 0;
}  // namespace wire

// Reads samples off the wire (WireMessage) and, for a sample whose layout
// the wire path declines, through the generated accessors.
class Reader {
 public:
  Reader(ProfileReportBuilder& builder, WireMessage& wire, bool use_wire, std::function<void()> release_pages,
         TileSink* sink)
      : builder_(builder), wire_(wire), use_wire_(use_wire), release_pages_(std::move(release_pages)), sink_(sink) {}

  std::optional<PackageError> tile(schema::TileProfile::Reader tile) {
    const auto list =
        use_wire_ ? wire_.struct_list_at(wire_.view(tile), wire::kTileSamples) : std::optional<WireStructList>();
    const auto samples = list ? capnp::List<schema::CycleSample>::Reader() : tile.getSamples();
    const std::size_t count = list ? list->count : samples.size();
    TileProfile& out = builder_.add_tile(tile.getPhysicalTile(), count);
    for (std::size_t i = 0; i < count; ++i) {
      CycleSample& s = out.samples.emplace_back();
      const auto accessor = [&] { return list ? tile.getSamples()[i] : samples[i]; };
      declined_ = !use_wire_;
      if (use_wire_) {
        if (auto e = wire_sample(list ? (*list)[i] : wire_.view(samples[i]), s)) return e;
      }
      if (declined_) {
        if (auto e = accessor_sample(accessor(), s)) return e;
      }
    }
    if (sink_ != nullptr) {
      sink_->tile_read(builder_.report(), out);
      builder_.release_last_tile();
    }
    samples_since_release_ += count;
    if (release_pages_ && samples_since_release_ >= kReleaseEvery) {
      release_pages_();
      samples_since_release_ = 0;
    }
    return std::nullopt;
  }

 private:
  // About 10 MB of a typical report.
  static constexpr std::size_t kReleaseEvery = 65536;

  // The id of a text met in a sample; a text new to the report is checked
  // for UTF-8 before it is added.
  [[gnu::always_inline]] std::optional<PackageError> intern(std::string_view text, const TextKey& key,
                                                            ProfileTextId& id) {
    if (const auto found = builder_.find_text(key, text)) {
      id = *found;
      return std::nullopt;
    }
    if (auto e = check_text(text)) return e;
    id = builder_.add_text(text);
    return std::nullopt;
  }

  // The metadata list of the entries read into pairs_, the previous
  // sample's list first.
  ProfileMetadataId metadata_list() {
    if (pairs_.empty()) return 0;
    if (pairs_ != last_pairs_) {
      last_metadata_ = builder_.metadata(pairs_);
      last_pairs_ = pairs_;
    }
    return last_metadata_;
  }

  void entries(std::size_t count) { pairs_.resize(count); }

  // The wire path. Sets declined_ (and stops) where the layout is not one
  // it reads; everything read before that is read again by the accessors.
  std::optional<PackageError> wire_text(const WireStruct& holder, std::size_t index, ProfileTextId& id) {
    const auto text = wire_.text_at(holder, index);
    if (!text) {
      declined_ = true;
      return std::nullopt;
    }
    return intern(*text, TextKey::of_wire(*text), id);
  }

  std::optional<PackageError> wire_sample(const WireStruct& sample, CycleSample& out) {
    const auto step = wire_.struct_at(sample, wire::kSampleStep);
    if (!step) return decline();
    ProfileStep& s = out.step;
    s.local_index = step->field<std::uint32_t>(wire::kStepLocalIndex);
    s.phase = step->field<std::uint32_t>(wire::kStepPhase);
    s.epoch = step->field<std::uint32_t>(wire::kStepEpoch);
    if (auto e = wire_text(*step, wire::kStepOperation, s.operation); e || declined_) return e;
    const auto kind = step->field<std::uint16_t>(wire::kStepKind);
    if (kind > 3) return PackageError::schema_enum(kind);
    s.kind = static_cast<StepKind>(kind);
    if (auto e = wire_text(*step, wire::kStepKernel, s.kernel); e || declined_) return e;
    const auto list = wire_.struct_list_at(*step, wire::kStepMetadata);
    if (!list) return decline();
    entries(list->count);
    for (std::size_t i = 0; i < list->count; ++i) {
      const WireStruct entry = (*list)[i];
      auto& [name, value] = pairs_[i];
      if (auto e = wire_text(entry, wire::kEntryName, name); e || declined_) return e;
      if (auto e = wire_text(entry, wire::kEntryValue, value); e || declined_) return e;
    }
    s.metadata = metadata_list();
    out.start_cycle = sample.field<std::uint32_t>(wire::kSampleStart);
    out.end_cycle = sample.field<std::uint32_t>(wire::kSampleEnd);
    return std::nullopt;
  }

  std::optional<PackageError> decline() {
    declined_ = true;
    return std::nullopt;
  }

  // The accessor path: the same reading through the generated accessors,
  // which read any layout or raise the library's error.
  template <typename TextReader>
  std::optional<PackageError> accessor_text(TextReader reader, ProfileTextId& id) {
    const std::string_view text = view(reader);
    return intern(text, TextKey::of(text), id);
  }

  std::optional<PackageError> accessor_sample(schema::CycleSample::Reader sample, CycleSample& out) {
    const auto step = sample.getStep();
    ProfileStep& s = out.step;
    s.local_index = step.getLocalIndex();
    s.phase = step.getPhase();
    s.epoch = step.getEpoch();
    if (auto e = accessor_text(step.getOperation(), s.operation)) return e;
    const auto kind = static_cast<std::uint16_t>(step.getKind());
    if (kind > 3) return PackageError::schema_enum(kind);
    s.kind = static_cast<StepKind>(kind);
    if (auto e = accessor_text(step.getKernel(), s.kernel)) return e;
    const auto list = step.getMetadata();
    entries(list.size());
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      const auto entry = list[i];
      auto& [name, value] = pairs_[i];
      if (auto e = accessor_text(entry.getName(), name)) return e;
      if (auto e = accessor_text(entry.getValue(), value)) return e;
    }
    s.metadata = metadata_list();
    out.start_cycle = sample.getStartCycle();
    out.end_cycle = sample.getEndCycle();
    return std::nullopt;
  }

  ProfileReportBuilder& builder_;
  WireMessage& wire_;
  bool use_wire_;
  std::function<void()> release_pages_;
  TileSink* sink_;
  std::size_t samples_since_release_ = 0;
  bool declined_ = false;
  std::vector<std::pair<ProfileTextId, ProfileTextId>> pairs_, last_pairs_;
  ProfileMetadataId last_metadata_ = 0;
};

PackageResult<ProfileReport> read_words(std::span<const capnp::word> words, ProfileReport::Path path,
                                        std::function<void()> release_pages, TileSink* sink) {
  // FlatArrayMessageReader takes an empty array for an empty message; a
  // stream reader would have hit the end of the input before the segment table.
  if (words.empty()) return std::unexpected(PackageError::capnp("Premature EOF."));
  capnp::ReaderOptions options = capnp_reader_options();
  options.traversalLimitInWords = traversal_budget(words.size());
  try {
    capnp::FlatArrayMessageReader message(kj::ArrayPtr<const capnp::word>(words.data(), words.size()), options);
    WireMessage wire(words, traversal_budget(words.size()));
    const auto root = message.getRoot<schema::Profile>();
    const std::uint32_t version = root.getSchemaVersion();
    if (version < 1 || version > 3) {
      return std::unexpected(PackageError::invalid(fmt::format("unsupported profile schema version {}", version)));
    }
    ProfileReportBuilder builder;
    Reader reader(builder, wire, path == ProfileReport::Path::Wire, std::move(release_pages), sink);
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

PackageResult<ProfileReport> read_bytes(std::span<const std::uint8_t> bytes, ProfileReport::Path path,
                                        TileSink* sink) {
  const std::size_t count = bytes.size() / sizeof(capnp::word);  // a partial last word is never part of a message
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(capnp::word) == 0) {
    return read_words({reinterpret_cast<const capnp::word*>(bytes.data()), count}, path, nullptr, sink);
  }
  std::vector<std::uint64_t> aligned(count);  // capnp::word itself cannot be copied into place
  std::memcpy(aligned.data(), bytes.data(), count * sizeof(capnp::word));
  return read_words({reinterpret_cast<const capnp::word*>(aligned.data()), count}, path, nullptr, sink);
}

PackageResult<ProfileReport> read_file(MappedFile input, TileSink* sink) {
  // The mapping (or the bytes read) go away with `input` when this returns.
  const auto bytes = input.bytes();
  if (!input.mapped()) return read_bytes(bytes, ProfileReport::Path::Wire, sink);
  // Words already converted are not needed again; dropping the process's
  // copy of the mapped pages as the read goes keeps its memory at the size
  // of the model instead of the model plus the whole file. Pages touched
  // again (the tile list) come back from the page cache.
  const auto release = [bytes] { ::madvise(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), MADV_DONTNEED); };
  auto report = read_words({reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / sizeof(capnp::word)},
                           ProfileReport::Path::Wire, release, sink);
  // A report that shrank under the mapping (a profiler still writing it)
  // read as zeros past its new end: whatever came of that is not the report.
  if (auto unchanged = input.check_unchanged(); !unchanged) return std::unexpected(PackageError::io(unchanged.error()));
  return report;
}

}  // namespace

PackageResult<ProfileReport> ProfileReport::read(MappedFile input) { return read_file(std::move(input), nullptr); }

PackageResult<ProfileReport> ProfileReport::read(MappedFile input, TileSink& sink) {
  return read_file(std::move(input), &sink);
}

PackageResult<ProfileReport> ProfileReport::read(std::span<const std::uint8_t> bytes, Path path) {
  return read_bytes(bytes, path, nullptr);
}

PackageResult<ProfileReport> ProfileReport::read(std::span<const std::uint8_t> bytes, TileSink& sink) {
  return read_bytes(bytes, Path::Wire, &sink);
}

ReadLimit ProfileReport::stream_limit() {
  return ReadLimit{physical_memory_bytes(), "a profile report", package::capnp_stream_length};
}

ProfileReportBuilder::ProfileReportBuilder() {
  report_.text_begin_ = {0, 0};      // text 0: empty
  report_.metadata_begin_ = {0, 0};  // list 0: empty
  text_slots_.resize(64);
  text_shift_ = 64 - 6;
  metadata_slots_.assign(64, 0);
}

ProfileTextId ProfileReportBuilder::text(std::string_view text) {
  const TextKey key = TextKey::of(text);
  if (auto found = find_text(key, text)) return *found;
  return add_text(text);
}

ProfileTextId ProfileReportBuilder::add_text(std::string_view text) {
  const auto id = static_cast<ProfileTextId>(report_.text_begin_.size() - 1);
  report_.chars_.insert(report_.chars_.end(), text.begin(), text.end());
  report_.text_begin_.push_back(report_.chars_.size());
  if ((report_.text_begin_.size() - 1) * 2 > text_slots_.size()) {
    grow_text_slots();  // places the new text too
  } else {
    place_text(id);
  }
  return id;
}

void ProfileReportBuilder::place_text(ProfileTextId id) {
  const std::string_view text = stored_text(id);
  const TextKey key = TextKey::of(text);
  const std::size_t mask = text_slots_.size() - 1;
  std::size_t i = key.hash(text) >> text_shift_;
  while (text_slots_[i].id != 0) i = (i + 1) & mask;
  text_slots_[i] = {key, id + 1};
}

void ProfileReportBuilder::grow_text_slots() {
  text_slots_.assign(text_slots_.size() * 2, TextSlot{});
  --text_shift_;
  for (ProfileTextId id = 1; id + 1 < report_.text_begin_.size(); ++id) place_text(id);
}

ProfileMetadataId ProfileReportBuilder::metadata(std::span<const std::pair<ProfileTextId, ProfileTextId>> entries) {
  if (entries.empty()) return 0;
  const std::uint64_t hash = hash_metadata(entries);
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
  const auto id = static_cast<ProfileMetadataId>(report_.metadata_begin_.size() - 1);
  report_.metadata_pairs_.insert(report_.metadata_pairs_.end(), entries.begin(), entries.end());
  report_.metadata_begin_.push_back(report_.metadata_pairs_.size());
  metadata_slots_[i] = slot_of(hash, id);
  if ((report_.metadata_begin_.size() - 1) * 2 > metadata_slots_.size()) grow_metadata_slots();
  return id;
}

void ProfileReportBuilder::grow_metadata_slots() {
  std::vector<std::uint64_t> slots(metadata_slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (ProfileMetadataId id = 1; id + 1 < report_.metadata_begin_.size(); ++id) {
    const std::uint64_t hash = hash_metadata(stored_metadata(id));
    std::size_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot_of(hash, id);
  }
  metadata_slots_ = std::move(slots);
}

TileProfile& ProfileReportBuilder::add_tile(std::uint32_t physical_tile, std::size_t sample_capacity) {
  TileProfile& tile = report_.tiles_.emplace_back();
  tile.physical_tile = physical_tile;
  tile.samples.reserve(sample_capacity);
  return tile;
}

void ProfileReportBuilder::release_last_tile() {
  auto& samples = report_.tiles_.back().samples;
  released_samples_ += samples.size();
  std::vector<CycleSample>().swap(samples);
}

ProfileReport ProfileReportBuilder::finish(std::uint64_t clock_hz) && {
  report_.clock_hz_ = clock_hz;
  report_.sample_count_ = released_samples_;
  for (const auto& tile : report_.tiles_) report_.sample_count_ += tile.samples.size();
  return std::move(report_);
}

}  // namespace zyr::profile
