// HostSession: the host side of a loaded application's host exchange.
//
// A running application talks to the host through host pages, areas of
// host memory that the device reads inputs from and writes outputs to, one
// of them holding the command word of the call in progress. The session
// owns that memory for one application run: every page of the package's
// host exchange is laid out in one page-aligned, zero-filled buffer, each
// page starting on a host memory page boundary, in the order the package
// lists them. start() registers the pages with the driver in the package's
// attach order (slot number = page number) and performs the start-up
// handshake on the HSP registers; invoke() then runs host calls
// (host_call.cpp), each moving its data with the functions of host_data.hpp.
// Releasing the session detaches its registered pages, last registered
// first; the marks are left as they are.
//
// The session borrows the Device and must not outlive it; it keeps its own
// copy of the host exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "driver/device/device.hpp"
#include "driver/device/driver_error.hpp"
#include "driver/device/host_buffer.hpp"
#include "driver/host/host_data.hpp"
#include "package/application.hpp"

namespace zyr::driver {

// Where the pages of a host exchange lie in one buffer, and its length.
struct HostPageLayout {
  HostPageMap pages;
  std::size_t length = 1;
};

// Lays the pages out in order, each at the running end rounded up to a
// multiple of `host_page_size`; the buffer is at least 1 byte. Invalid
// "invalid host page size" unless the page size is a positive power of two,
// "host page arena is too large" when the arena exceeds the size range.
DriverResult<HostPageLayout> lay_out_host_pages(std::span<const package::HostPage> pages, long host_page_size);

class HostSession {
 public:
  // Lays out the pages with the operating system's memory page size and
  // allocates the buffer. Nothing is written to the device.
  static DriverResult<HostSession> create(const Device& device, package::HostExchange protocol);

  HostSession(HostSession&& other) noexcept;
  HostSession& operator=(HostSession&&) = delete;
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;
  // Detaches every registered page, last registered first.
  ~HostSession();

  // The start-up handshake: the host-interface value into its register,
  // host mark ← 1, wait for the device mark to read 0, attach(),
  // acknowledge_device(), wait for 0 again.
  DriverResult<void> start();
  // Registers the pages in attach order; when a registration fails, the
  // pages registered so far are detached again, last first.
  DriverResult<void> attach();
  // Device mark ← 1.
  DriverResult<void> acknowledge_device();
  // The call's command word, little-endian, into the command page; then a
  // full fence through the device.
  DriverResult<void> write_command(const package::HostCall& call);

  // Runs the host call `name` with `input` and returns its output: the
  // streaming way when the call's slices share page bytes, the plain way
  // otherwise (host_call.cpp).
  DriverResult<std::vector<std::uint8_t>> invoke(std::string_view name, std::span<const std::uint8_t> input);

  // The steps of invoke(), public for tests.
  // Plain way: input in, outputs poisoned, command written.
  DriverResult<package::HostCall> prepare(std::string_view name, std::span<const std::uint8_t> input);
  // Plain way: every phase, then the outputs.
  DriverResult<std::vector<std::uint8_t>> drive(package::HostCall call);
  DriverResult<void> drive_handshake(const package::HostCall& call);
  // Streaming way: every phase, moving one batch per even phase; leaves the
  // output batches no phase captured to collect().
  DriverResult<package::HostCall> invoke_streaming_deferred(std::string_view name, std::span<const std::uint8_t> input);
  // The output: what a streaming call left pending plus its remaining
  // slices, or, without a pending output, every output slice.
  DriverResult<std::vector<std::uint8_t>> collect(const package::HostCall& call);

  // Registered with the device as the attach order asks.
  bool attached() const noexcept { return attached_pages_.size() == protocol_.attach_order.size(); }
  const package::HostExchange& protocol() const noexcept { return protocol_; }
  const HostPageMap& pages() const noexcept { return pages_; }
  std::span<const std::uint8_t> storage() const noexcept { return storage_.bytes(); }
  std::span<std::uint8_t> storage_mut() noexcept { return storage_.bytes_mut(); }
  const std::vector<std::uint32_t>& attached_pages() const noexcept { return attached_pages_; }
  // The output of a streaming call between its phases and collect().
  const std::optional<StreamedOutput>& streamed_output() const noexcept { return streamed_output_; }

 private:
  HostSession(const Device& device, package::HostExchange protocol, HostBuffer storage, HostPageMap pages) noexcept;

  // The first call named `name`, or null.
  const package::HostCall* find_call(std::string_view name) const noexcept;
  // Detaches the registered pages, last first, and forgets them.
  void detach_registered() noexcept;
  // One phase's closing wait, its failure named after the call and phase.
  DriverResult<void> await_phase_end(const package::HostCall& call, std::uint32_t phase) const;

  const Device* device_;
  package::HostExchange protocol_;
  HostBuffer storage_;
  HostPageMap pages_;
  std::vector<std::uint32_t> attached_pages_;
  std::optional<StreamedOutput> streamed_output_;
};

}  // namespace zyr::driver
