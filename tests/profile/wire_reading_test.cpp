// The report reader walks the common layouts of a message straight from its
// words and leaves everything else to the generated accessors. Each message
// here is read both ways (ProfileReport::Path::Wire and ::Accessors) and
// must give the same report or the same error: far and double-far pointers
// from a builder that splits the message into tiny segments, short and
// long structs, and hand-made words that break one rule each.
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "profile/profile_report.hpp"
#include "profile/report_text.hpp"
#include "profile/schema/profile.capnp.h"
#include "profile/wire_message.hpp"

namespace zyr::test {
namespace {

using profile::ProfileReport;

std::string read_text(const std::vector<std::uint8_t>& bytes, ProfileReport::Path path) {
  return report_text(ProfileReport::read(std::span<const std::uint8_t>(bytes), path));
}

std::vector<std::uint8_t> to_bytes(const std::vector<std::uint64_t>& words) {
  std::vector<std::uint8_t> bytes(words.size() * 8);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Two tiles of three samples with metadata, built by the library's builder;
// `segment_words` > 0 puts every object into segments of that size, so that
// pointers between them are far (or double-far when no landing pad fits).
std::vector<std::uint8_t> built(unsigned segment_words) {
  capnp::MallocMessageBuilder message(
      segment_words == 0 ? 1024 : segment_words,
      segment_words == 0 ? capnp::SUGGESTED_ALLOCATION_STRATEGY : capnp::AllocationStrategy::FIXED_SIZE);
  auto root = message.initRoot<profile::schema::Profile>();
  root.setSchemaVersion(2);
  root.setClockHz(1000);
  auto tiles = root.initTiles(2);
  for (unsigned t = 0; t < 2; ++t) {
    tiles[t].setPhysicalTile(7 + t);
    auto samples = tiles[t].initSamples(3);
    for (unsigned i = 0; i < 3; ++i) {
      samples[i].setStartCycle(100 * i);
      samples[i].setEndCycle(100 * i + 40 + t);
      auto step = samples[i].initStep();
      step.setLocalIndex(i);
      step.setPhase(i / 2);
      step.setEpoch(t);
      step.setKind(static_cast<profile::schema::StepKind>(i % 4));
      step.setOperation(i == 1 ? "a much longer operation name that spans several words" : "op");
      step.setKernel(i == 2 ? "" : "kernel_" + std::to_string(t));
      auto metadata = step.initMetadata(i);
      for (unsigned m = 0; m < i; ++m) {
        metadata[m].setName(m == 0 ? "layer" : "dtype");
        metadata[m].setValue("v" + std::to_string(i + t));
      }
    }
  }
  const auto words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  return {bytes.begin(), bytes.end()};
}

TEST(WireReading, BuiltLayoutsReadAsTheAccessorsReadThem) {
  const std::string reference = read_text(built(0), ProfileReport::Path::Accessors);
  ASSERT_FALSE(reference.starts_with("error")) << reference;
  EXPECT_NE(reference.find("op 'a much longer operation name that spans several words'"), std::string::npos);
  for (const unsigned segment_words : {0u, 1u, 2u, 3u, 5u, 8u, 13u}) {
    const auto bytes = built(segment_words);
    EXPECT_EQ(read_text(bytes, ProfileReport::Path::Wire), reference) << segment_words << "-word segments";
    EXPECT_EQ(read_text(bytes, ProfileReport::Path::Accessors), reference) << segment_words << "-word segments";
  }
}

// The wire walk itself, field by field, on the split layouts: every
// pointer that is not double-far is read off the wire (not declined) and
// lands where the accessor lands. Declining is always safe for the report,
// so only this shows that near and far pointers are followed right.
TEST(WireReading, NearAndFarPointersLandWhereTheAccessorsLand) {
  const auto double_far = [](const profile::WireStruct& holder, std::size_t index) {
    const std::uint64_t* p = holder.pointer(index);
    return p != nullptr && (*p & 3) == 2 && (*p & 4) != 0;
  };
  std::size_t far_reads = 0;
  for (const unsigned segment_words : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(segment_words) + "-word segments");
    const auto bytes = built(segment_words);
    const kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / 8);
    capnp::FlatArrayMessageReader message(words);
    profile::WireMessage wire({words.begin(), words.size()}, 1 << 20);
    const auto is_far = [](const profile::WireStruct& holder, std::size_t index) {
      return (*holder.pointer(index) & 3) == 2;
    };
    const auto text = [&](const profile::WireStruct& holder, std::size_t index, capnp::Text::Reader expected) {
      const auto read = wire.text_at(holder, index);
      if (double_far(holder, index)) return;
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->data(), expected.begin());
      EXPECT_EQ(*read, std::string_view(expected.cStr()));
      far_reads += is_far(holder, index);
    };
    for (const auto tile : message.getRoot<profile::schema::Profile>().getTiles()) {
      const auto t = wire.view(tile);
      const auto samples = wire.struct_list_at(t, 0);
      if (double_far(t, 0)) continue;
      ASSERT_TRUE(samples.has_value());
      ASSERT_EQ(samples->count, tile.getSamples().size());
      far_reads += is_far(t, 0);
      for (std::size_t i = 0; i < samples->count; ++i) {
        const auto accessor = tile.getSamples()[i];
        ASSERT_EQ((*samples)[i].data, wire.view(accessor).data);
        const auto step = wire.struct_at((*samples)[i], 0);
        if (double_far((*samples)[i], 0)) continue;
        ASSERT_TRUE(step.has_value());
        ASSERT_EQ(step->data, wire.view(accessor.getStep()).data);
        far_reads += is_far((*samples)[i], 0);
        text(*step, 0, accessor.getStep().getOperation());
        text(*step, 1, accessor.getStep().getKernel());
        const auto metadata = wire.struct_list_at(*step, 2);
        if (double_far(*step, 2)) continue;
        ASSERT_TRUE(metadata.has_value());
        ASSERT_EQ(metadata->count, accessor.getStep().getMetadata().size());
        for (std::size_t m = 0; m < metadata->count; ++m) {
          text((*metadata)[m], 0, accessor.getStep().getMetadata()[m].getName());
          text((*metadata)[m], 1, accessor.getStep().getMetadata()[m].getValue());
        }
      }
    }
  }
  EXPECT_GT(far_reads, 20u);  // the split layouts do exercise far pointers
}

