// query(): filter, group, summarise, sort and limit the samples of a report.
//
// Here's how it works. Every tile's samples lie on a time axis of their own
// that starts at the tile's first sample (offsets and durations wrap modulo
// 2^32, as the tile counter does). One pass over all samples applies the
// filters and appends each matching sample to its group's accumulator as a
// record (phase, offset, duration), in chunks from one pool (RecordChunks);
// the group's busy time, durations and percentiles all derive from these
// records when the pass is over. A query that owns its report frees each
// tile's samples once the pass has left the tile, so that the records grow
// while the samples shrink.
//
// The filters are SampleFilter's (sample_filter.hpp), shared with the
// timeline writers. The report stores each distinct text and metadata list
// once, so the group a kernel name or metadata list belongs to is resolved
// once per id and remembered. Groups are still identified by name only: two
// ids whose names coincide (an empty kernel and a kernel literally named
// "(no kernel)") resolve to the same group.
//
// Sample records: only the sample_limit longest candidates are ever kept.
//
// Busy time: the records of a group are gathered once, bucketed by (phase,
// epoch) with a counting sort, each bucket is ordered by offset (tiles append their
// intervals in time order, so buckets are mostly sorted already), and the
// union length is swept per bucket. Only the order of starts matters for the
// length of a union, so equal starts need no tie-break. The percentiles are
// then selected (nth_element) from the same gathered records.
#include "profile/query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "profile/record_chunks.hpp"
#include "profile/sample_filter.hpp"
#include "profile/statistics.hpp"
#include "profile/time_axis.hpp"

namespace zyr::profile {
namespace {

constexpr std::uint32_t kUnresolved = std::numeric_limits<std::uint32_t>::max();

// One matching sample of a group. `phase` is the dense number of its
// (phase, epoch) pair; offsets are below 2^32 by construction.
struct Record {
  std::uint32_t phase;
  std::uint32_t offset;
  std::uint32_t duration;
};

using Records = RecordChunks<Record>;

struct Accumulator {
  std::string name;
  std::map<std::string, std::string> dimensions;
  Records::List records;
  std::vector<std::uint32_t> tiles;  // physical tiles, once per run of samples from one tile entry
  std::size_t last_tile_entry = std::numeric_limits<std::size_t>::max();
  std::uint64_t work_cycles = 0;
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;
};

struct Candidate {
  std::uint32_t tile;
  std::uint64_t offset;
  std::uint32_t duration;
  CycleSample sample;    // a copy: the tile's samples may be freed before the listing
  std::size_t sequence;  // position among matching samples: the stable tie-break
};

// Dense numbers for (phase, epoch) pairs in order of first appearance.
class PhaseNumbers {
 public:
  std::uint32_t of(std::uint32_t phase, std::uint32_t epoch) {
    const std::uint64_t key = (static_cast<std::uint64_t>(phase) << 32) | epoch;
    if (has_last_ && key == last_key_) return last_number_;
    auto [it, added] = numbers_.try_emplace(key, static_cast<std::uint32_t>(numbers_.size()));
    has_last_ = true;
    last_key_ = key;
    last_number_ = it->second;
    return last_number_;
  }
  std::size_t size() const noexcept { return numbers_.size(); }

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> numbers_;
  bool has_last_ = false;
  std::uint64_t last_key_ = 0;
  std::uint32_t last_number_ = 0;
};

// Finds the accumulator of a sample, creating it the first time its name is
// met. The group of a text, metadata list, kind or phase pair is remembered
// by its number.
class Groups {
 public:
  Groups(const ProfileReport& report, const Query& query) : report_(report), query_(query) {
    switch (query.group_by) {
      case GroupBy::Kind: by_id_.assign(4, kUnresolved); break;
      case GroupBy::Kernel:
      case GroupBy::Operation: by_id_.assign(report.text_count(), kUnresolved); break;
      case GroupBy::Metadata: by_id_.assign(report.metadata_count(), kUnresolved); break;
      case GroupBy::Phase:
      case GroupBy::Tile: break;  // grows with the phase numbers / resolved per tile entry
    }
  }

  void start_tile() { tile_group_ = kUnresolved; }

