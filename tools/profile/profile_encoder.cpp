// The profile report encoder (see profile_encoder.hpp for the layout).
//
// Pointers are built by hand after the Cap'n Proto encoding: a struct pointer
// holds its target's offset in words from the end of the pointer, then the
// data and pointer section sizes; a list pointer holds the offset, the
// element size code and the element count (for lists of structs, the word
// count after a tag word that holds the element count and struct sizes); a
// far pointer names a landing pad by segment and word.
#include "tools/profile/profile_encoder.hpp"

#include <bit>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zyr::tools::profile {
namespace {

// Words are copied to the output bytes with memcpy and no byte swapping, which only gives Cap'n
// Proto's little-endian layout on little-endian hosts.
static_assert(std::endian::native == std::endian::little, "the encoder writes host words as little-endian words");

// A list pointer's count field has 29 bits (bits 35 to 63), and this value is its largest count.
// encode_tile_segment refuses any tile whose counted words exceed it.
constexpr std::uint64_t kMaxSegmentWords = (1ULL << 29) - 1;

// Bits 0-1 are 0 (struct tag), the offset sits in bits 2-31 (negative offsets keep their two's
// complement), the data words in bits 32-47 and the pointers in bits 48-63. Example: offset 0, 2
// data words and 1 pointer give 0x0001000200000000.
std::uint64_t struct_pointer(std::int64_t offset, std::uint16_t data_words, std::uint16_t pointers) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset) << 2)) |
         (static_cast<std::uint64_t>(data_words) << 32) | (static_cast<std::uint64_t>(pointers) << 48);
}

// Element size codes: 2 = byte, 7 = inline composite.
std::uint64_t list_pointer(std::int64_t offset, unsigned size_code, std::uint64_t count) {
  // Tag 1, offset in bits 2-31, size code in bits 32-34, count from bit 35. Example: the text "ab"
  // right after its pointer is list_pointer(0, 2, 3) = 0x1A00000001.
  return 1 | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset) << 2)) |
         (static_cast<std::uint64_t>(size_code) << 32) | (count << 35);
}

std::uint64_t far_pointer(std::uint32_t segment, std::uint32_t pad_word) {
  // Tag 2, with bit 2 clear for a single landing pad, the pad's word index in bits 3-31 and the
  // segment id in bits 32-63.
  return 2 | (static_cast<std::uint64_t>(pad_word) << 3) | (static_cast<std::uint64_t>(segment) << 32);
}

// A bump allocator over one segment's words.
class Segment {
 public:
  // Returns an index rather than a reference, because resize may reallocate. New words are zero,
  // so unset fields read as zero and unset pointers read as null.
  std::size_t allocate(std::size_t n) {
    const std::size_t at = words.size();
    words.resize(at + n, 0);
    return at;
  }
  // Points the pointer word at `from` to a struct at `to`.
  void point_struct(std::size_t from, std::size_t to, std::uint16_t data, std::uint16_t pointers) {
    // Offsets count from the word after the pointer, hence the -1; a struct placed right after its
    // pointer has offset 0.
    words[from] = struct_pointer(static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from) - 1, data, pointers);
  }
  void point_list(std::size_t from, std::size_t to, unsigned size_code, std::uint64_t count) {
    words[from] = list_pointer(static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from) - 1, size_code, count);
  }
  // A list of `count` structs of the given sizes, with its tag; returns the first element.
  std::size_t struct_list(std::size_t from, std::size_t count, std::uint16_t data, std::uint16_t pointers) {
    // The tag word is shaped like a struct pointer whose offset field holds the element count. For
    // example, 3 samples of (1 data, 1 pointer) allocate 7 words, the list pointer counts 6 words,
    // the tag holds 3, and the first element is tag + 1.
    const std::size_t per = static_cast<std::size_t>(data) + pointers;
    const std::size_t tag = allocate(1 + count * per);
    point_list(from, tag, 7, count * per);
    words[tag] = struct_pointer(static_cast<std::int64_t>(count), data, pointers);
    return tag + 1;
  }
  void text(std::size_t from, const std::string& text) {
    if (text.empty()) return;  // null pointer: reads as the empty text
    // The count includes a NUL terminator. The allocation is already zeroed, so the NUL and the
    // padding need no writes: "gemm" takes 5 bytes in 1 word, and "12345678" takes 9 bytes in 2
    // words.
    const std::size_t bytes = text.size() + 1;
    const std::size_t at = allocate((bytes + 7) / 8);
    std::memcpy(&words[at], text.data(), text.size());
    point_list(from, at, 2, bytes);
  }

  std::vector<std::uint64_t> words;
};

// Must agree with Segment::text: (size + 1 + 7) / 8 words, or 0 for a null text.
std::size_t text_words(const std::string& s) { return s.empty() ? 0 : (s.size() + 8) / 8; }

