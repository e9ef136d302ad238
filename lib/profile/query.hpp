// The profile query engine: which steps took the time.
//
// query() filters the samples of every tile of a ProfileReport, groups the
// matching ones by one dimension (kind, kernel, operation, phase, tile or a
// metadata value), and summarises each group: busy time on a common time
// axis, total work, average active tiles, duration percentiles. Groups are
// sorted and limited; optionally the longest samples are listed too. The
// function is pure and total: it reads the report, keeps nothing, performs no
// I/O, and every input gives a report (the forms that read a report file
// give the reader's errors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile_report.hpp"

namespace zyr::profile {

enum class GroupBy { Kind, Kernel, Operation, Phase, Tile, Metadata };
enum class SortBy { PhaseCycles, WorkCycles, MaximumCycles, Samples, Name };

// "exchange", "compute", "synchronization", "idle".
std::string_view kind_name(StepKind kind) noexcept;

struct MetadataFilter {
  std::string name;
  std::optional<std::string> value;
};

struct Query {
  GroupBy group_by = GroupBy::Kernel;
  SortBy sort_by = SortBy::PhaseCycles;
  std::optional<StepKind> kind;
  std::optional<std::string> kernel;              // exact kernel name
  std::optional<std::string> operation_contains;  // substring of the operation name
  std::set<std::uint32_t> tiles;                  // physical tiles; empty keeps all
  std::set<std::uint32_t> phases;                 // step phases; empty keeps all
  std::vector<MetadataFilter> metadata;           // all must hold
  std::optional<std::string> metadata_key;        // for GroupBy::Metadata
  std::optional<std::uint64_t> at_offset;         // samples running at this offset
  std::optional<std::size_t> limit;               // groups kept
  std::size_t sample_limit = 0;                   // samples listed; 0 lists none
};

struct GroupSummary {
  std::string name;
  std::map<std::string, std::string> dimensions;
  std::size_t sample_count = 0;
  std::size_t tile_count = 0;
  std::size_t phase_count = 0;
  std::uint64_t phase_cycles = 0;
  double phase_ms = 0.0;
  std::uint64_t work_cycles = 0;
  double average_active_tiles = 0.0;
  double mean_cycles = 0.0;
  std::uint32_t p50_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;
  std::uint64_t first_offset = 0;
  std::uint64_t last_offset = 0;

  bool operator==(const GroupSummary&) const = default;
};

struct MetadataEntry {
  std::string name;
  std::string value;

  bool operator==(const MetadataEntry&) const = default;
};

struct SampleRecord {
  std::uint32_t physical_tile = 0;
  std::uint64_t offset = 0;
  std::uint32_t duration = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string kind;
  std::string operation;
  std::string kernel;
  std::vector<MetadataEntry> metadata;

  bool operator==(const SampleRecord&) const = default;
};

struct QueryReport {
  std::uint64_t clock_hz = 0;
  std::size_t tile_count = 0;
  std::size_t sample_count = 0;
  std::size_t matched_sample_count = 0;
  std::uint64_t profile_span_cycles = 0;
  double profile_span_ms = 0.0;
  std::optional<std::uint64_t> at_offset;
  std::vector<GroupSummary> groups;
  std::vector<SampleRecord> samples;

  bool operator==(const QueryReport&) const = default;
};

QueryReport query(const ProfileReport& report, const Query& query);
// The same answer while reading a report: each tile is queried as soon as it
// is read and its samples freed, so the whole model never exists and the
// samples are visited while they are still in the cache. Errors are the
// reader's (ProfileReport::read).
package::PackageResult<QueryReport> query(MappedFile file, const Query& query);
package::PackageResult<QueryReport> query(std::span<const std::uint8_t> bytes, const Query& query);

}  // namespace zyr::profile