// One tile, one sample: op "op", kernel "k", and the pointer words of the
// step at known places so that each case can break one of them.
constexpr std::size_t kOperationPointer = 13, kKernelPointer = 14, kMetadataPointer = 15, kOperationText = 16;
std::vector<std::uint64_t> one_sample() {
  return {
      0x0000001100000000ULL,  // one segment of 17 words
      0x0001000200000000ULL,  // root: 2 data words, 1 pointer
      1,
      5,                      // schemaVersion 1, clockHz 5
      0x0000001700000001ULL,  // tiles: inline composite, 2 words
      0x0001000100000004ULL,  // tag: 1 element of 1 data word, 1 pointer
      3,                      // physicalTile 3
      0x0000001700000001ULL,  // samples: inline composite, 2 words
      0x0001000100000004ULL,  // tag: 1 element of 1 data word, 1 pointer
      0x000000140000000AULL,  // startCycle 10, endCycle 20
      0x0003000200000000ULL,  // step: 2 data words, 3 pointers, right after
      7,                      // localIndex 7
      0x0000000100000000ULL,  // kind 1 (compute)
      0x0000001A00000009ULL,  // operation: 3 bytes, 2 words on
      0x0000001200000009ULL,  // kernel: 2 bytes, 2 words on
      0,                      // no metadata
      0x000000000000706FULL,  // "op\0" and padding
      0x000000000000006BULL,  // "k\0"
  };
}

