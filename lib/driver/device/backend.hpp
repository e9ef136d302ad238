// The narrow interface through which the driver library reaches a device.
//
// Everything zyr_driver does to the hardware goes through these calls: open
// and close of the device node, ioctl requests, 32-bit loads and stores in
// the mapped configuration register window, the memory fence that orders
// host memory for the device, the monotonic clock and the poll sleep. The calls keep the system-call conventions (a
// failure is a negative or otherwise non-zero result with errno set) so that the code above them reads the same for
// every implementation and reports errors through errno.
//
// Two implementations exist: the Linux backend (linux_backend.hpp), which
// issues the real system calls, and the simulated device (sim/), which the
// front end chooses when the device text asks for it. The library itself
// never chooses; whoever opens a Device passes the backend.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zyr::driver {

class Backend {
 public:
  virtual ~Backend() = default;

  // open(2) of the device node: a descriptor, or a negative value with errno set.
  virtual int open_node(const char* path, int flags) = 0;
  // A shared read/write mapping of `length` bytes at offset 0 of the node:
  // the window's address, or nullptr with errno set.
  virtual void* map_window(int fd, std::size_t length) = 0;
  // Release calls: their results are of no interest to anyone.
  virtual void unmap_window(void* window, std::size_t length) noexcept = 0;
  virtual void close_node(int fd) noexcept = 0;

  // ioctl(2) with a plain integer or an address as the third argument: the
  // raw return value, with errno set when it reports a failure.
  virtual int ioctl(int fd, std::uint64_t request, std::uint64_t argument) = 0;

  // One 32-bit access at a byte offset of the mapped window; the caller has
  // checked the offset.
  virtual std::uint32_t load32(void* window, std::uint32_t offset) noexcept = 0;
  virtual void store32(void* window, std::uint32_t offset, std::uint32_t value) noexcept = 0;

  // A full memory fence: every access to memory the host shares with the
  // device before it is ordered before every access after it, as the device
  // sees them too. The host issues one between writing a buffer and the
  // register write that tells the device to read it, and between seeing the
  // device's completion and using what the device wrote.
  virtual void fence() noexcept = 0;

  // The monotonic clock, and the sleep between two polls of a register.
  virtual std::chrono::nanoseconds monotonic_now() noexcept = 0;
  virtual void poll_sleep(std::chrono::nanoseconds duration) noexcept = 0;
};

}  // namespace zyr::driver
