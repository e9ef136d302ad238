// Fuzzes the call table the simulated application reads from tile memory,
// and then the application itself: when the bytes decode, a host session is
// built whose host exchange follows the table — pages sized from the
// table's own slices but cut short by a byte of the input, so that some
// slices reach past their page — and every call of the table is invoked
// with an input of the length it needs. Whatever the table says, the
// decoder must answer with a value, the application must record a
// violation instead of touching memory outside a registered page, and the
// host must end every call in a value; nothing may crash, read out of
// bounds or hang.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "contract/call_table_codec.hpp"
#include "driver/device/device.hpp"
#include "driver/host/host_session.hpp"
#include "sim/application.hpp"
#include "sim/sim_device.hpp"
#include "support/log.hpp"

namespace {

using namespace zyr;

// Calls and data are kept small: the interest is in the shapes, not sizes.
constexpr std::uint64_t kMaxPage = 64 * 1024;
constexpr std::uint64_t kMaxString = 256 * 1024;
constexpr std::uint32_t kMaxPhases = 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (log::configure("off", log::Format::Plain), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::uint8_t shortfall = data[0];
  auto table = contract::decode_call_table(std::span(data + 1, size - 1));
  if (!table) {
    if (table.error().empty()) std::abort();
    return 0;
  }

  // The host exchange the table describes.
  package::HostExchange exchange{
      .startup_mark = 1, .command_page = table->command_page, .command_offset = table->command_offset};
  std::map<std::uint32_t, std::uint64_t> page_sizes{{table->command_page, table->command_offset + 4}};
  for (std::size_t i = 0; i < table->calls.size(); ++i) {
    const auto& c = table->calls[i];
    package::HostCall call{.name = "c" + std::to_string(i),
                           .command = c.command,
                           .phases = std::min(c.phases, kMaxPhases),
                           .input_batch_ends = c.input_batch_ends,
                           .output_batch_ends = c.output_batch_ends};
    for (const auto& [from, to] : {std::pair{&c.inputs, &call.inputs}, std::pair{&c.outputs, &call.outputs}}) {
      for (const auto& s : *from) {
        to->push_back({s.page, s.page_offset, s.file_offset, s.size});
        auto& need = page_sizes[s.page];
        need = std::max(need, s.page_offset + s.size);
      }
    }
    exchange.calls.push_back(std::move(call));
  }
  for (auto [page, need] : page_sizes) {
    if (need > kMaxPage || need < shortfall) need = kMaxPage;  // also catches a sum that wrapped
    const std::uint64_t page_size = std::max<std::uint64_t>(need - shortfall % (need + 1), 1);
    exchange.pages.push_back({page, page_size});
    exchange.attach_order.push_back(page);
  }

  // 64 tiles: the application holds no input string beyond their memory.
  auto sim = std::make_unique<sim::SimDevice>(sim::SimOptions{.tiles = 64});
  {
    auto device = driver::Device::open(*sim, "sim");
    if (!device) std::abort();
    sim->model().set_program(std::make_unique<sim::ApplicationProgram>(std::move(*table)));
    auto session = driver::HostSession::create(*device, exchange);
    if (session && session->start()) {
      for (const auto& call : exchange.calls) {
        // A halted device would make every further wait a 10-second time-out.
        if (sim->model().halted()) break;
        const auto length = driver::host_input_length(call);
        const auto output = driver::host_output_length(call);
        if (!length || *length > kMaxString || !output || *output > kMaxString) continue;
        const std::vector<std::uint8_t> input(*length, 0x5A);
        (void)session->invoke(call.name, input);
      }
    }
  }
  if (sim->events().count(sim::EventKind::Violation) != 0 || sim->is_open()) std::abort();
  return 0;
}
