// The device's control unit (CMU) as its mailbox shows it: one request
// message in, one response message out, complete when the driver's mailbox
// request returns.
//
// The reset command (word 0 = contract::kMailboxResetRequest) is answered with the command's
// upper half and a status of 0 in word 0. Commands it does not know get the
// complement of their upper half with status 0xFFFF, so the upper halves
// never agree. The mailbox-word0 option replaces word 0 of
// every answer, to model a control unit that answers wrongly.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "contract/requests.hpp"

namespace zyr::sim {

class ControlUnit {
 public:
  explicit ControlUnit(std::optional<std::uint32_t> forced_word0) : forced_word0_(forced_word0) {}

  contract::MailboxMessage transact(const contract::MailboxMessage& request);

  std::uint32_t resets() const noexcept { return resets_; }
  const std::vector<contract::MailboxMessage>& requests() const noexcept { return requests_; }

 private:
  std::optional<std::uint32_t> forced_word0_;
  std::uint32_t resets_ = 0;
  std::vector<contract::MailboxMessage> requests_;
};

}  // namespace zyr::sim
