// The ZYR kernel driver as the simulated node presents it: the eleven ioctl
// requests, the registrations of host memory under slot numbers, and the
// driver-side state the requests set (attachment, IDs, monitoring, error
// accumulation, reset notices).
//
// A request succeeds with 0; a failure returns -1 and an errno, the way the
// real driver's ioctl reports it. Requests other than "attach ZYR" need the
// device attached first (ENODEV); a slot already in use refuses a second
// registration (EBUSY), and an unknown slot refuses a detach (EINVAL), so a
// host that loses track of its registrations shows up in tests. Closing the
// node drops every registration, as the real driver does.
//
// Registered host memory is read and written by the device model through
// host_memory(), as the device's DMA would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace zyr::sim {

class ControlUnit;

struct HostRegion {
  std::uint64_t address = 0;
  std::uint32_t size = 0;
};

class KernelDriver {
 public:
  explicit KernelDriver(ControlUnit& control_unit) : control_unit_(control_unit) {}

  // Handles one request; returns the ioctl result and sets `error` when it fails.
  int handle(std::uint64_t request, std::uint64_t argument, int& error);

  // The node was closed: the driver forgets this client.
  void release();

  const std::map<std::uint32_t, HostRegion>& slots() const noexcept { return slots_; }
  // The host memory registered under `slot`; empty when nothing is.
  std::span<std::byte> host_memory(std::uint32_t slot) const noexcept;

  bool attached() const noexcept { return attached_; }
  bool id_set() const noexcept { return id_set_; }
  bool monitoring() const noexcept { return monitoring_; }
  bool accumulating_errors() const noexcept { return accumulating_errors_; }
  std::uint32_t resets_notified() const noexcept { return resets_notified_; }
  std::optional<std::uint32_t> secondary_id() const noexcept { return secondary_id_; }

 private:
  ControlUnit& control_unit_;
  std::map<std::uint32_t, HostRegion> slots_;
  bool attached_ = false;
  bool id_set_ = false;
  bool monitoring_ = true;
  bool accumulating_errors_ = false;
  std::uint32_t resets_notified_ = 0;
  std::optional<std::uint32_t> secondary_id_;
};

}  // namespace zyr::sim
