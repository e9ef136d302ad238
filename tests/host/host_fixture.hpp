// Shared helpers of the host exchange tests: a simulated device opened with
// a Device on it, the simulated application installed directly (no load)
// with the call table of a host exchange, host sessions on it, and a short
// text form of the event log that shows both sides of the exchange.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "contract/call_table_codec.hpp"
#include "contract/registers.hpp"
#include "driver/host/host_session.hpp"
#include "driver/sim_fixture.hpp"
#include "package/call_table.hpp"
#include "sim/application.hpp"
#include "sim/operations.hpp"

namespace zyr::test {

using contract::HostOperation;
using package::HostCall;
using package::HostExchange;
using package_writer::CallOperation;

struct HostBench {
  SimBench sim;
  driver::Device* device = nullptr;

  explicit HostBench(std::string_view text = "sim") : sim(text) { device = &sim.opened(); }

  // Runs the simulated application with the call table of `exchange` and
  // `operations` (no table at all with `with_table` false).
  sim::ApplicationProgram& install(const HostExchange& exchange, std::span<const CallOperation> operations,
                                   bool with_table = true) {
    std::optional<contract::CallTable> table;
    if (with_table) {
      auto bytes = package_writer::encode_call_table(exchange, operations);
      EXPECT_TRUE(bytes) << bytes.error().message();
      auto decoded = contract::decode_call_table(*bytes);
      EXPECT_TRUE(decoded) << decoded.error();
      table = std::move(*decoded);
    }
    auto program = std::make_unique<sim::ApplicationProgram>(std::move(table));
    sim::ApplicationProgram& app = *program;
    sim.model().set_program(std::move(program));
    return app;
  }

  driver::HostSession session(HostExchange exchange) {
    auto s = driver::HostSession::create(*device, std::move(exchange));
    if (!s) {
      ADD_FAILURE() << s.error().message();
      std::abort();
    }
    return std::move(*s);
  }

  // A started session; the events of the start are forgotten.
  driver::HostSession started(HostExchange exchange) {
    auto s = session(std::move(exchange));
    auto r = s.start();
    EXPECT_TRUE(r) << outcome(r);
    sim.events().clear();
    return s;
  }

  sim::EventLog& events() { return sim.events(); }
  // The device's protocol violations as "rule: detail" lines.
  std::vector<std::string> violations() {
    std::vector<std::string> out;
    for (const auto& v : sim.model().violations()) out.push_back(std::string(sim::rule_name(v.rule)) + ": " + v.detail);
    return out;
  }
};

// The exchange in short form: ioctl names, writes of 0x3044 and the HSP
// registers ("w3030=1"), reads of the HSP registers ("r3030=0", a run of
// equal reads shown once), and the application's host memory accesses
// ("dr p1+0x40:16", "dw p2+0x0:4"); detach-buffer shows its slot.
inline std::vector<std::string> exchange_trace(const sim::EventLog& log) {
  std::vector<std::string> out;
  for (const auto& e : log.all()) {
    std::string line;
    switch (e.kind) {
      case sim::EventKind::Ioctl:
        line = std::string(sim::request_name(e.code));
        if (line == "detach-buffer") line += fmt::format(" {}", e.value);
        break;
      case sim::EventKind::Write:
        if (e.code == 0x3044 || e.code == 0x302C || e.code == 0x3030) line = fmt::format("w{:x}={:x}", e.code, e.value);
        break;
      case sim::EventKind::Read:
        if (e.code == 0x302C || e.code == 0x3030) line = fmt::format("r{:x}={:x}", e.code, e.value);
        break;
      case sim::EventKind::DeviceRead: line = fmt::format("dr p{}+0x{:x}:{}", e.code, e.value, e.length); break;
      case sim::EventKind::DeviceWrite: line = fmt::format("dw p{}+0x{:x}:{}", e.code, e.value, e.length); break;
      default: break;
    }
    if (line.empty()) continue;
    if (!out.empty() && out.back() == line && line[0] == 'r') continue;
    out.push_back(std::move(line));
  }
  return out;
}

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return v;
}

}  // namespace zyr::test
