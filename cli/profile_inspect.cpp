// The profile-inspect flow: read a profile report and print its size in one
// line (clock, tile entries, samples over all tiles).
#include <fmt/format.h>

#include "flows.hpp"
#include "profile/profile_report.hpp"
#include "support/files.hpp"

namespace zyr::cli {

Result<void> run_profile_inspect(const ProfileInspect& args) {
  auto file = MappedFile::open(args.profile);
  if (!file) return std::unexpected(file.error());
  auto report = profile::ProfileReport::read(std::move(*file));
  if (!report) return std::unexpected(report.error().to_error());
  fmt::print("clockHz={} tiles={} samples={}\n", report->clock_hz(), report->tiles().size(), report->sample_count());
  return {};
}

}  // namespace zyr::cli
