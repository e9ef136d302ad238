// What runs on the tiles, as far as the host can tell: the party that takes
// the host's marks on the two HSP registers and answers them.
//
// The device model holds one current program. Until something is loaded it
// is the Acknowledger, which takes every mark by clearing the register after
// the configured latency. Programs that do real work (the secondary
// bootloader that reads tile frames from the transport, the application
// that runs host calls) implement the same interface and replace the
// current program through DeviceModel::set_program when they take over.
#pragma once

#include <cstdint>
#include <string_view>

namespace zyr::sim {

class DeviceModel;

class TileProgram {
 public:
  virtual ~TileProgram() = default;
  virtual std::string_view name() const noexcept = 0;
  // The host wrote the non-zero `mark` to HSP register `register_offset`.
  virtual void on_mark(DeviceModel& model, std::uint32_t register_offset, std::uint32_t mark) = 0;
};

// The program of an idle device: every mark is acknowledged after the
// configured latency.
class Acknowledger final : public TileProgram {
 public:
  std::string_view name() const noexcept override { return "acknowledger"; }
  void on_mark(DeviceModel& model, std::uint32_t register_offset, std::uint32_t mark) override;
};

}  // namespace zyr::sim