  Accumulator& of(const TileProfile& tile, const CycleSample& sample, std::uint32_t phase_number,
                  std::uint32_t offset) {
    const auto& step = sample.step;
    std::uint32_t* cached = nullptr;
    switch (query_.group_by) {
      case GroupBy::Kind: cached = &by_id_[static_cast<std::size_t>(step.kind)]; break;
      case GroupBy::Kernel: cached = &by_id_[step.kernel]; break;
      case GroupBy::Operation: cached = &by_id_[step.operation]; break;
      case GroupBy::Metadata: cached = &by_id_[step.metadata]; break;
      case GroupBy::Phase:
        if (phase_number >= by_id_.size()) by_id_.resize(phase_number + 1, kUnresolved);
        cached = &by_id_[phase_number];
        break;
      case GroupBy::Tile: cached = &tile_group_; break;
    }
    if (*cached == kUnresolved) *cached = resolve(tile, sample, offset);
    return accumulators_[*cached];
  }

  std::vector<Accumulator>& accumulators() noexcept { return accumulators_; }

 private:
  std::uint32_t resolve(const TileProfile& tile, const CycleSample& sample, std::uint32_t offset) {
    const auto& step = sample.step;
    std::string name;
    std::map<std::string, std::string> dimensions;
    switch (query_.group_by) {
      case GroupBy::Kind: name = kind_name(step.kind); break;
      case GroupBy::Kernel:
        name = report_.text(step.kernel);
        if (name.empty()) name = "(no kernel)";
        break;
      case GroupBy::Operation: name = report_.text(step.operation); break;
      case GroupBy::Phase:
        name = fmt::format("phase {}/{}", step.phase, step.epoch);
        dimensions = {{"phase", std::to_string(step.phase)}, {"epoch", std::to_string(step.epoch)}};
        break;
      case GroupBy::Tile:
        name = fmt::format("tile {}", tile.physical_tile);
        dimensions = {{"physicalTile", std::to_string(tile.physical_tile)}};
        break;
      case GroupBy::Metadata: {
        const std::string_view key = query_.metadata_key ? std::string_view(*query_.metadata_key) : "";
        name = "(missing)";
        for (const auto& entry : report_.metadata(step.metadata)) {
          if (entry.name == key) {
            name = entry.value;
            break;
          }
        }
        dimensions = {{"metadataKey", std::string(key)}, {"metadataValue", name}};
        break;
      }
    }
    auto [it, added] = by_name_.try_emplace(name, static_cast<std::uint32_t>(accumulators_.size()));
    if (added) {
      Accumulator& a = accumulators_.emplace_back();
      a.name = std::move(name);
      a.dimensions = std::move(dimensions);
      a.first_offset = offset;
    }
    return it->second;
  }

  const ProfileReport& report_;
  const Query& query_;
  std::vector<std::uint32_t> by_id_;
  std::uint32_t tile_group_ = kUnresolved;
  std::unordered_map<std::string, std::uint32_t> by_name_;
  std::vector<Accumulator> accumulators_;
};

// A record as one sortable word: its offset above its duration. Ordering
// these orders by start, which is all a union needs.
constexpr std::uint64_t interval_key(const Record& r) noexcept {
  return (static_cast<std::uint64_t>(r.offset) << 32) | r.duration;
}
constexpr std::uint64_t key_start(std::uint64_t key) noexcept { return key >> 32; }
constexpr std::uint64_t key_end(std::uint64_t key) noexcept { return (key >> 32) + (key & 0xFFFFFFFFULL); }

// Buffers reused from group to group while summarising: a group's records
// gathered as interval keys in runs of one phase number each, and its
// durations for the percentiles.
struct Scratch {
  std::unique_ptr<std::uint64_t[]> keys;
  std::unique_ptr<std::uint32_t[]> durations;
  std::unique_ptr<Record[]> records;  // only when the phase numbers are many
  std::size_t capacity = 0, record_capacity = 0;
  std::vector<std::uint32_t> counts;
  std::vector<std::size_t> run_ends;  // end of each phase's run in keys

