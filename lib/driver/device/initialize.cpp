// Device initialisation: brings a freshly opened device into a known state.
//
// Error monitoring is stopped, the control unit is reset through the
// mailbox, monitoring and error accumulation are switched back on, the
// driver is told of the reset and a secondary ID is set. The first failing
// step ends the sequence; nothing is undone. No register of the window is
// touched here: all control-unit traffic is the mailbox request, and any
// waiting for the control unit happens inside the driver.
#include "contract/requests.hpp"
#include "driver/device/device.hpp"
#include "support/log.hpp"

namespace zyr::driver {
namespace {

// The response belongs to the request when the upper halves of word 0 agree;
// the low half and the other words carry nothing the host relies on.
bool answers_reset(const contract::MailboxMessage& response) {
  return (response.words[0] >> 16) == (contract::kMailboxResetRequest >> 16);
}

}  // namespace

DriverResult<void> Device::initialize() const {
  log::info(log::kDriver, "initializing ZYR device");
  if (auto r = ioctl_value(contract::request::kStopMonitoring, 0, "stop monitoring"); !r) return r;

  contract::MailboxMessage reset;
  reset.words[0] = contract::kMailboxResetRequest;
  auto response = mailbox(reset);
  if (!response) return std::unexpected(response.error());
  if (!answers_reset(*response)) return std::unexpected(DriverError::invalid("unexpected CMU reset response"));

  if (auto r = ioctl_value(contract::request::kStartMonitoring, 0, "start monitoring"); !r) return r;
  if (auto r = ioctl_value(contract::request::kAccumulateErrors, 0, "accumulate errors"); !r) return r;
  if (auto r = ioctl_value(contract::request::kNotifyReset, 0, "notify reset"); !r) return r;
  std::uint32_t id = 0;
  if (auto r = ioctl_pointer(contract::request::kSetSecondaryId, &id, "set secondary ZYR ID"); !r) return r;

  log::info(log::kDriver, "ZYR device initialized");
  return {};
}

}  // namespace zyr::driver
