// host-run: its arguments and its flow. The flow loads the application as
// load does, with the host exchange's start-up mark as the final mark,
// starts a host session, runs the named calls in command-line order and
// writes their outputs.
//
// --input and --output become maps from call name to path, the later path
// winning for a name given twice; names that match no call are simply never
// looked up. Each occurrence of a name in CALLS is one invocation: its input
// file is read right before it (an empty input without one; never more than
// the call's input slices take), and its output
// is written right after it, even when empty. Output that has nowhere to go
// ends the run; the files of earlier calls stay on disk. Each output file is
// replaced whole or not at all (output_file.hpp), and an output that names
// one of the run's input files (package, bootloader, configuration, an
// --input) is refused before the device is opened.
//
// Objects are released in reverse order of creation on every path: the
// host session (detaching its pages) before the opened application, which
// releases the runtime (closing the device), the device backend and the
// application in that order. After the calls succeeded the device is
// closed before the report line, so that a failure at its release (a dump
// that cannot be written) fails the run.
#include "commands/host_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "driver/host/host_session.hpp"
#include "opened_application.hpp"
#include "options.hpp"
#include "report_text.hpp"
#include "support/files.hpp"
#include "support/output_file.hpp"
#include "support/progress.hpp"
#include "value_parsers.hpp"

namespace zyr::cli {
namespace {

using NamedPaths = std::unordered_map<std::string, std::string>;

NamedPaths path_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  NamedPaths map;
  for (const auto& [name, path] : pairs) map.insert_or_assign(name, path);
  return map;
}

// Every --output path against every file the run reads.
Result<void> refuse_outputs_over_inputs(const HostRun& args) {
  std::vector<std::string> inputs = {args.package, args.bootloader, args.configuration};
  for (const auto& [name, path] : args.input) inputs.push_back(path);
  for (const auto& [name, path] : args.output) {
    if (auto r = refuse_output_over_input(path, inputs); !r) return r;
  }
  return {};
}

// A call's input is at most as long as its input slices reach: reading stops
// one byte past that, so /dev/zero as an input ends in an error instead of
// filling memory (with every signal blocked, Ctrl-C could not stop it). A name
// that is no call keeps the memory bound; the session reports the name.
ReadLimit input_limit(const package::Application& app, const std::string& name) {
  const std::string what = fmt::format("the input of call {}", quoted(name));
  for (const auto& call : app.host_exchange.calls) {
    if (call.name != name) continue;
    if (auto length = driver::host_input_length(call))
      return ReadLimit{std::min(*length, physical_memory_bytes()), what, {}};
  }
  return memory_limit(what);
}

// Starts the host session and runs the calls in command-line order; the
// session (detaching its pages) ends when this returns.
Result<void> run_calls(const OpenedApplication& opened, const HostRun& args) {
  const package::Application& app = opened.application();
  const NamedPaths inputs = path_map(args.input);
  const NamedPaths outputs = path_map(args.output);

  auto session = opened.runtime().host_session(app);
  if (!session) return std::unexpected(session.error().to_error());
  if (auto r = session->start(); !r) return std::unexpected(r.error().to_error());

  progress::Task progress("running host calls", args.calls.size());
  for (const std::string& name : args.calls) {
    std::vector<std::uint8_t> input;
    if (const auto it = inputs.find(name); it != inputs.end()) {
      auto bytes = read_file(it->second, input_limit(app, name));
      if (!bytes) return std::unexpected(bytes.error());
      input = std::move(*bytes);
    }
    auto output = session->invoke(name, input);
    if (!output) return std::unexpected(output.error().to_error());
    if (const auto it = outputs.find(name); it != outputs.end()) {
      if (auto w = write_file_atomically(it->second, *output); !w) {
        return std::unexpected(w.error().context("write " + it->second));
      }
    } else if (!output->empty()) {
      return std::unexpected(
          Error(fmt::format("call {} produced output without --output {}=PATH", quoted(name), name)));
    }
    progress.advance();
  }
  progress.end();
  return {};
}

Result<void> run_host_run(const HostRun& args) {
  if (auto r = refuse_outputs_over_inputs(args); !r) return r;
  auto opened = OpenedApplication::open(args.package, args.device, args.configuration);
  if (!opened) return std::unexpected(opened.error());
  const package::Application& app = opened->application();
  if (auto r = opened->load(args.bootloader, app.host_exchange.startup_mark); !r) return r;
  if (auto r = run_calls(*opened, args); !r) return r;
  if (auto r = opened->close(); !r) return r;

  fmt::print("calls={} hostRun=PASS\n", args.calls.size());
  return {};
}

}  // namespace

CommandBuilder register_host_run(CLI::App& app) {
  auto args = std::make_shared<HostRun>();
  app.description("Load an application, then run host calls in order");
  add_application_files(app, args->package, args->bootloader, args->configuration);
  add_device(app, args->device);
  add_parsed_each(app, "--input", args->input, parse_named_path, "INPUT")
      ->description("CALL=PATH: the file whose bytes a call reads (repeatable)");
  add_parsed_each(app, "--output", args->output, parse_named_path, "OUTPUT")
      ->description("CALL=PATH: the file a call's output is written to (repeatable)");
  app.add_option("CALLS", args->calls)->type_name("CALLS")->required()->description("Names of the host calls to run");
  return build_from(args, run_host_run);
}

}  // namespace zyr::cli
