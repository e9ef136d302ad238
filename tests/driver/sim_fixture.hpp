// Shared helpers of the driver tests: a Device opened on the simulated
// device with options from a device text, the message of a failed result,
// and the log records an action emits (captured as JSON lines).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/device/device.hpp"
#include "sim/sim_device.hpp"
#include "support/log.hpp"

namespace zyr::test {

// Logging stays quiet in these tests except where a test captures it.
inline const bool kQuietLogs = (log::configure("warn", log::Format::Plain), true);

// The message of a failed result, or "ok".
template <typename T>
std::string outcome(const driver::DriverResult<T>& r) {
  return r ? std::string("ok") : r.error().message();
}

// A simulated device and, once opened, the Device on it.
struct SimBench {
  std::unique_ptr<sim::SimDevice> sim;
  std::optional<driver::Device> device;

  explicit SimBench(std::string_view text = "sim") {
    auto made = sim::SimDevice::from_text(text);
    if (!made) {
      ADD_FAILURE() << "bad sim text " << text << ": " << made.error();
      made = std::make_unique<sim::SimDevice>();
    }
    sim = std::move(*made);
  }

  // Opens the device; a failure is returned for tests that expect one.
  driver::DriverResult<void> open() {
    auto d = driver::Device::open(*sim, "sim");
    if (!d) return std::unexpected(d.error());
    device.emplace(std::move(*d));
    return {};
  }

  // Opens, and forgets the events of the opening.
  driver::Device& opened() {
    auto r = open();
    EXPECT_TRUE(r) << outcome(r);
    sim->events().clear();
    return *device;
  }

  sim::EventLog& events() { return sim->events(); }
  sim::DeviceModel& model() { return sim->model(); }
};

// The records `body` logs at trace level, parsed from the JSON format:
// each one's "fields" object (message first).
template <typename Body>
std::vector<nlohmann::json> log_records(Body&& body) {
  log::configure("trace", log::Format::Json);
  testing::internal::CaptureStdout();
  body();
  const std::string out = testing::internal::GetCapturedStdout();
  log::configure("warn", log::Format::Plain);
  std::vector<nlohmann::json> records;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded()) continue;
    record["fields"]["level"] = record["level"];
    records.push_back(record["fields"]);
  }
  return records;
}

// The messages of the records, in order.
inline std::vector<std::string> messages(const std::vector<nlohmann::json>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r["message"].get<std::string>());
  return out;
}

}  // namespace zyr::test
