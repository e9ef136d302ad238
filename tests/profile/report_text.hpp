// A profile report (or the error that came of reading one) as text, every
// field of every sample with its texts resolved: two readings are the same
// when their texts are equal. Used to hold the wire reading of a message to
// the accessor reading of the same message, in tests and in the fuzz target.
#pragma once

#include <fmt/format.h>

#include <string>

#include "profile/profile_report.hpp"

namespace zyr::test {

// One tile, its texts resolved through `report` (which may be a report
// still being read).
inline std::string tile_text(const profile::ProfileReport& report, const profile::TileProfile& tile) {
  std::string out = fmt::format("tile {}\n", tile.physical_tile);
  for (const auto& s : tile.samples) {
    out += fmt::format("  {}-{} #{} {}/{} kind {} op '{}' kernel '{}'", s.start_cycle, s.end_cycle, s.step.local_index,
                       s.step.phase, s.step.epoch, static_cast<int>(s.step.kind), report.text(s.step.operation),
                       report.text(s.step.kernel));
    for (const auto& [name, value] : report.metadata(s.step.metadata)) out += fmt::format(" '{}'='{}'", name, value);
    out += '\n';
  }
  return out;
}

inline std::string report_text(const package::PackageResult<profile::ProfileReport>& read) {
  if (!read) return "error: " + read.error().message();
  std::string out = fmt::format("clock {}\n", read->clock_hz());
  for (const auto& tile : read->tiles()) out += tile_text(*read, tile);
  return out;
}

}  // namespace zyr::test
