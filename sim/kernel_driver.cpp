// The simulated kernel driver: see kernel_driver.hpp.
//
// Record arguments are read through the address the host passed, as the
// driver's copy from user memory would; a null address is EFAULT.
#include "sim/kernel_driver.hpp"

#include <cerrno>

#include "contract/requests.hpp"
#include "sim/control_unit.hpp"

namespace zyr::sim {
namespace {

namespace request = contract::request;

// Stores the errno value in error and returns -1, the failure result of every request.
int fail(int& error, int code) {
  error = code;
  return -1;
}

}  // namespace

int KernelDriver::handle(std::uint64_t req, std::uint64_t argument, int& error) {
  // Attach must come first: a second attach is EBUSY, and any other request before it is ENODEV.
  if (req == request::kAttach) {
    if (attached_) return fail(error, EBUSY);
    attached_ = true;
    return 0;
  }
  if (!attached_) return fail(error, ENODEV);

  switch (req) {
    case request::kSetId: id_set_ = true; return 0;
    case request::kAttachBuffer: {
      // The integer argument is taken as a pointer to the record in host memory.
      const auto* data = reinterpret_cast<const contract::AttachBufferData*>(argument);
      if (data == nullptr || data->address == 0) return fail(error, EFAULT);
      if (data->size == 0) return fail(error, EINVAL);
      // A slot index already in use is EBUSY and keeps its first region.
      if (slots_.contains(data->index)) return fail(error, EBUSY);
      slots_[data->index] = HostRegion{data->address, data->size};
      return 0;
    }
    case request::kDetachBuffer: {
      // Arguments wider than 32 bits are EINVAL rather than truncated: 0x100000000 would otherwise
      // name slot 0.
      if (argument > 0xFFFFFFFFu || slots_.erase(static_cast<std::uint32_t>(argument)) == 0) return fail(error, EINVAL);
      return 0;
    }
    case request::kDetachAllBuffers: slots_.clear(); return 0;
    case request::kMailbox: {
      const auto* mailbox = reinterpret_cast<const contract::MailboxArgument*>(argument);
      if (mailbox == nullptr || mailbox->sent == nullptr || mailbox->received == nullptr) return fail(error, EFAULT);
      *mailbox->received = control_unit_.transact(*mailbox->sent);
      return 0;
    }
    // These requests only set flags or count; nothing else here reads the flags.
    case request::kStopMonitoring: monitoring_ = false; return 0;
    case request::kStartMonitoring: monitoring_ = true; return 0;
    case request::kAccumulateErrors: accumulating_errors_ = true; return 0;
    case request::kNotifyReset: ++resets_notified_; return 0;
    case request::kSetSecondaryId: {
      const auto* id = reinterpret_cast<const std::uint32_t*>(argument);
      if (id == nullptr) return fail(error, EFAULT);
      secondary_id_ = *id;
      return 0;
    }
    // Any request not listed is ENOTTY.
    default: return fail(error, ENOTTY);
  }
}

// Drops every slot, the attachment and the id; the monitoring and error-accumulation flags, the
// secondary id and the reset count are kept.
void KernelDriver::release() {
  slots_.clear();
  attached_ = false;
  id_set_ = false;
}

std::span<std::byte> KernelDriver::host_memory(std::uint32_t slot) const noexcept {
  const auto it = slots_.find(slot);
  // An unknown slot gives an empty span; a known one spans the address and size the host
  // registered, without checks.
  if (it == slots_.end()) return {};
  return {reinterpret_cast<std::byte*>(it->second.address), it->second.size};
}

}  // namespace zyr::sim
