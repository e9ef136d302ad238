// profile-inspect: its argument and its flow. The flow reads a profile
// report and prints its size in one line (clock, tile entries, samples over
// all tiles).
#include "commands/profile_inspect.hpp"

#include <fmt/format.h>

#include <memory>

#include "options.hpp"
#include "profile/profile_report.hpp"
#include "support/files.hpp"

namespace zyr::cli {
namespace {

// Every tile is read and checked, and its samples let go at once: the counts
// are the report's own, so no sample needs to be kept.
class DiscardSamples final : public profile::TileSink {
 public:
  void tile_read(const profile::ProfileReport&, const profile::TileProfile&) override {}
};

Result<void> run_profile_inspect(const ProfileInspect& args) {
  auto file = MappedFile::open(args.profile, profile::ProfileReport::stream_limit());
  if (!file) return std::unexpected(file.error());
  DiscardSamples discard;
  auto report = profile::ProfileReport::read(std::move(*file), discard);
  if (!report) return std::unexpected(report.error().to_error());
  fmt::print("clockHz={} tiles={} samples={}\n", report->clock_hz(), report->tiles().size(), report->sample_count());
  return {};
}

}  // namespace

CommandBuilder register_profile_inspect(CLI::App& app) {
  auto args = std::make_shared<ProfileInspect>();
  app.description("Print a profile report's clock, tile and sample counts");
  add_path(app, "PROFILE", args->profile, "PROFILE")->required()->description("Profile report file");
  return build_from(args, run_profile_inspect);
}

}  // namespace zyr::cli
