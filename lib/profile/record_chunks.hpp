// Per-group lists of fixed-size records kept in chunks from one shared pool.
//
// A query appends one record per matching sample to its group, in tile order,
// for millions of samples over a few or a few thousand groups. Growing one
// vector per group copies every record about once more and leaves up to half
// of each vector unused; here a group takes a chunk of kChunk records at a
// time from blocks the pool allocates (without initialising them, so a page
// costs memory only once it is written), and nothing is ever moved. What is
// left unused is at most one partial chunk per group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zyr::profile {

template <typename Record>
class RecordChunks {
 public:
  static constexpr std::size_t kChunk = 1024;

  class List {
   public:
    std::size_t size() const noexcept { return size_; }

    // Calls f(record) for every record, in the order appended.
    template <typename F>
    void for_each(F&& f) const {
      for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const std::size_t n = c + 1 == chunks_.size() ? fill_ : kChunk;
        for (std::size_t i = 0; i < n; ++i) f(chunks_[c][i]);
      }
    }

   private:
    friend class RecordChunks;
    std::vector<Record*> chunks_;
    std::size_t fill_ = kChunk;  // records in the last chunk
    std::size_t size_ = 0;
  };

  void append(List& list, const Record& record) {
    if (list.fill_ == kChunk) {
      list.chunks_.push_back(take());
      list.fill_ = 0;
    }
    list.chunks_.back()[list.fill_++] = record;
    ++list.size_;
  }

 private:
  static constexpr std::size_t kChunksPerBlock = 64;

  Record* take() {
    if (next_ == kChunksPerBlock) {
      blocks_.push_back(std::make_unique_for_overwrite<Record[]>(kChunk * kChunksPerBlock));
      next_ = 0;
    }
    return blocks_.back().get() + kChunk * next_++;
  }

  std::vector<std::unique_ptr<Record[]>> blocks_;
  std::size_t next_ = kChunksPerBlock;
};

}  // namespace zyr::profile
