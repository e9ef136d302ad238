// What the simulated device can tell about the order of the host's memory
// accesses: the fences the host issues through the backend, held against
// the host memory registered with the driver.
//
// The host shares memory with the device (the transport while loading, the
// host pages of a session) and must fence twice around each exchange: after
// writing what the device will read and before the mark that tells it to,
// and after seeing the device's completion and before it uses what the
// device wrote. The device cannot see the host's loads and stores, but it
// sees the memory itself. So it keeps, for every registered slot, a digest
// of the bytes as they stood at the host's last fence (or at the slot's
// registration, or after the device's own last write into it):
//
//  - a non-zero HSP mark that finds a slot's bytes different from that
//    digest was written with host stores that no fence ordered before it
//    (fence-before-mark);
//  - the bytes the device wrote when it finished a phase (its outputs, and
//    the command word it takes) are kept until the host's next fence; a
//    fence that finds the host has already written over some of them shows
//    that the host went on to reuse the device's bytes without the fence
//    that orders its accesses after the completion (fence-after-completion).
//
// Either is a protocol violation that halts the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace zyr::sim {

class DeviceModel;

// A digest of `bytes` that changes when any byte changes (all but certainly).
std::uint64_t memory_digest(std::span<const std::byte> bytes) noexcept;

class MemoryOrdering {
 public:
  explicit MemoryOrdering(DeviceModel& model) : model_(model) {}

  // The host fenced: checks the device's unfenced output, then takes every
  // registered slot's bytes as ordered.
  void on_fence();
  // After every request: a slot registered since is taken as it stands (the
  // device reads it only after a mark), a slot released is forgotten.
  void track_registrations();
  // Before a non-zero host mark is handed to the tile program: checks every
  // registered slot against its bytes at the last fence.
  void before_mark(std::uint32_t register_offset, std::uint32_t mark);
  // The device wrote bytes [offset, offset + size) of slot `slot` at the end
  // of its work; the host must fence before it uses or overwrites them.
  void device_wrote(std::uint32_t slot, std::uint64_t offset, std::span<const std::byte> bytes);

 private:
  struct Published {
    const std::byte* address = nullptr;
    std::size_t size = 0;
    std::uint64_t digest = 0;
  };
  struct DeviceBytes {
    std::uint32_t slot = 0;
    std::uint64_t offset = 0;
    std::vector<std::byte> bytes;
  };

  DeviceModel& model_;
  std::map<std::uint32_t, Published> published_;
  std::vector<DeviceBytes> unfenced_;
};

}  // namespace zyr::sim
