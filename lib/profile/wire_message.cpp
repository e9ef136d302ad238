// WireMessage: the segment table of a flat message and the decoding of its
// pointers. A pointer word holds its kind in bits 0-1 (0 struct, 1 list,
// 2 far); for structs and lists bits 2-31 are the signed offset in words
// from the end of the pointer to the target; a struct pointer then holds its
// data words (bits 32-47) and pointer count (48-63); a list pointer its
// element size (32-34: 2 bytes, 7 inline composite) and its element count or,
// for inline composite, its word count without the tag (35-63). A far
// pointer holds a landing pad's word offset (3-31) in segment (32-63), and
// bit 2 set for the double-far form, which is left to the accessors.
#include "profile/wire_message.hpp"

#include <kj/exception.h>

#include <algorithm>

namespace zyr::profile {

WireMessage::WireMessage(std::span<const capnp::word> message, std::uint64_t budget) : budget_(budget) {
  // The table as the library's flat reader takes it: a 32-bit count minus
  // one (so 0xFFFFFFFF wraps to a count of 0, which it reads as the first
  // segment alone), the sizes, padding to a word. The library has checked
  // that the table and each segment it reads fit; a segment that would not
  // fit is still left out here rather than trusted.
  const auto* words = reinterpret_cast<const std::uint64_t*>(message.data());
  const auto* table = reinterpret_cast<const std::uint32_t*>(message.data());
  const std::uint32_t count = table[0] + 1;
  const std::uint64_t table_words = count / 2 + 1;
  const std::uint64_t segments = std::max<std::uint64_t>(count, 1);
  if (message.size() < table_words) return;
  std::uint64_t offset = table_words;
  segments_.reserve(std::min<std::uint64_t>(segments, message.size()));
  for (std::uint64_t i = 0; i < segments; ++i) {
    const std::uint64_t size = table[1 + i];
    if (size > message.size() - offset) break;
    segments_.push_back({words + offset, size});
    offset += size;
  }
}

const WireSegment* WireMessage::segment_of(const std::uint64_t* location) {
  if (segments_.empty()) return nullptr;
  const WireSegment* current = &segments_[current_];
  if (location >= current->begin && location < current->begin + current->size) return current;
  // The last segment that starts at or before the location.
  const auto after = std::upper_bound(segments_.begin(), segments_.end(), location,
                                      [](const std::uint64_t* l, const WireSegment& s) { return l < s.begin; });
  if (after == segments_.begin()) return nullptr;
  current_ = static_cast<std::size_t>(after - segments_.begin()) - 1;
  current = &segments_[current_];
  return location < current->begin + current->size ? current : nullptr;
}

void WireMessage::exceeded() {
  throw kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__,
                      kj::heapString("Exceeded message traversal limit.  See capnp::ReaderOptions."));
}

std::optional<WireMessage::Target> WireMessage::follow_far(std::uint64_t word) {
  if (word & 4) return std::nullopt;  // double-far
  const std::uint64_t id = word >> 32;
  const std::uint64_t pad = (word & 0xFFFFFFFFULL) >> 3;
  if (id >= segments_.size() || !fits(pad, 1, segments_[id])) return std::nullopt;
  charge(1);
  const WireSegment& landing = segments_[id];
  const std::uint64_t target = landing.begin[pad];
  if (kind_of(target) == kFar) return std::nullopt;
  const std::int64_t start = static_cast<std::int64_t>(pad) + 1 + offset_of(target);
  if (start < 0) return std::nullopt;
  return Target{target, &landing, static_cast<std::uint64_t>(start)};
}

std::optional<WireStructList> WireMessage::struct_list_at(const WireStruct& holder, std::size_t index) {
  const std::uint64_t* pointer = holder.pointer(index);
  if (pointer == nullptr || *pointer == 0) return WireStructList{};
  if (holder.segment == nullptr) return std::nullopt;
  const auto target = follow(pointer, *holder.segment);
  if (!target || kind_of(target->word) != kList || ((target->word >> 32) & 7) != kInlineComposite) {
    return std::nullopt;
  }
  const std::uint64_t words = target->word >> 35;
  if (!fits(target->start, words + 1, *target->segment)) return std::nullopt;
  const std::uint64_t tag = target->segment->begin[target->start];
  if (kind_of(tag) != kStruct) return std::nullopt;
  const std::uint64_t count = static_cast<std::uint32_t>(tag) >> 2;
  const std::uint64_t data_words = (tag >> 32) & 0xFFFF;
  const std::uint64_t pointer_count = tag >> 48;
  const std::uint64_t element_words = data_words + pointer_count;
  // Empty elements (a list that claims much in few words) are the accessors'
  // to charge per element.
  if (element_words == 0 && count != 0) return std::nullopt;
  if (count * element_words > words) return std::nullopt;
  charge(words + 1);
  return WireStructList{target->segment->begin + target->start + 1, count, data_words, pointer_count, target->segment};
}

}  // namespace zyr::profile
