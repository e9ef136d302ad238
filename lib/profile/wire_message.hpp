// A flat Cap'n Proto message read straight from its words, for the common
// layouts only.
//
// The generated accessors take the library's generic path on every call:
// far-pointer handling, bounds checks, a charge to the traversal limit, out
// of line. A profile report asks for five structs and six texts per sample,
// so the report reader walks the usual layout itself: near (or single-far)
// pointers to structs, lists of structs and texts, each checked as the
// library checks it — the target lies inside its segment, a list's elements
// fit in its words, a text ends in a NUL — and each charged to a traversal
// budget of the reader's own (the library keeps charging what it reads to
// its limit, so reading a message stays proportional to its size whichever
// path reads it).
//
// Anything else — double-far pointers, a pointer of an unexpected kind,
// lists of other encodings or of empty structs, anything out of bounds — is
// declined: the caller reads that part through the accessors, which read it
// or raise the library's own error. What a message means and how it fails
// is what the accessors say; this only makes the common case cheap.
#pragma once

#include <capnp/any.h>
#include <capnp/common.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zyr::profile {

static_assert(std::endian::native == std::endian::little, "message words are read as native integers");

struct WireSegment {
  const std::uint64_t* begin;
  std::uint64_t size;  // words
};

// A struct on the wire: its data section, then its pointers. Fields beyond a
// short struct read as zero and null, as the accessors do. The data section
// is measured in bytes: an element of a list of 1-, 2- or 4-byte values read
// as a struct has a data section shorter than a word (and no pointers).
struct WireStruct {
  const std::uint64_t* data = nullptr;
  std::uint64_t data_bytes = 0;
  std::uint64_t pointer_count = 0;
  const WireSegment* segment = nullptr;

  template <typename T>
  T field(std::size_t byte) const noexcept {
    if (byte + sizeof(T) > data_bytes) return 0;
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(data) + byte, sizeof(T));
    return value;
  }
  // nullptr for a pointer the struct does not have (read as null).
  const std::uint64_t* pointer(std::size_t index) const noexcept {
    // Pointers follow a data section of whole words (a struct that has any).
    return index < pointer_count ? data + data_bytes / 8 + index : nullptr;
  }
};

// A list of structs on the wire (the inline-composite encoding).
struct WireStructList {
  const std::uint64_t* first = nullptr;
  std::uint64_t count = 0;
  std::uint64_t data_words = 0;
  std::uint64_t pointer_count = 0;
  const WireSegment* segment = nullptr;

  WireStruct operator[](std::size_t i) const noexcept {
    return {first + i * (data_words + pointer_count), data_words * 8, pointer_count, segment};
  }
};

class WireMessage {
 public:
  // `message`: the whole flat message, segment table first, already accepted
  // by the library's reader (which checked that the table and the segments
  // fit). `budget`: the words this reader may read before it fails as the
  // library does when its traversal limit is exceeded.
  WireMessage(std::span<const capnp::word> message, std::uint64_t budget);

  // The wire view of a struct the library's reader has reached.
  template <typename StructReader>
  WireStruct view(StructReader reader) {
    const capnp::AnyStruct::Reader any(reader);
    const auto data = any.getDataSection();
    const auto* words = reinterpret_cast<const std::uint64_t*>(data.begin());
    return {words, data.size(), any.getPointerSection().size(), segment_of(words)};
  }

  // Pointer `index` of `holder` read as a struct, a list of structs or a
  // text; nullopt when the accessor must read it. Null pointers read as the
  // empty struct, list or text. Inline: the report reader calls these for
  // every field of every sample.
  std::optional<WireStruct> struct_at(const WireStruct& holder, std::size_t index) {
    const std::uint64_t* pointer = holder.pointer(index);
    if (pointer == nullptr || *pointer == 0) return WireStruct{};
    if (holder.segment == nullptr) return std::nullopt;
    const auto target = follow(pointer, *holder.segment);
    if (!target || kind_of(target->word) != kStruct) return std::nullopt;
    const std::uint64_t data_words = (target->word >> 32) & 0xFFFF;
    const std::uint64_t pointer_count = target->word >> 48;
    if (!fits(target->start, data_words + pointer_count, *target->segment)) return std::nullopt;
    charge(data_words + pointer_count);
    return WireStruct{target->segment->begin + target->start, data_words * 8, pointer_count, target->segment};
  }

  std::optional<WireStructList> struct_list_at(const WireStruct& holder, std::size_t index);

  // The view may be followed by up to 7 bytes of padding inside the message
  // (TextKey::of_wire relies on it).
  std::optional<std::string_view> text_at(const WireStruct& holder, std::size_t index) {
    const std::uint64_t* pointer = holder.pointer(index);
    if (pointer == nullptr || *pointer == 0) return std::string_view{};
    if (holder.segment == nullptr) return std::nullopt;
    const auto target = follow(pointer, *holder.segment);
    if (!target || kind_of(target->word) != kList || ((target->word >> 32) & 7) != kBytes) return std::nullopt;
    const std::uint64_t count = target->word >> 35;
    const std::uint64_t words = (count + 7) / 8;
    if (count == 0 || !fits(target->start, words, *target->segment)) return std::nullopt;
    charge(words);
    const char* chars = reinterpret_cast<const char*>(target->segment->begin + target->start);
    if (chars[count - 1] != '\0') return std::nullopt;
    return std::string_view(chars, count - 1);
  }

 private:
  // A near pointer's target: the pointer word that describes it (the
  // pointer itself, or the landing pad of a single-far pointer), and the
  // word index of the target within its segment.
  struct Target {
    std::uint64_t word;
    const WireSegment* segment;
    std::uint64_t start;
  };
  static constexpr std::uint64_t kStruct = 0, kList = 1, kFar = 2;
  static constexpr std::uint64_t kBytes = 2, kInlineComposite = 7;
  static std::uint64_t kind_of(std::uint64_t word) noexcept { return word & 3; }
  static std::int64_t offset_of(std::uint64_t word) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word)) >> 2;
  }
  static bool fits(std::uint64_t start, std::uint64_t words, const WireSegment& segment) noexcept {
    return start <= segment.size && words <= segment.size - start;
  }

  std::optional<Target> follow(const std::uint64_t* pointer, const WireSegment& segment) {
    const std::uint64_t word = *pointer;
    if (kind_of(word) == kFar) return follow_far(word);
    const std::int64_t start = (pointer - segment.begin) + 1 + offset_of(word);
    if (start < 0) return std::nullopt;
    return Target{word, &segment, static_cast<std::uint64_t>(start)};
  }
  std::optional<Target> follow_far(std::uint64_t word);
  // nullptr when the message has no segment the reader could take.
  const WireSegment* segment_of(const std::uint64_t* location);
  void charge(std::uint64_t words) {
    if (words > budget_) exceeded();
    budget_ -= words;
  }
  [[noreturn]] static void exceeded();

  std::vector<WireSegment> segments_;  // in message order, which is address order
  std::size_t current_ = 0;            // the segment of the last lookup by address
  std::uint64_t budget_;
};

}  // namespace zyr::profile
