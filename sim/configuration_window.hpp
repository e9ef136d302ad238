// When the host may write the device's configuration registers.
//
// The configuration image is replayed before loading, and it ends by
// clearing both HSP registers; the package's configuration writes come only
// after the application has completed its initial synchronisation. In
// between, from that clearing (or from the autoloader's reset write, on a
// device that was never configured) until the application takes its
// initial mark, the host writes only the registers loading uses: the
// autoloader's three, the host-interface register, the two HSP registers,
// the CCSR and the sixteen exchange-buffer control registers. Any other
// write in that window is a configuration write applied before the load,
// and a protocol violation.
#pragma once

#include <cstdint>

namespace zyr::sim {

class DeviceModel;

class ConfigurationWindow {
 public:
  // Called for every host register write, before the register takes it.
  void on_host_write(DeviceModel& model, std::uint32_t offset, std::uint32_t value);
  // The application has taken its initial synchronisation mark.
  void close() noexcept { loading_ = false; }
  bool loading() const noexcept { return loading_; }

 private:
  bool loading_ = false;
};

}  // namespace zyr::sim
