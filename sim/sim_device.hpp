// SimDevice: the simulated device as a driver backend.
//
// It plays the part of the operating system between zyr_driver and the
// device model: a node that opens once, a window mapping, ioctl dispatch to
// the simulated kernel driver, register loads and stores into the register
// file, and the virtual clock for the monotonic time and the poll sleep.
// Every call is recorded in the event log; calls that break the node's
// rules (a register access without the mapping, a second close) are
// recorded as violations instead of doing harm. fail= faults are applied
// here, before the request reaches the driver.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/device/backend.hpp"
#include "sim/device_model.hpp"
#include "sim/event_log.hpp"
#include "sim/sim_options.hpp"

namespace zyr::sim {

class SimDevice final : public driver::Backend {
 public:
  explicit SimDevice(SimOptions options = {});

  // The simulated device a device text asks for ("sim", "sim:key=value,...").
  static std::expected<std::unique_ptr<SimDevice>, std::string> from_text(std::string_view device_text);

  DeviceModel& model() noexcept { return model_; }
  EventLog& events() noexcept { return model_.events(); }
  const EventLog& events() const noexcept { return model_.events(); }
  bool is_open() const noexcept { return open_fd_ >= 0; }
  bool is_mapped() const noexcept { return mapped_; }
  // Why the dump= files could not be written when the node was closed
  // (naming the path that failed); empty when they were, or none was asked for.
  const std::optional<std::string>& dump_failure() const noexcept { return dump_failure_; }

  int open_node(const char* path, int flags) override;
  void* map_window(int fd, std::size_t length) override;
  void unmap_window(void* window, std::size_t length) noexcept override;
  void close_node(int fd) noexcept override;
  int ioctl(int fd, std::uint64_t request, std::uint64_t argument) override;
  std::uint32_t load32(void* window, std::uint32_t offset) noexcept override;
  void store32(void* window, std::uint32_t offset, std::uint32_t value) noexcept override;
  std::chrono::nanoseconds monotonic_now() noexcept override;
  void poll_sleep(std::chrono::nanoseconds duration) noexcept override;
  // A real fence, recorded, and held by the device against registered host
  // memory (memory_ordering.hpp).
  void fence() noexcept override;

  // The descriptor number the simulated node hands out.
  static constexpr int kFd = 1000;

 private:
  // The fail= fault for this occurrence of `operation`, if one applies.
  const RequestFault* injected_failure(std::string_view operation);
  bool window_access_ok(void* window, std::uint32_t offset) noexcept;
  void violation(Violation what, std::uint64_t detail) noexcept;
  // Records a protocol violation for a request whose argument or mailbox
  // message is not the documented one.
  void check_request(std::uint64_t request, std::uint64_t argument);
  // After the node is closed: log the device's protocol violations and
  // write the tile memories when dump= asks for it.
  void report_run() noexcept;

  DeviceModel model_;
  int open_fd_ = -1;
  bool mapped_ = false;
  std::map<std::string, std::uint32_t, std::less<>> occurrences_;
  std::optional<std::string> dump_failure_;
};

}  // namespace zyr::sim
