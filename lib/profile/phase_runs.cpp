/*
 * Turns a group's records into interval keys laid out in runs of one phase number each, every run
 * ordered by offset, and copies the durations into a separate array. gather() sizes the reusable
 * buffers and then picks one of three strategies from the record count and the phase count. Each
 * strategy fills keys_, durations_ and run_ends_, and the strategies that count by phase also fill
 * counts_. Buffers only grow, so the spans returned by keys() and durations() stay valid only
 * until the next gather.
 */
#include "profile/phase_runs.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zyr::profile {
namespace {

// Below this many records a group's runs are short enough that sorting each
// costs less than the radix passes' bucket tables; above the maximum the
// two staging copies would cost more memory than the sorts save time.
constexpr std::size_t kRadixMinimum = 4096;
constexpr std::size_t kRadixMaximum = std::size_t{1} << 21;

// With 12-bit digits, three passes cover a 32-bit offset: (32 + 11) / 12 = 3, and the top digit
// uses only 8 bits.
constexpr unsigned kDigitBits = 12;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr unsigned kDigits = (32 + kDigitBits - 1) / kDigitBits;

constexpr std::uint32_t digit(std::uint32_t offset, unsigned d) noexcept {
  return (offset >> (d * kDigitBits)) & (kBuckets - 1);
}

// Turns per-phase counts (counts[p + 1] records of phase p) into the start
// of each phase in the output and records where each non-empty run ends.
void phase_starts(std::vector<std::uint32_t>& counts, std::vector<std::size_t>& run_ends) {
  run_ends.clear();
  for (std::size_t p = 1; p < counts.size(); ++p) {
    if (counts[p] != 0) run_ends.push_back(counts[p - 1] + counts[p]);
    counts[p] += counts[p - 1];
  }
}

}  // namespace

template <typename T>
void PhaseRuns::reserve(std::unique_ptr<T[]>& buffer, std::size_t& capacity, std::size_t n) {
  // The buffer never shrinks. The old buffer is freed before the new one is allocated, so only one
  // is held at a time, and the new contents are left uninitialised.
  if (n <= capacity) return;
  buffer.reset();
  buffer = std::make_unique_for_overwrite<T[]>(n);
  capacity = n;
}

std::uint32_t PhaseRuns::gather(const Records::List& list, std::size_t phase_numbers) {
  const std::size_t n = list.size();
  size_ = n;
  reserve(keys_, key_capacity_, n);
  reserve(durations_, duration_capacity_, n);
  // A count array per phase would cost more than sorting the records. For n = 100 this path is
  // taken above 464 phase numbers.
  if (phase_numbers > 4 * n + 64) {
    reserve(records_, record_capacity_, n);
    return gather_many_phases(list);
  }
  if (n >= kRadixMinimum && n <= kRadixMaximum) {
    reserve(records_, record_capacity_, n);
    reserve(spare_, spare_capacity_, n);
    return gather_by_radix(list, phase_numbers);
  }
  return gather_few_phases(list, phase_numbers);
}

std::uint32_t PhaseRuns::gather_few_phases(const Records::List& list, std::size_t phase_numbers) {
  std::uint32_t* const durations = durations_.get();
  std::uint64_t* const keys = keys_.get();
  std::uint32_t maximum = 0;
  std::size_t i = 0;
  counts_.assign(phase_numbers + 1, 0);
  list.for_each([&](const Record& r) {
    ++counts_[r.phase + 1];
    durations[i++] = r.duration;
    maximum = std::max(maximum, r.duration);
  });
  phase_starts(counts_, run_ends_);
  // Each record goes to the next free slot of its phase, so afterwards counts_[p] holds the end of
  // phase p.
  list.for_each([&](const Record& r) { keys[counts_[r.phase]++] = interval_key(r); });
  std::size_t begin = 0;
  for (const std::size_t end : run_ends_) {
    // Short runs are often in order already, and checking costs one linear pass.
    if (!std::is_sorted(keys + begin, keys + end)) std::sort(keys + begin, keys + end);
    begin = end;
  }
  return maximum;
}

std::uint32_t PhaseRuns::gather_many_phases(const Records::List& list) {
  const std::size_t n = list.size();
  std::uint32_t* const durations = durations_.get();
  std::uint64_t* const keys = keys_.get();
  Record* const records = records_.get();
  std::uint32_t maximum = 0;
  std::size_t i = 0;
  list.for_each([&](const Record& r) {
    records[i] = r;
    durations[i++] = r.duration;
    maximum = std::max(maximum, r.duration);
  });
  std::sort(records, records + n, [](const Record& a, const Record& b) {
    return a.phase != b.phase ? a.phase < b.phase : a.offset < b.offset;
  });
  run_ends_.clear();
  for (std::size_t k = 0; k < n; ++k) {
    keys[k] = interval_key(records[k]);
    // A run ends wherever the next record's phase differs, or at the last record.
    if (k + 1 == n || records[k + 1].phase != records[k].phase) run_ends_.push_back(k + 1);
  }
  return maximum;
}

std::uint32_t PhaseRuns::gather_by_radix(const Records::List& list, std::size_t phase_numbers) {
  const std::size_t n = list.size();
  std::uint32_t* const durations = durations_.get();
  std::uint64_t* const keys = keys_.get();
  // A histogram for every digit is built in the same single pass over the list.
  std::array<std::array<std::uint32_t, kBuckets>, kDigits> positions{};
  std::uint32_t maximum = 0;
  std::size_t i = 0;
  counts_.assign(phase_numbers + 1, 0);
  list.for_each([&](const Record& r) {
    ++counts_[r.phase + 1];
    for (unsigned d = 0; d < kDigits; ++d) ++positions[d][digit(r.offset, d)];
    durations[i++] = r.duration;
    maximum = std::max(maximum, r.duration);
  });
  phase_starts(counts_, run_ends_);

  // A digit that every record shares orders nothing: its pass is skipped.
  std::array<unsigned, kDigits> passes{};
  unsigned pass_count = 0;
  for (unsigned d = 0; d < kDigits; ++d) {
    auto& p = positions[d];
    // If one bucket holds all n records, every record shares this digit.
    if (*std::max_element(p.begin(), p.end()) == n) continue;
    std::uint32_t start = 0;
    // This is an exclusive prefix sum: bucket counts {3, 0, 2} become starts {0, 3, 3}.
    for (auto& c : p) start += std::exchange(c, start);
    passes[pass_count++] = d;
  }

  // Passes alternate between records_ and spare_. The first pass reads the list directly, and if
  // no pass runs, the final placement reads the list too.
  Record* from = nullptr;  // null: the list itself
  Record* to = records_.get();
  for (unsigned k = 0; k < pass_count; ++k) {
    auto& p = positions[passes[k]];
    const unsigned d = passes[k];
    const auto scatter = [&](const Record& r) { to[p[digit(r.offset, d)]++] = r; };
    if (from == nullptr) {
      list.for_each(scatter);
    } else {
      std::for_each(from, from + n, scatter);
    }
    from = to;
    to = to == records_.get() ? spare_.get() : records_.get();
  }
  // This counting pass by phase is stable, so the offset order left by the radix passes survives
  // within each run.
  const auto place = [&](const Record& r) { keys[counts_[r.phase]++] = interval_key(r); };
  if (from == nullptr) {
    list.for_each(place);
  } else {
    std::for_each(from, from + n, place);
  }
  return maximum;
}

}  // namespace zyr::profile
