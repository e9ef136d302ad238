// The host-run flow: load the application as load does, with the host
// exchange's start-up mark as the final mark, start a host session, run the
// named calls in command-line order and write their outputs.
//
// --input and --output become maps from call name to path, the later path
// winning for a name given twice; names that match no call are simply never
// looked up. Each occurrence of a name in CALLS is one invocation: its input
// file is read right before it (an empty input without one), and its output
// is written right after it, even when empty. Output that has nowhere to go
// ends the run; the files of earlier calls stay on disk.
//
// Objects are released in reverse order of creation on every path: the
// host session (detaching its pages), the runtime (closing the device),
// the device backend, the application.
#include <fcntl.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "device_backend.hpp"
#include "driver/host/host_session.hpp"
#include "flows.hpp"
#include "package/application.hpp"
#include "report_text.hpp"
#include "runtime/runtime.hpp"
#include "support/files.hpp"

namespace zyr::cli {
namespace {

using NamedPaths = std::unordered_map<std::string, std::string>;

NamedPaths path_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  NamedPaths map;
  for (const auto& [name, path] : pairs) map.insert_or_assign(name, path);
  return map;
}

}  // namespace

Result<void> run_host_run(const HostRun& args) {
  const int fd = ::open(args.package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  auto app = package::Application::read(fd);
  if (!app) return std::unexpected(app.error().to_error());

  auto backend = DeviceBackend::choose(args.device);
  if (!backend) return std::unexpected(backend.error());

  std::optional<runtime::Runtime> runtime;
  {
    auto configuration = read_file(args.configuration);
    if (!configuration) return std::unexpected(configuration.error());
    auto opened = runtime::Runtime::open(backend->backend(), backend->path(), *configuration);
    if (!opened) return std::unexpected(opened.error().to_error());
    runtime.emplace(std::move(*opened));
  }
  {
    auto bootloader = read_file(args.bootloader);
    if (!bootloader) return std::unexpected(bootloader.error());
    if (auto r = runtime->load(*app, *bootloader, app->host_exchange.startup_mark); !r) {
      return std::unexpected(r.error().to_error());
    }
  }

  const NamedPaths inputs = path_map(args.input);
  const NamedPaths outputs = path_map(args.output);

  auto session = runtime->host_session(*app);
  if (!session) return std::unexpected(session.error().to_error());
  if (auto r = session->start(); !r) return std::unexpected(r.error().to_error());

  for (const std::string& name : args.calls) {
    std::vector<std::uint8_t> input;
    if (const auto it = inputs.find(name); it != inputs.end()) {
      auto bytes = read_file(it->second);
      if (!bytes) return std::unexpected(bytes.error());
      input = std::move(*bytes);
    }
    auto output = session->invoke(name, input);
    if (!output) return std::unexpected(output.error().to_error());
    if (const auto it = outputs.find(name); it != outputs.end()) {
      if (auto w = write_file(it->second, *output); !w) return std::unexpected(w.error());
    } else if (!output->empty()) {
      return std::unexpected(Error(fmt::format("call {} produced output without --output {}=PATH", quoted(name), name)));
    }
  }

  fmt::print("calls={} hostRun=PASS\n", args.calls.size());
  return {};
}

}  // namespace zyr::cli
