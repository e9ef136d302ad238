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
//  - what the device writes when it finishes a phase (its outputs, and the
//    command word it takes) reaches the host's view only at the host's next
//    fence: until then the host memory holds what it held before, so a
//    host that reads the device's output without fencing after it saw the
//    completion reads stale bytes, as it may on a machine that orders its
//    loads weakly. A fence that finds the host has meanwhile written where
//    the device's bytes go shows that the host went on to reuse them
//    without the fence that orders its accesses after the completion
//    (fence-after-completion).
//
// Both rules are protocol violations that halt the device.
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

  // The host fenced: the device's writes since the last fence reach host
  // memory (unless the host wrote there first), then every registered
  // slot's bytes are taken as ordered.
  void on_fence();
  // After every request: a slot registered since is taken as it stands (the
  // device reads it only after a mark), a slot released is forgotten.
  void track_registrations();
  // The application starts: what loading left registered is no longer read
  // (the application refuses a session while anything is), and its host may
  // have freed it, so it is no longer looked at until registered anew.
  void set_aside_registered();
  // Before a non-zero host mark is handed to the tile program: checks every
  // registered slot against its bytes at the last fence.
  void before_mark(std::uint32_t register_offset, std::uint32_t mark);
  // The device writes `bytes` at `offset` of slot `slot` (inside it) at the
  // end of its work; they reach host memory at the host's next fence.
  void device_write(std::uint32_t slot, std::uint64_t offset, std::span<const std::byte> bytes);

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
    std::vector<std::byte> before;  // what host memory held there when the device wrote
  };

  DeviceModel& model_;
  std::map<std::uint32_t, Published> published_;
  std::map<std::uint32_t, const std::byte*> set_aside_;  // slot → the memory set aside
  std::vector<DeviceBytes> unfenced_;
};

}  // namespace zyr::sim
