// A query group's records, ordered for the busy-time sweep.
//
// The query appends one Record per matching sample to its group. To sum the
// group's busy time it needs, for every (phase, epoch) pair, the group's
// intervals ordered by start: gather() writes them as interval keys (offset
// above duration, so ordering the words orders by start) in runs of one phase
// number each, and copies the durations apart for the percentiles.
//
// Three ways to get there, chosen by the group's shape:
// - thousands to about two million records: least-significant-digit radix
//   passes over the 12-bit digits of the offset that vary, then a counting
//   pass by phase number; every pass is stable, so each run comes out
//   ordered by offset;
// - fewer or more records: the counting pass by phase, then each run ordered
//   by a comparison sort (short runs are often sorted already; beyond the
//   radix range its two staging copies would cost more memory than it saves);
// - far more phase numbers than records: a stable comparison sort by phase,
//   so that the cost does not grow with the phase numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "profile/record_chunks.hpp"

namespace zyr::profile {

// One matching sample of a group. `phase` is the dense number of its
// (phase, epoch) pair; offsets are below 2^32 by construction.
struct Record {
  std::uint32_t phase;
  std::uint32_t offset;
  std::uint32_t duration;
};

using Records = RecordChunks<Record>;

constexpr std::uint64_t interval_key(const Record& r) noexcept {
  return (static_cast<std::uint64_t>(r.offset) << 32) | r.duration;
}
constexpr std::uint64_t key_start(std::uint64_t key) noexcept { return key >> 32; }
constexpr std::uint64_t key_end(std::uint64_t key) noexcept { return (key >> 32) + (key & 0xFFFFFFFFULL); }

// Buffers reused from group to group.
class PhaseRuns {
 public:
  // Gathers `list` (records with phase numbers below `phase_numbers`).
  // Returns the largest duration, 0 for an empty list.
  std::uint32_t gather(const Records::List& list, std::size_t phase_numbers);

  // The keys of the last gather, and the end of each phase's run in them
  // (runs in ascending phase number; empty phases have no run). Each run is
  // ordered by start.
  std::span<const std::uint64_t> keys() const noexcept { return {keys_.get(), size_}; }
  std::span<const std::size_t> run_ends() const noexcept { return run_ends_; }
  // The durations of the last gather, in no particular order.
  std::span<const std::uint32_t> durations() const noexcept { return {durations_.get(), size_}; }

 private:
  template <typename T>
  static void reserve(std::unique_ptr<T[]>& buffer, std::size_t& capacity, std::size_t n);
  std::uint32_t gather_few_phases(const Records::List& list, std::size_t phase_numbers);
  std::uint32_t gather_many_phases(const Records::List& list);
  std::uint32_t gather_by_radix(const Records::List& list, std::size_t phase_numbers);

  std::unique_ptr<std::uint64_t[]> keys_;
  std::unique_ptr<std::uint32_t[]> durations_;
  std::unique_ptr<Record[]> records_, spare_;  // staging for the sorts
  std::size_t size_ = 0;
  std::size_t key_capacity_ = 0, duration_capacity_ = 0, record_capacity_ = 0, spare_capacity_ = 0;
  std::vector<std::uint32_t> counts_;
  std::vector<std::size_t> run_ends_;
};

}  // namespace zyr::profile
