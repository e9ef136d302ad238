// Device: the open ZYR device node and its configuration register window.
//
// A Device owns the node's descriptor and the shared mapping of the register
// window (contract/registers.hpp), both obtained through a Backend that the
// caller chooses and that must outlive the device. Every register access is
// one 32-bit load or store at a 4-byte-aligned offset no greater than
// contract::kLastRegister; every
// ioctl succeeds only when it returns exactly 0. Releasing the device unmaps
// the window and closes the descriptor, exactly once.
//
// The operations are spread over files by concern: the node and its
// requests (device.cpp), initialisation through the control unit
// (initialize.cpp), synchronisation marks and the autoloader poll
// (sync_marks.cpp), configuration replay (configuration.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "contract/requests.hpp"
#include "driver/device/backend.hpp"
#include "driver/device/driver_error.hpp"

namespace zyr::driver {

class Device {
 public:
  // Opens the node at `path` through `backend`: NUL check, open read/write
  // with close-on-exec, map the window, "attach ZYR", "set ZYR ID".
  static DriverResult<Device> open(Backend& backend, std::string_view path);

  Device(Device&& other) noexcept;
  Device& operator=(Device&&) = delete;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  // Register window.
  static DriverResult<void> check_offset(std::uint32_t offset);
  DriverResult<std::uint32_t> read_config(std::uint32_t offset) const;
  DriverResult<void> write_config(std::uint32_t offset, std::uint32_t value) const;

  // Host memory registration with the driver.
  DriverResult<void> attach_buffer(std::uint32_t index, const void* address, std::size_t size) const;
  void detach_buffer(std::uint32_t index) const noexcept;
  DriverResult<void> detach_all_buffers() const;

  // One control-unit mailbox transaction.
  DriverResult<contract::MailboxMessage> mailbox(const contract::MailboxMessage& request) const;

  DriverResult<void> ioctl_value(std::uint64_t request, std::uint64_t value, std::string_view operation) const;
  DriverResult<void> ioctl_pointer(std::uint64_t request, void* value, std::string_view operation) const;

  // Brings the device into a known state through its driver and control unit.
  DriverResult<void> initialize() const;

  // Synchronisation marks on the HSP registers and the autoloader poll.
  DriverResult<void> write_sync_mark(std::uint32_t register_offset, std::uint32_t mark) const;
  DriverResult<void> set_mark(std::uint32_t mark) const;
  DriverResult<void> wait_mark(std::uint32_t register_offset, std::uint32_t expected,
                               std::chrono::nanoseconds timeout) const;
  DriverResult<void> clear_host_sync_marks() const;
  DriverResult<void> wait_autoloader(std::chrono::nanoseconds timeout) const;

  // Orders the host's memory accesses for the device (Backend::fence): after
  // writing what the device will read and before the register write that
  // tells it to, and after seeing its completion and before using its output.
  void fence() const noexcept { backend_->fence(); }

  // Applies a configuration image (magic, count, offset/value records).
  DriverResult<void> replay_configuration(std::span<const std::uint8_t> bytes) const;

  int fd() const noexcept { return fd_; }
  Backend& backend() const noexcept { return *backend_; }

 private:
  Device(Backend& backend, int fd, void* window) noexcept : backend_(&backend), fd_(fd), config_(window) {}

  // The deadline of a poll: now + timeout, taken once, saturating.
  std::chrono::nanoseconds deadline_after(std::chrono::nanoseconds timeout) const noexcept;

  Backend* backend_;
  int fd_;
  void* config_;  // the mapped configuration register window (the configuration BAR)
};

// The little-endian u32 at `offset` of `bytes`; "truncated data" when the
// four bytes are not all there.
DriverResult<std::uint32_t> read_u32(std::span<const std::uint8_t> bytes, std::size_t offset);

// How far a configuration image is read from a stream, from its first bytes:
// the length its header declares (12 + 8 × count) plus one byte, so that the
// replay still sees trailing bytes and refuses them. nullopt until the
// 12-byte header is in; a header without the magic declares only what has
// been read, and the replay refuses it.
std::optional<std::uint64_t> configuration_image_length(std::span<const std::uint8_t> prefix);

// The interval between two reads of a polled register.
inline constexpr std::chrono::microseconds kPollInterval{100};

}  // namespace zyr::driver
