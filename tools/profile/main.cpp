// zyr-profile: writes profile reports for tests, examples and benchmarks.
//
//   zyr-profile write DESCRIPTION.json OUTPUT     a report from a JSON description
//   zyr-profile generate OUTPUT [options]         a synthetic report (and --csv)
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>

#include "support/files.hpp"
#include "support/output_file.hpp"
#include "tools/profile/profile_description.hpp"
#include "tools/profile/profile_encoder.hpp"
#include "tools/profile/synthetic.hpp"

using namespace zyr::tools::profile;

namespace {

// Reads the description file, parses it, encodes the whole report in memory and replaces OUTPUT
// atomically. Read and write failures gain context naming the path. Parse and encode errors pass
// through unchanged, since they already name the JSON path or the tile.
zyr::Result<void> write_description(const std::string& description, const std::string& output) {
  auto text = zyr::read_file(description);
  if (!text) return std::unexpected(text.error().context(fmt::format("read {}", description)));
  // The bytes are viewed as chars without a copy; the view is only used while `text` is alive.
  auto profile = parse_description(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!profile) return std::unexpected(profile.error());
  auto bytes = encode_profile(*profile);
  if (!bytes) return std::unexpected(bytes.error());
  auto written = zyr::write_file_atomically(output, *bytes);
  if (!written) return std::unexpected(written.error().context(fmt::format("write {}", output)));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes profile reports for tests and benchmarks", "zyr-profile"};
  app.require_subcommand(1);

  std::string description, output;
  auto* write = app.add_subcommand("write", "A report from a JSON description");
  write->add_option("DESCRIPTION", description)->required();
  write->add_option("OUTPUT", output)->required();

  // Options left off the command line keep SyntheticOptions' initial values, because CLI11 only
  // assigns a bound variable when its option is given.
  SyntheticOptions o;
  std::string report;
  // Stays nullopt unless --csv is given, which lets generate tell "no CSV" apart from a path.
  std::optional<std::string> csv;
  auto* gen = app.add_subcommand("generate", "A synthetic report");
  gen->add_option("OUTPUT", report)->required();
  gen->add_option("--tiles", o.tiles);
  gen->add_option("--samples", o.samples, "samples per tile");
  gen->add_option("--kernels", o.kernels);
  gen->add_option("--operations", o.operations);
  gen->add_option("--epochs", o.epochs);
  gen->add_option("--phases", o.phases, "phases per epoch");
  gen->add_option("--metadata", o.metadata, "metadata entries per step");
  gen->add_option("--clock-hz", o.clock_hz);
  gen->add_option("--seed", o.seed);
  gen->add_option("--schema-version", o.schema_version);
  gen->add_flag("--wrap", o.wrap, "start every counter just below 2^32");
  gen->add_option("--csv", csv, "also write the samples as CSV");

  CLI11_PARSE(app, argc, argv);

  zyr::Result<void> result = write->parsed() ? write_description(description, output) : generate(o, report, csv);
  // Any failure is rendered to stderr and the exit status is 1; success exits with 0.
  if (!result) {
    std::fprintf(stderr, "%s\n", zyr::render_error(result.error()).c_str());
    return 1;
  }
  return 0;
}
