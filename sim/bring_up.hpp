// The bring-up a loaded device has been through, for bring-up=checked.
//
// Before anything is loaded the host initialises the device (stop
// monitoring, the control unit's reset through the mailbox, start
// monitoring, accumulate errors, notify the reset, set the secondary ID, in
// that order) and replays its configuration, which ends by clearing the
// host mark and then the device mark. With bring-up=checked the autoloader
// refuses an upload (a protocol violation) on a device that has not been
// through all of it; by default it does not ask, so that tests can drive
// the loader on a device they only opened.
#pragma once

#include <cstdint>
#include <string>

namespace zyr::sim {

class BringUp {
 public:
  // A driver request that succeeded.
  void on_request(std::uint64_t request) noexcept;
  // A host register write.
  void on_host_write(std::uint32_t offset, std::uint32_t value) noexcept;
  // What is missing, or empty when the device is brought up.
  std::string missing() const;

 private:
  std::uint32_t initialised_ = 0;  // requests of the initialisation seen in order so far
  bool host_mark_cleared_ = false;
  bool device_mark_cleared_ = false;
};

}  // namespace zyr::sim
