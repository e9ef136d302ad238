// query(): filter, group, summarise, sort and limit the samples of a report.
//
// Here's how it works. Every tile's samples lie on a time axis of their own
// that starts at the tile's first sample (offsets and durations wrap modulo
// 2^32, as the tile counter does). One pass over all samples applies the
// filters and appends each matching sample to its group's accumulator as a
// record (phase, offset, duration), in chunks from one pool (RecordChunks);
// the group's busy time, durations and percentiles all derive from these
// records when the pass is over. A query made while reading (QueryingSink)
// sees each tile as soon as it is read, so the samples are never all held at
// once: the records are the query's only memory that grows with the report.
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
// Busy time: the records of a group are gathered once into runs of one
// (phase, epoch) pair each, ordered by offset (phase_runs.hpp), and the union
// length is swept per run. Only the order of starts matters for the length of
// a union, so equal starts need no tie-break. The percentiles are then
// selected from the durations gathered with them (rank_select.hpp).
#include "profile/query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "profile/phase_runs.hpp"
#include "profile/rank_select.hpp"
#include "profile/sample_filter.hpp"
#include "profile/statistics.hpp"
#include "profile/time_axis.hpp"

namespace zyr::profile {
namespace {

constexpr std::uint32_t kUnresolved = std::numeric_limits<std::uint32_t>::max();

struct Accumulator {
  std::string name;
  std::map<std::string, std::string> dimensions;
  Records::List records;
  std::vector<std::uint32_t> tiles;  // physical tiles, once per run of samples from one tile entry
  std::size_t last_tile_entry = 0;  // QueryPass numbers tile entries from 1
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
  // The report may be one still being read: the ids grow as it does.
  Groups(const ProfileReport& report, const Query& query) : report_(report), query_(query) {
    if (query.group_by == GroupBy::Kind) by_id_.assign(4, kUnresolved);
  }

  void start_tile() { tile_group_ = kUnresolved; }

  Accumulator& of(const TileProfile& tile, const CycleSample& sample, std::uint32_t phase_number,
                  std::uint32_t offset) {
    const auto& step = sample.step;
    std::uint32_t* cached = nullptr;
    switch (query_.group_by) {
      case GroupBy::Kind: cached = &by_id_[static_cast<std::size_t>(step.kind)]; break;
      case GroupBy::Kernel: cached = &cache_of(step.kernel); break;
      case GroupBy::Operation: cached = &cache_of(step.operation); break;
      case GroupBy::Metadata: cached = &cache_of(step.metadata); break;
      case GroupBy::Phase: cached = &cache_of(phase_number); break;
      case GroupBy::Tile: cached = &tile_group_; break;
    }
    if (*cached == kUnresolved) *cached = resolve(tile, sample, offset);
    return accumulators_[*cached];
  }

  std::vector<Accumulator>& accumulators() noexcept { return accumulators_; }