  void reserve(std::size_t n) {
    if (n <= capacity) return;
    keys = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    durations = std::make_unique_for_overwrite<std::uint32_t[]>(n);
    capacity = n;
  }
};

// Gathers a group's records into scratch: interval keys in runs of equal
// phase number (scratch.run_ends), durations in record order. A counting sort
// when the phase numbers are few compared with the records, a comparison sort
// otherwise. Returns the largest duration.
std::uint32_t gather_by_phase(const Records::List& list, std::size_t phase_numbers, Scratch& scratch) {
  const std::size_t n = list.size();
  scratch.reserve(n);
  scratch.run_ends.clear();
  std::uint64_t* keys = scratch.keys.get();
  std::uint32_t* durations = scratch.durations.get();
  std::uint32_t maximum = 0;
  std::size_t i = 0;
  if (phase_numbers > 4 * n + 64) {
    if (n > scratch.record_capacity) {
      scratch.records = std::make_unique_for_overwrite<Record[]>(n);
      scratch.record_capacity = n;
    }
    Record* records = scratch.records.get();
    list.for_each([&](const Record& r) {
      records[i] = r;
      durations[i++] = r.duration;
      maximum = std::max(maximum, r.duration);
    });
    std::stable_sort(records, records + n, [](const Record& a, const Record& b) { return a.phase < b.phase; });
    for (std::size_t k = 0; k < n; ++k) {
      keys[k] = interval_key(records[k]);
      if (k + 1 == n || records[k + 1].phase != records[k].phase) scratch.run_ends.push_back(k + 1);
    }
    return maximum;
  }
  auto& counts = scratch.counts;
  counts.assign(phase_numbers + 1, 0);
  list.for_each([&](const Record& r) {
    ++counts[r.phase + 1];
    durations[i++] = r.duration;
    maximum = std::max(maximum, r.duration);
  });
  for (std::size_t p = 1; p < counts.size(); ++p) {
    if (counts[p] != 0) scratch.run_ends.push_back(counts[p - 1] + counts[p]);
    counts[p] += counts[p - 1];
  }
  list.for_each([&](const Record& r) { keys[counts[r.phase]++] = interval_key(r); });
  return maximum;
}

GroupSummary summarize(Accumulator& a, std::size_t phase_numbers, std::uint64_t clock_hz, Scratch& scratch) {
  GroupSummary g;
  const std::size_t n = a.records.size();
  const std::uint32_t maximum = gather_by_phase(a.records, phase_numbers, scratch);

  std::uint64_t* const keys = scratch.keys.get();
  std::size_t begin = 0;
  for (const std::size_t end : scratch.run_ends) {
    if (!std::is_sorted(keys + begin, keys + end)) std::sort(keys + begin, keys + end);
    g.phase_cycles += union_length_sorted(keys + begin, keys + end, key_start, key_end);
    ++g.phase_count;
    begin = end;
  }

  // Percentiles by rank need only the elements at two ranks.
  if (n > 0) {
    std::uint32_t* const d = scratch.durations.get();
    const std::size_t i95 = (n - 1) * 95 / 100, i50 = (n - 1) * 50 / 100;
    std::nth_element(d, d + i95, d + n);
    g.p95_cycles = d[i95];
    std::nth_element(d, d + i50, d + i95);
    g.p50_cycles = d[i50];
  }

  std::sort(a.tiles.begin(), a.tiles.end());
  g.tile_count = static_cast<std::size_t>(std::unique(a.tiles.begin(), a.tiles.end()) - a.tiles.begin());

  g.name = std::move(a.name);
  g.dimensions = std::move(a.dimensions);
  g.sample_count = n;
  g.work_cycles = a.work_cycles;
  g.mean_cycles = n == 0 ? 0.0 : static_cast<double>(a.work_cycles) / static_cast<double>(n);
  g.phase_ms = cycles_to_ms(g.phase_cycles, clock_hz);
  g.average_active_tiles =
      g.phase_cycles == 0 ? 0.0 : static_cast<double>(g.work_cycles) / static_cast<double>(g.phase_cycles);
  g.maximum_cycles = maximum;
  g.first_offset = a.first_offset;
  g.last_offset = a.last_offset;
  std::vector<std::uint32_t>().swap(a.tiles);
  return g;
}

// The sample_limit longest candidates. Longest first; equal durations by
// tile, then offset, then the order in which they were met, which is what a
// stable sort of all candidates would give. A heap whose top is the candidate
// that would be listed last keeps memory at the limit however many samples
// match.
class LongestSamples {
 public:
  explicit LongestSamples(std::size_t limit) : limit_(limit) {}

  void offer(const Candidate& c) {
    if (heap_.size() < limit_) {
      heap_.push_back(c);
      std::push_heap(heap_.begin(), heap_.end(), listed_before);
    } else if (listed_before(c, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), listed_before);
      heap_.back() = c;
      std::push_heap(heap_.begin(), heap_.end(), listed_before);
    }
  }

  std::vector<Candidate> in_order() && {
    std::sort_heap(heap_.begin(), heap_.end(), listed_before);
    return std::move(heap_);
  }

 private:
  static bool listed_before(const Candidate& a, const Candidate& b) {
    if (a.duration != b.duration) return a.duration > b.duration;
    if (a.tile != b.tile) return a.tile < b.tile;
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.sequence < b.sequence;
  }

