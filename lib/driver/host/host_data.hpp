// Moving a host call's bytes between its input and output strings and the
// host pages.
//
// A host call's package description cuts its input string and its output
// string into host slices; each slice maps a byte range of the string
// (file_offset, size) onto a byte range of one host page (page,
// page_offset). The host session lays the pages out in one buffer
// (`storage`) and keeps a map from page number to where the page lies in it.
// The functions here take that buffer and that map explicitly and touch
// nothing else, so they are plain functions over spans that tests call
// without a device.
//
// Each slice is one contiguous copy straight between the caller's string
// and the buffer. The device writes page bytes while the host waits, so the
// caller reads them only after a fence through the device (Device::fence),
// which these functions, having no device, do not issue. A slice that would
// reach outside its page or outside the buffer is refused rather than
// copied: package validation already refuses such slices, but a host
// exchange built in code has not been through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "driver/device/driver_error.hpp"
#include "package/application.hpp"

namespace zyr::driver {

// Where one host page lies in the session's buffer.
struct HostPageRange {
  std::size_t offset = 0;
  std::size_t size = 0;

  bool operator==(const HostPageRange&) const = default;
};

using HostPageMap = std::unordered_map<std::uint32_t, HostPageRange>;

// The output of a streaming call in progress: the output string and how
// many of its slices have been captured so far.
struct StreamedOutput {
  std::vector<std::uint8_t> bytes;
  std::size_t captured = 0;
};

// A half-open range of slice indices of one direction of a call.
struct BatchRange {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool operator==(const BatchRange&) const = default;
};

// The fill pattern of output slices before a plain call runs.
inline constexpr std::uint8_t kPoisonByte = 0xA5;

// The largest file_offset + size over the call's input (output) slices, 0
// without slices. Invalid when a sum exceeds 64 bits.
DriverResult<std::uint64_t> host_input_length(const package::HostCall& call);
DriverResult<std::uint64_t> host_output_length(const package::HostCall& call);

// A zero-filled output string of the call's output length; Invalid when
// the length overflows or the host cannot allocate it.
DriverResult<std::vector<std::uint8_t>> new_output_string(const package::HostCall& call);

// Checks the input's length ("{name} expects {n} bytes"), then copies every
// input slice into its page.
DriverResult<void> copy_input(std::span<std::uint8_t> storage, const HostPageMap& pages, const package::HostCall& call,
                              std::span<const std::uint8_t> input);

// Fills every output slice's page bytes with kPoisonByte.
DriverResult<void> poison_output(std::span<std::uint8_t> storage, const HostPageMap& pages,
                                 const package::HostCall& call);

// The output string assembled from every output slice, in order (a later
// slice wins where two overlap in the string); bytes no slice covers are 0.
DriverResult<std::vector<std::uint8_t>> copy_output(std::span<const std::uint8_t> storage, const HostPageMap& pages,
                                                    const package::HostCall& call);

// One input slice into its page; no fence (the caller fences per batch).
DriverResult<void> copy_input_slice(std::span<std::uint8_t> storage, const HostPageMap& pages,
                                    const package::HostSlice& slice, std::span<const std::uint8_t> input);

// One output slice's page bytes into the output string; the captured count
// grows by one.
DriverResult<void> capture_output_slice(std::span<const std::uint8_t> storage, const HostPageMap& pages,
                                        const package::HostSlice& slice, StreamedOutput& output);

// The batches of one direction: one per entry of `ends` (each from the
// previous end), or, without ends, one per slice.
std::vector<BatchRange> host_batch_ranges(std::span<const std::uint32_t> ends, std::size_t slices);

// True when some slice of the call (inputs first, then outputs) shares page
// bytes with a slice before it: such a call runs the streaming way.
bool host_call_reuses_storage(const package::HostCall& call);

}  // namespace zyr::driver
