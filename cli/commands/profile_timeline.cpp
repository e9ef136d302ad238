// profile-timeline: its arguments and its flow. The flow reads a profile
// report, keeps the samples that pass profile-query's filters and the cycle
// window, writes them as a trace (Trace Event Format JSON, gzip-compressed
// for *.json.gz) or a picture (SVG), and prints
// "events={} tiles={} output={}".
//
// The output appears whole or not at all (an OutputFile, renamed into place
// once complete), and is never the report itself.
#include "commands/profile_timeline.hpp"

#include <fmt/format.h>

#include <functional>
#include <memory>

#include "options.hpp"
#include "profile/byte_sink.hpp"
#include "profile/gzip_sink.hpp"
#include "profile/profile_report.hpp"
#include "profile/svg_writer.hpp"
#include "profile/trace_writer.hpp"
#include "report_text.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/output_file.hpp"
#include "value_parsers.hpp"

namespace zyr::cli {
namespace {

// Hands the bytes to the output file being written.
class OutputSink final : public profile::ByteSink {
 public:
  explicit OutputSink(OutputFile& file) : file_(file) {}
  Result<void> write(std::string_view bytes) override {
    return file_.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }

 private:
  OutputFile& file_;
};

// Runs `produce` into a new OutputFile for `path` and commits it: the output
// appears whole or not at all. Errors are wrapped as "write PATH".
template <typename T>
Result<T> write_output(const std::string& path, const std::function<Result<T>(profile::ByteSink&)>& produce) {
  const auto fail = [&](Error e) { return std::unexpected(e.context(fmt::format("write {}", path))); };
  auto file = OutputFile::create(path);
  if (!file) return fail(file.error());
  OutputSink sink(*file);
  Result<T> produced = produce(sink);
  if (!produced) return fail(produced.error());
  if (auto committed = file->commit(); !committed) return fail(committed.error());
  return produced;
}

std::string_view format_name(TimelineFormat format) {
  switch (format) {
    case TimelineFormat::Trace: return "trace";
    case TimelineFormat::CompressedTrace: return "trace.gz";
    case TimelineFormat::Picture: return "svg";
  }
  return "trace";
}

Result<void> run_profile_timeline(const ProfileTimeline& args) {
  const std::string inputs[] = {args.profile};
  if (auto r = refuse_output_over_input(args.output, inputs); !r) return r;
  auto file = MappedFile::open(args.profile);
  if (!file) return std::unexpected(file.error());
  auto report = profile::ProfileReport::read(std::move(*file));
  if (!report) return std::unexpected(report.error().to_error());

  profile::TimelineOptions options;
  apply_profile_filters(args, options.filter);
  options.window = {args.from_cycle, args.to_cycle};
  // The parser refused every other name.
  const TimelineFormat format = timeline_format(args.output).value_or(TimelineFormat::Trace);

  const std::function<Result<profile::TimelineCounts>(profile::ByteSink&)> produce =
      [&](profile::ByteSink& out) -> Result<profile::TimelineCounts> {
    switch (format) {
      case TimelineFormat::Trace: return profile::write_trace(*report, options, out);
      case TimelineFormat::CompressedTrace: {
        profile::GzipSink compressed(out);
        return profile::write_trace(*report, options, compressed);
      }
      case TimelineFormat::Picture: return profile::write_svg(*report, options, out);
    }
    return profile::TimelineCounts{};
  };
  const auto counts = write_output(args.output, produce);
  if (!counts) return std::unexpected(counts.error());

  log::info(
      log::kStack, "profile timeline written",
      {{"output", args.output}, {"format", format_name(format)}, {"events", counts->events}, {"tiles", counts->tiles}});
  fmt::print("events={} tiles={} output={}\n", counts->events, counts->tiles, quoted(args.output));
  return {};
}

}  // namespace

std::optional<TimelineFormat> timeline_format(std::string_view output) {
  if (output.ends_with(".json.gz")) return TimelineFormat::CompressedTrace;
  if (output.ends_with(".json")) return TimelineFormat::Trace;
  if (output.ends_with(".svg")) return TimelineFormat::Picture;
  return std::nullopt;
}

CommandBuilder register_profile_timeline(CLI::App& app) {
  auto args = std::make_shared<ProfileTimeline>();
  add_path(app, "PROFILE", args->profile, "PROFILE")->required();
  add_path(app, "-o,--output", args->output, "OUTPUT")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return timeline_format(text) ? "" : "the name must end in .json, .json.gz or .svg";
          },
          "", ""));
  add_profile_filters(app, *args);
  add_parsed(app, "--from-cycle", args->from_cycle, parse_decimal_u64, "FROM_CYCLE");
  add_parsed(app, "--to-cycle", args->to_cycle, parse_decimal_u64, "TO_CYCLE");
  app.final_callback([args] {
    if (args->from_cycle && args->to_cycle && *args->to_cycle <= *args->from_cycle) {
      throw CLI::ValidationError("--to-cycle", "must be above --from-cycle");
    }
  });
  app.description("Write a profile report's samples as a trace (.json, .json.gz) or a picture (.svg)");
  describe(app, {{"PROFILE", "Profile report file"},
                 {"--output", "File to write; .json, .json.gz or .svg chooses the format"},
                 {"--kind", "Keep only samples of this step kind"},
                 {"--kernel", "Keep only samples of this kernel"},
                 {"--operation-contains", "Keep only operations whose name contains this text"},
                 {"--tile", "Keep only this tile (repeatable)"},
                 {"--phase", "Keep only this phase (repeatable)"},
                 {"--from-cycle", "Start of the cycle window"},
                 {"--to-cycle", "End of the cycle window (exclusive)"}});
  return build_from(args, run_profile_timeline);
}

}  // namespace zyr::cli
