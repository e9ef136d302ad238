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
  const auto* words = reinterpret_cast<const std::uint64_t*>(message.data());
  const auto* table = reinterpret_cast<const std::uint32_t*>(message.data());
  const std::uint64_t count = std::uint64_t{table[0]} + 1;
  const std::uint64_t* begin = words + (count / 2 + 1);
  segments_.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    segments_.push_back({begin, table[1 + i]});
    begin += table[1 + i];
  }
}

const WireSegment& WireMessage::segment_of(const std::uint64_t* location) {
  const WireSegment* current = &segments_[current_];
  if (location >= current->begin && location < current->begin + current->size) return *current;
  // The last segment that starts at or before the location.
  const auto after = std::upper_bound(segments_.begin(), segments_.end(), location,
                                      [](const std::uint64_t* l, const WireSegment& s) { return l < s.begin; });
  current_ = after == segments_.begin() ? 0 : static_cast<std::size_t>(after - segments_.begin()) - 1;
  return segments_[current_];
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