// Words of a tile segment, counted before encoding so that limits are checked
// first and the buffer is allocated once.
std::uint64_t tile_words(const TileText& tile) {
  // Counts 1 pad, then 1 tag plus 2 words per sample, 5 words per step (2 data, 3 pointers), and 1
  // tag plus 2 per metadata entry, plus the texts. One sample whose step has "matmul" and "gemm"
  // and no metadata gives 1+1+2+5+1+1 = 11.
  std::uint64_t n = 1;  // landing pad
  if (!tile.samples) return n;
  n += 1 + 2 * tile.samples->size();
  for (const auto& sample : *tile.samples) {
    if (!sample.step) continue;
    const auto& step = *sample.step;
    n += 5 + text_words(step.operation) + text_words(step.kernel);
    if (!step.metadata.empty()) n += 1 + 2 * step.metadata.size();
    for (const auto& m : step.metadata) n += text_words(m.name) + text_words(m.value);
  }
  return n;
}

// The byte count, with its NUL, must fit the 29-bit list count.
bool text_fits(const std::string& s) { return s.size() + 1 < (1ULL << 29); }

// Segment table and segment 0 (root, tile list) as words.
std::vector<std::uint64_t> header_words(std::uint32_t schema_version, std::uint64_t clock_hz,
                                        std::span<const std::uint32_t> physical_tiles,
                                        const std::vector<bool>& null_samples,
                                        std::span<const std::uint32_t> tile_segment_words) {
  const std::size_t tiles = physical_tiles.size();
  const std::size_t segments = 1 + tiles;
  // The table is a uint32 segment count minus one, then one uint32 size per segment, padded to
  // whole words. With 2 tiles, 3 segments take 4+12 = 16 bytes, or 2 words.
  const std::size_t table_words = (4 + 4 * segments + 7) / 8;

  Segment seg0;
  const std::size_t root_pointer = seg0.allocate(1);
  // The root has 2 data words (schema version, then clock) and 1 pointer (the tile list); writing
  // whole words puts schema_version in the low half of the first word.
  const std::size_t root = seg0.allocate(3);
  seg0.point_struct(root_pointer, root, 2, 1);
  seg0.words[root] = schema_version;
  seg0.words[root + 1] = clock_hz;
  // Each tile entry has 1 data word (physical tile) and 1 pointer (samples). With zero tiles, only
  // the tag is written.
  const std::size_t first = seg0.struct_list(root + 2, tiles, 1, 1);
  for (std::size_t i = 0; i < tiles; ++i) {
    seg0.words[first + 2 * i] = physical_tiles[i];
    // Points at word 0 of segment i+1, the landing pad that holds the samples list pointer. A tile
    // with null samples keeps a zero word here, which is a null pointer.
    if (!null_samples[i]) seg0.words[first + 2 * i + 1] = far_pointer(static_cast<std::uint32_t>(i + 1), 0);
  }

  std::vector<std::uint32_t> table(table_words * 2, 0);
  table[0] = static_cast<std::uint32_t>(segments - 1);
  table[1] = static_cast<std::uint32_t>(seg0.words.size());
  for (std::size_t i = 0; i < tiles; ++i) table[2 + i] = tile_segment_words[i];
  std::vector<std::uint64_t> out(table_words);
  std::memcpy(out.data(), table.data(), table_words * 8);
  out.insert(out.end(), seg0.words.begin(), seg0.words.end());
  return out;
}

// Must equal the size of header_words' output: the table, 1 root pointer, 3 root words, 1 list tag
// and 2 words per tile. It depends only on the tile count, so ProfileFileWriter can reserve the
// room before any tile is encoded.
std::size_t header_size_words(std::size_t tiles) { return (4 + 4 * (1 + tiles) + 7) / 8 + 4 + 1 + 2 * tiles; }

}  // namespace

Result<std::vector<std::uint64_t>> encode_tile_segment(const TileText& tile) {
  // Counting first rejects an oversized tile before anything is allocated, and reserving the total
  // avoids any reallocation while encoding.
  const std::uint64_t total = tile_words(tile);
  if (total > kMaxSegmentWords) {
    return std::unexpected(
        Error(fmt::format("tile {} needs {} words, more than one segment holds", tile.physical_tile, total)));
  }
  Segment seg;
  seg.words.reserve(total);
  const std::size_t pad = seg.allocate(1);
  // For null samples the segment is only the zeroed pad; segment 0 gives this tile no far pointer.
  if (!tile.samples) return std::move(seg.words);
  const auto& samples = *tile.samples;
  // The list pointer lives in the pad, so a reader goes from the far pointer to the pad and then
  // to the samples.
  const std::size_t first = seg.struct_list(pad, samples.size(), 1, 1);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& sample = samples[i];
    const std::size_t element = first + 2 * i;
    seg.words[element] = sample.start_cycle | (static_cast<std::uint64_t>(sample.end_cycle) << 32);
    if (!sample.step) continue;
    const auto& step = *sample.step;
    // Lengths are checked before the step is allocated. Any failure discards the whole tile.
    for (const auto* t : {&step.operation, &step.kernel}) {
      if (!text_fits(*t)) return std::unexpected(Error("text too long for one list"));
    }
    const std::size_t s = seg.allocate(5);
    seg.point_struct(element + 1, s, 2, 3);
    seg.words[s] = step.local_index | (static_cast<std::uint64_t>(step.phase) << 32);
    // The kind fills bits 32-47 of the step's second word, and the rest of that word stays zero.
    seg.words[s + 1] = step.epoch | (static_cast<std::uint64_t>(step.kind) << 32);
    seg.text(s + 2, step.operation);
    seg.text(s + 3, step.kernel);
    if (step.metadata.empty()) continue;
    // Each metadata entry has no data and 2 pointers, name then value.
    const std::size_t entries = seg.struct_list(s + 4, step.metadata.size(), 0, 2);
    for (std::size_t m = 0; m < step.metadata.size(); ++m) {
      if (!text_fits(step.metadata[m].name) || !text_fits(step.metadata[m].value)) {
        return std::unexpected(Error("text too long for one list"));
      }
      seg.text(entries + 2 * m, step.metadata[m].name);
      seg.text(entries + 2 * m + 1, step.metadata[m].value);
    }
  }
  return std::move(seg.words);
}