  std::size_t limit_;
  std::vector<Candidate> heap_;
};

bool group_before(const GroupSummary& a, const GroupSummary& b, SortBy sort_by) {
  switch (sort_by) {
    case SortBy::PhaseCycles:
      if (a.phase_cycles != b.phase_cycles) return a.phase_cycles > b.phase_cycles;
      break;
    case SortBy::WorkCycles:
      if (a.work_cycles != b.work_cycles) return a.work_cycles > b.work_cycles;
      break;
    case SortBy::MaximumCycles:
      if (a.maximum_cycles != b.maximum_cycles) return a.maximum_cycles > b.maximum_cycles;
      break;
    case SortBy::Samples:
      if (a.sample_count != b.sample_count) return a.sample_count > b.sample_count;
      break;
    case SortBy::Name:
      if (a.name != b.name) return a.name < b.name;
      break;
  }
  if (a.first_offset != b.first_offset) return a.first_offset < b.first_offset;
  return a.name < b.name;
}

SampleRecord sample_record(const ProfileReport& report, const Candidate& c) {
  const auto& step = c.sample.step;
  SampleRecord r;
  r.physical_tile = c.tile;
  r.offset = c.offset;
  r.duration = c.duration;
  r.phase = step.phase;
  r.epoch = step.epoch;
  r.kind = kind_name(step.kind);
  r.operation = report.text(step.operation);
  r.kernel = report.text(step.kernel);
  for (const auto& entry : report.metadata(step.metadata)) {
    r.metadata.push_back({std::string(entry.name), std::string(entry.value)});
  }
  return r;
}

}  // namespace

std::string_view kind_name(StepKind kind) noexcept {
  switch (kind) {
    case StepKind::Exchange: return "exchange";
    case StepKind::Compute: return "compute";
    case StepKind::Synchronization: return "synchronization";
    case StepKind::Idle: return "idle";
  }
  return "exchange";
}

namespace {

// The query over `report`; with `owner`, the same report, each tile's
// samples are freed once the pass has left the tile.
QueryReport run(const ProfileReport& report, const Query& q, ProfileReport* owner) {
  QueryReport out;
  out.clock_hz = report.clock_hz();
  out.tile_count = report.tiles().size();
  out.sample_count = report.sample_count();
  out.at_offset = q.at_offset;

  SampleFilter filter(report, q);
  Groups groups(report, q);
  PhaseNumbers phases;
  LongestSamples longest(q.sample_limit);
  Records records;
  std::uint64_t span = 0;

  const auto& tiles = report.tiles();
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const TileProfile& tile = tiles[t];
    if (tile.samples.empty()) continue;
    const std::uint32_t base = axis_base(tile);
    const bool tile_kept = filter.keeps_tile(tile.physical_tile);
    groups.start_tile();
    std::uint64_t tile_span = 0;
    for (const CycleSample& sample : tile.samples) {
      const auto [offset, duration] = place(sample, base);
      const std::uint64_t end = static_cast<std::uint64_t>(offset) + duration;
      tile_span = std::max(tile_span, end);
      if (!tile_kept || !filter.matches(sample, offset, duration)) continue;

      ++out.matched_sample_count;
      const std::uint32_t phase = phases.of(sample.step.phase, sample.step.epoch);
      Accumulator& a = groups.of(tile, sample, phase, offset);
      records.append(a.records, {phase, offset, duration});
      if (a.last_tile_entry != t) {
        a.last_tile_entry = t;
        a.tiles.push_back(tile.physical_tile);
      }
      a.work_cycles += duration;
      a.first_offset = std::min<std::uint64_t>(a.first_offset, offset);
      a.last_offset = std::max(a.last_offset, end);
      if (q.sample_limit != 0) longest.offer({tile.physical_tile, offset, duration, sample, out.matched_sample_count});
    }
    span = std::max(span, tile_span);
    if (owner != nullptr) owner->release_samples(t);
  }
  out.profile_span_cycles = span;
  out.profile_span_ms = cycles_to_ms(span, report.clock_hz());

  Scratch scratch;
  auto& accumulators = groups.accumulators();
  out.groups.reserve(accumulators.size());
  for (auto& a : accumulators) out.groups.push_back(summarize(a, phases.size(), report.clock_hz(), scratch));
  std::stable_sort(out.groups.begin(), out.groups.end(),
                   [&](const GroupSummary& a, const GroupSummary& b) { return group_before(a, b, q.sort_by); });
  if (q.limit && *q.limit < out.groups.size()) out.groups.resize(*q.limit);

  const std::vector<Candidate> listed = std::move(longest).in_order();
  out.samples.reserve(listed.size());
  for (const Candidate& c : listed) out.samples.push_back(sample_record(report, c));
  return out;
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& q) { return run(report, q, nullptr); }

QueryReport query(ProfileReport&& report, const Query& q) { return run(report, q, &report); }

}  // namespace zyr::profile
