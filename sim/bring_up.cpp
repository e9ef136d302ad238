// The bring-up check: see bring_up.hpp.
#include "sim/bring_up.hpp"

#include <array>

#include "contract/registers.hpp"
#include "contract/requests.hpp"

namespace zyr::sim {
namespace {

namespace rq = contract::request;
// Checks that a device went through bring-up. on_request matches the six initialisation requests
// as an in-order prefix. on_host_write then accepts a zero write to the host mark, and after it a
// zero write to the device mark. missing() names the first step not yet reached.
constexpr std::array<std::uint64_t, 6> kInitialisation{rq::kStopMonitoring,   rq::kMailbox,     rq::kStartMonitoring,
                                                       rq::kAccumulateErrors, rq::kNotifyReset, rq::kSetSecondaryId};

}  // namespace

// Any other out-of-order request is ignored without losing progress. A stop-monitoring request
// after completion sets the count back to 1, so missing() again reports the initialisation.
void BringUp::on_request(std::uint64_t request) noexcept {
  if (initialised_ < kInitialisation.size() && request == kInitialisation[initialised_]) {
    ++initialised_;
  } else if (request == kInitialisation[0]) {
    initialised_ = 1;  // a new initialisation starts over
  }
}

void BringUp::on_host_write(std::uint32_t offset, std::uint32_t value) noexcept {
  // Mark clears count only once all six requests have been seen, and the device mark counts only
  // after the host mark.
  if (value != 0 || initialised_ < kInitialisation.size()) return;
  if (offset == contract::kHostMarkRegister) host_mark_cleared_ = true;
  if (offset == contract::kDeviceMarkRegister && host_mark_cleared_) device_mark_cleared_ = true;
}

std::string BringUp::missing() const {
  if (initialised_ < kInitialisation.size()) {
    return "the device was not initialised (stop monitoring, control-unit reset, start monitoring, accumulate "
           "errors, notify reset, secondary ID) before the upload";
  }
  if (!device_mark_cleared_) {
    return "the configuration replay did not end by clearing 0x302c and then 0x3030 before the upload";
  }
  return {};
}

}  // namespace zyr::sim
