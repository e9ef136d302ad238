// The control unit's mailbox: see control_unit.hpp.
#include "sim/control_unit.hpp"

namespace zyr::sim {

contract::MailboxMessage ControlUnit::transact(const contract::MailboxMessage& request) {
  requests_.push_back(request);
  contract::MailboxMessage response;
  const std::uint32_t command = request.words[0];
  if (command == contract::kMailboxResetRequest) {
    ++resets_;
    response.words[0] = command & 0xFFFF0000u;
  } else {
    // The upper half of the answer differs from the command's, so a host
    // that checks it notices it sent something other than the reset.
    response.words[0] = ((command & 0xFFFF0000u) ^ 0xFFFF0000u) | 0xFFFFu;
  }
  if (forced_word0_) response.words[0] = *forced_word0_;
  return response;
}

}  // namespace zyr::sim