 private:
  std::uint32_t& cache_of(std::uint32_t id) {
    if (id >= by_id_.size()) by_id_.resize(std::size_t{id} + 1, kUnresolved);
    return by_id_[id];
  }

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

// Scratch reused from group to group while summarising.
struct Scratch {
  PhaseRuns runs;
  RankSelector ranks;
};

GroupSummary summarize(Accumulator& a, std::size_t phase_numbers, std::uint64_t clock_hz, Scratch& scratch) {
  GroupSummary g;
  const std::size_t n = a.records.size();
  const std::uint32_t maximum = scratch.runs.gather(a.records, phase_numbers);

  const std::uint64_t* const keys = scratch.runs.keys().data();
  std::size_t begin = 0;
  for (const std::size_t end : scratch.runs.run_ends()) {
    g.phase_cycles += union_length_sorted(keys + begin, keys + end, key_start, key_end);
    ++g.phase_count;
    begin = end;
  }

  if (n > 0) {
    const auto [p50, p95] =
        scratch.ranks.at_ranks(scratch.runs.durations(), maximum, (n - 1) * 50 / 100, (n - 1) * 95 / 100);
    g.p50_cycles = p50;
    g.p95_cycles = p95;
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

// One query, fed one tile at a time. `report` is the report the tiles come
// from, possibly still being read; finish() takes the whole report.
class QueryPass {
 public:
  QueryPass(const ProfileReport& report, const Query& q)
      : q_(q), filter_(report, q), groups_(report, q), longest_(q.sample_limit) {}

  void visit(const TileProfile& tile) {
    if (tile.samples.empty()) return;
    const std::uint32_t base = axis_base(tile);
    const bool tile_kept = filter_.keeps_tile(tile.physical_tile);
    groups_.start_tile();
    ++tile_entry_;
    std::uint64_t tile_span = 0;
    for (const CycleSample& sample : tile.samples) {
      const auto [offset, duration] = place(sample, base);
      const std::uint64_t end = static_cast<std::uint64_t>(offset) + duration;
      tile_span = std::max(tile_span, end);
      if (!tile_kept || !filter_.matches(sample, offset, duration)) continue;

      ++matched_;
      const std::uint32_t phase = phases_.of(sample.step.phase, sample.step.epoch);
      Accumulator& a = groups_.of(tile, sample, phase, offset);
      records_.append(a.records, {phase, offset, duration});
      if (a.last_tile_entry != tile_entry_) {
        a.last_tile_entry = tile_entry_;
        a.tiles.push_back(tile.physical_tile);
      }
      a.work_cycles += duration;
      a.first_offset = std::min<std::uint64_t>(a.first_offset, offset);
      a.last_offset = std::max(a.last_offset, end);
      if (q_.sample_limit != 0) longest_.offer({tile.physical_tile, offset, duration, sample, matched_});
    }
    span_ = std::max(span_, tile_span);
  }

  QueryReport finish(const ProfileReport& report) && {
    QueryReport out;
    out.clock_hz = report.clock_hz();
    out.tile_count = report.tiles().size();
    out.sample_count = report.sample_count();
    out.matched_sample_count = matched_;
    out.at_offset = q_.at_offset;
    out.profile_span_cycles = span_;
    out.profile_span_ms = cycles_to_ms(span_, report.clock_hz());

    Scratch scratch;
    auto& accumulators = groups_.accumulators();
    out.groups.reserve(accumulators.size());
    for (auto& a : accumulators) out.groups.push_back(summarize(a, phases_.size(), report.clock_hz(), scratch));
    std::stable_sort(out.groups.begin(), out.groups.end(),
                     [&](const GroupSummary& a, const GroupSummary& b) { return group_before(a, b, q_.sort_by); });
    if (q_.limit && *q_.limit < out.groups.size()) out.groups.resize(*q_.limit);

    const std::vector<Candidate> listed = std::move(longest_).in_order();
    out.samples.reserve(listed.size());
    for (const Candidate& c : listed) out.samples.push_back(sample_record(report, c));
    return out;
  }

 private:
  const Query& q_;
  SampleFilter filter_;
  Groups groups_;
  PhaseNumbers phases_;
  LongestSamples longest_;
  Records records_;
  std::size_t matched_ = 0;
  std::size_t tile_entry_ = 0;  // number of the tile entry being visited, from 1
  std::uint64_t span_ = 0;
};

// Queries each tile as the reader hands it over. The pass starts at the
// first tile, when the report being read exists.
class QueryingSink final : public TileSink {
 public:
  explicit QueryingSink(const Query& q) : q_(q) {}

  void tile_read(const ProfileReport& so_far, const TileProfile& tile) override {
    if (!pass_) pass_.emplace(so_far, q_);
    pass_->visit(tile);
  }

  QueryReport finish(const ProfileReport& report) && {
    if (!pass_) pass_.emplace(report, q_);
    return std::move(*pass_).finish(report);
  }

 private:
  const Query& q_;
  std::optional<QueryPass> pass_;
};

}  // namespace

QueryReport query(const ProfileReport& report, const Query& q) {
  QueryPass pass(report, q);
  for (const TileProfile& tile : report.tiles()) pass.visit(tile);
  return std::move(pass).finish(report);
}

package::PackageResult<QueryReport> query(MappedFile file, const Query& q) {
  QueryingSink sink(q);
  auto report = ProfileReport::read(std::move(file), sink);
  if (!report) return std::unexpected(std::move(report.error()));
  return std::move(sink).finish(*report);
}

package::PackageResult<QueryReport> query(std::span<const std::uint8_t> bytes, const Query& q) {
  QueryingSink sink(q);
  auto report = ProfileReport::read(bytes, sink);
  if (!report) return std::unexpected(std::move(report.error()));
  return std::move(sink).finish(*report);
}

}  // namespace zyr::profile