// Every tile segment is held in memory, and the first failing tile ends the encoding. The sizes
// fit in uint32 because each segment is at most kMaxSegmentWords.
Result<std::vector<std::uint8_t>> encode_profile(const ProfileText& profile) {
  std::vector<std::uint32_t> physical, sizes;
  std::vector<bool> null_samples;
  std::vector<std::vector<std::uint64_t>> segments;
  for (const auto& tile : profile.tiles) {
    auto seg = encode_tile_segment(tile);
    if (!seg) return std::unexpected(seg.error());
    physical.push_back(tile.physical_tile);
    null_samples.push_back(!tile.samples);
    sizes.push_back(static_cast<std::uint32_t>(seg->size()));
    segments.push_back(std::move(*seg));
  }
  auto words = header_words(profile.schema_version, profile.clock_hz, physical, null_samples, sizes);
  for (const auto& seg : segments) words.insert(words.end(), seg.begin(), seg.end());
  std::vector<std::uint8_t> bytes(words.size() * 8);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

Result<ProfileFileWriter> ProfileFileWriter::create(const std::string& path, std::uint32_t schema_version,
                                                    std::uint64_t clock_hz, std::size_t tile_count) {
  ProfileFileWriter w;
  // "wb" truncates an existing file. If a later step fails, w's destructor closes it, and what was
  // written stays on disk.
  w.file_ = std::fopen(path.c_str(), "wb");
  if (w.file_ == nullptr) return std::unexpected(last_os_error().context(fmt::format("create {}", path)));
  w.path_ = path;
  w.schema_version_ = schema_version;
  w.clock_hz_ = clock_hz;
  w.tile_count_ = tile_count;
  // Room for the segment table and segment 0, written by finish().
  const std::vector<std::uint64_t> room(header_size_words(tile_count), 0);
  if (auto r = w.write_at(0, room); !r) return std::unexpected(r.error());
  w.position_ = room.size() * 8;
  return w;
}

ProfileFileWriter::ProfileFileWriter(ProfileFileWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      schema_version_(other.schema_version_),
      clock_hz_(other.clock_hz_),
      tile_count_(other.tile_count_),
      physical_tiles_(std::move(other.physical_tiles_)),
      null_samples_(std::move(other.null_samples_)),
      segment_words_(std::move(other.segment_words_)),
      position_(other.position_) {}

ProfileFileWriter::~ProfileFileWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<void> ProfileFileWriter::write_at(std::uint64_t position, std::span<const std::uint64_t> words) {
  // Seeks to a byte position and writes whole words; a short write counts as a failure.
  if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0 ||
      std::fwrite(words.data(), 8, words.size(), file_) != words.size()) {
    return std::unexpected(last_os_error().context(fmt::format("write {}", path_)));
  }
  return {};
}

Result<void> ProfileFileWriter::write_tile(const TileText& tile) {
  // The header room was sized for tile_count_ entries, so an extra tile is refused before it is
  // encoded.
  if (physical_tiles_.size() == tile_count_) return std::unexpected(Error("more tiles written than announced"));
  auto seg = encode_tile_segment(tile);
  if (!seg) return std::unexpected(seg.error());
  // On failure, position_ and the lists are left unchanged.
  if (auto r = write_at(position_, *seg); !r) return r;
  position_ += seg->size() * 8;
  physical_tiles_.push_back(tile.physical_tile);
  null_samples_.push_back(!tile.samples);
  segment_words_.push_back(static_cast<std::uint32_t>(seg->size()));
  return {};
}

Result<void> ProfileFileWriter::finish() {
  if (physical_tiles_.size() != tile_count_) return std::unexpected(Error("fewer tiles written than announced"));
  // The header's size equals header_size_words(tile_count_), so it fills exactly the room kept by
  // create.
  const auto header = header_words(schema_version_, clock_hz_, physical_tiles_, null_samples_, segment_words_);
  if (auto r = write_at(0, header); !r) return r;
  // file_ is cleared before fclose so the destructor never closes it again. fclose flushes
  // buffered data, so its failure is reported as a write error.
  std::FILE* f = std::exchange(file_, nullptr);
  if (std::fclose(f) != 0) return std::unexpected(last_os_error().context(fmt::format("write {}", path_)));
  return {};
}

}  // namespace zyr::tools::profile