TEST(WireReading, BrokenWordsFailAsTheAccessorsFail) {
  const std::string good = read_text(to_bytes(one_sample()), ProfileReport::Path::Accessors);
  ASSERT_EQ(good, "clock 5\ntile 3\n  10-20 #7 0/0 kind 1 op 'op' kernel 'k'\n");
  struct Case {
    const char* name;
    std::size_t word;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"text without its NUL", kOperationText, 0x0000000000786F70ULL},
      {"text past the segment", kOperationPointer, 0x0000001A00000401ULL},
      {"text before the segment", kOperationPointer, 0x00000012FFFFFF01ULL},
      {"empty byte list as text", kOperationPointer, 0x0000000200000009ULL},
      {"struct pointer as text", kKernelPointer, 0x0000000100000008ULL},
      {"list of words as text", kKernelPointer, 0x0000000D00000009ULL},
      {"far pointer into a missing segment", kKernelPointer, 0x0000000500000002ULL},
      {"text as metadata list", kMetadataPointer, 0x0000001200000005ULL},
      {"metadata of 4-byte elements", kMetadataPointer, 0x0000000C00000005ULL},
      {"step pointer as list", 10, 0x0000001700000001ULL},
      {"step past the segment", 10, 0x0003000200000400ULL},
      {"samples of empty structs", 8, 0x0000000000000004ULL},
      {"samples as a list of 4-byte values", 7, 0x0000000C00000001ULL},
      {"samples as a list of bytes", 7, 0x0000000A00000001ULL},
      {"samples as a list of pointers", 7, 0x0000000E00000001ULL},
      {"samples overrunning their words", 8, 0x0001000100000008ULL},
      {"kind out of range", 12, 0x0000000900000000ULL},
      {"short step: one data word, no pointers", 10, 0x0000000100000000ULL},
  };
  for (const auto& c : cases) {
    auto words = one_sample();
    words[c.word] = c.value;
    const auto bytes = to_bytes(words);
    const std::string accessors = read_text(bytes, ProfileReport::Path::Accessors);
    EXPECT_EQ(read_text(bytes, ProfileReport::Path::Wire), accessors) << c.name;
    EXPECT_NE(accessors, good) << c.name;  // each case changes what is read
  }
}

// A segment count of 0xFFFFFFFF + 1 wraps to 0 in the table, which the
// library reads as the first segment alone; the wire reader takes the table
// the same way instead of setting out for four billion segments.
TEST(WireReading, SegmentCountThatWrapsReadsTheFirstSegment) {
  auto words = one_sample();
  words[0] |= 0xFFFFFFFFULL;
  const auto bytes = to_bytes(words);
  const std::string expected = "clock 5\ntile 3\n  10-20 #7 0/0 kind 1 op 'op' kernel 'k'\n";
  EXPECT_EQ(read_text(bytes, ProfileReport::Path::Accessors), expected);
  EXPECT_EQ(read_text(bytes, ProfileReport::Path::Wire), expected);
}

// Many metadata entries that all point at one long text: a small message
// that asks for far more text than it holds is refused by the traversal
// budget, on either path, with the library's own message.
TEST(WireReading, AliasedTextsExhaustTheTraversalBudget) {
  constexpr std::uint64_t kEntries = 200, kTextWords = 1000;
  auto words = one_sample();
  const std::size_t list = words.size();  // the metadata list starts here
  words[kMetadataPointer] = ((kEntries * 2) << 35) | (7ULL << 32) | ((list - kMetadataPointer - 1) << 2) | 1;
  words.push_back(0x0002000000000000ULL | (kEntries << 2));  // tag: entries of 0 data words, 2 pointers
  const std::size_t text = list + 1 + 2 * kEntries;
  for (std::uint64_t e = 0; e < kEntries; ++e) {
    for (std::uint64_t p = 0; p < 2; ++p) {
      const std::size_t at = words.size();
      words.push_back(((kTextWords * 8) << 35) | (2ULL << 32) | ((text - at - 1) << 2) | 1);
    }
  }
  words.resize(words.size() + kTextWords, 0x6161616161616161ULL);  // 'a' * 7999 and a NUL
  words.back() = 0x0061616161616161ULL;
  words[0] = static_cast<std::uint64_t>(words.size() - 1) << 32;
  const auto bytes = to_bytes(words);
  const std::string expected = "error: Cap'n Proto error: Exceeded message traversal limit.  See capnp::ReaderOptions.";
  EXPECT_EQ(read_text(bytes, ProfileReport::Path::Wire), expected);
  EXPECT_EQ(read_text(bytes, ProfileReport::Path::Accessors), expected);
}

}  // namespace
}  // namespace zyr::test
