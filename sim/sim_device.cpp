// The simulated node: see sim_device.hpp.
//
// errno is set exactly as the system calls would set it, so the driver
// library's error reports read the same on both backends.
#include "sim/sim_device.hpp"

#include <atomic>
#include <cerrno>
#include <utility>

#include <fmt/format.h>
#include "contract/registers.hpp"
#include "contract/requests.hpp"
#include "sim/operations.hpp"
#include "sim/tile_dump.hpp"
#include "support/log.hpp"

namespace zyr::sim {

// The node starts closed and unmapped (open_fd_ is -1, mapped_ is false); only the model is built
// from the options.
SimDevice::SimDevice(SimOptions options) : model_(std::move(options)) {}

// A text that does not select the simulated device, or that holds a bad item, is refused here with
// parse_sim_options's message unchanged.
std::expected<std::unique_ptr<SimDevice>, std::string> SimDevice::from_text(std::string_view device_text) {
  auto options = parse_sim_options(device_text);
  if (!options) return std::unexpected(options.error());
  return std::make_unique<SimDevice>(std::move(*options));
}

// The call is counted once per operation, however many fail= items name it, and only when at least
// one does. The first matching fault in option order wins. Example: with "fail=X#2,fail=X", the
// first call counts 1, skips the #2 fault and takes the second; the second call counts 2 and takes
// the first.
const RequestFault* SimDevice::injected_failure(std::string_view operation) {
  const RequestFault* hit = nullptr;
  bool counted = false;
  for (const auto& fault : model_.options().failures) {
    if (fault.operation != operation) continue;
    if (!counted) {
      auto it = occurrences_.find(operation);
      if (it == occurrences_.end()) it = occurrences_.emplace(std::string(operation), 0).first;
      ++it->second;
      counted = true;
    }
    // The entry was found or emplaced just above, so this find never returns end().
    if (hit == nullptr && (fault.occurrence == 0 || fault.occurrence == occurrences_.find(operation)->second)) {
      hit = &fault;
    }
  }
  return hit;
}

int SimDevice::open_node(const char* /*path*/, int /*flags*/) {
  Event event{EventKind::Open};
  event.time = model_.clock().now();
  // The injected fault is checked first, so a failed open neither records SecondOpen nor touches
  // open_fd_.
  if (const auto* fault = injected_failure(kOpenOperation)) {
    event.result = -1;
    event.error = fault->error;
  } else if (open_fd_ >= 0) {
    violation(Violation::SecondOpen, 0);
    event.result = -1;
    event.error = EBUSY;
  } else {
    open_fd_ = kFd;
    event.result = kFd;
  }
  model_.events().record(event);
  // The event is recorded before errno is set, and errno is left alone on success.
  if (event.result < 0) errno = event.error;
  return event.result;
}

// The window handed out is the register file's own storage. unmap_window and every load and store
// compare the pointer against it. The checks run in this order: fault, descriptor, then length or
// an existing mapping.
void* SimDevice::map_window(int fd, std::size_t length) {
  Event event{EventKind::Map};
  event.time = model_.clock().now();
  if (const auto* fault = injected_failure(kMapOperation)) {
    event.result = -1;
    event.error = fault->error;
  } else if (fd != open_fd_ || fd < 0) {
    event.result = -1;
    event.error = EBADF;
  } else if (length != contract::kWindowSize || mapped_) {
    event.result = -1;
    event.error = EINVAL;
  } else {
    mapped_ = true;
  }
  model_.events().record(event);
  if (event.result < 0) {
    errno = event.error;
    return nullptr;
  }
  return model_.registers().data();
}

void SimDevice::unmap_window(void* window, std::size_t length) noexcept {
  // A mismatched unmap records the length as detail and leaves the mapping in place.
  if (!mapped_ || window != model_.registers().data() || length != contract::kWindowSize) {
    violation(Violation::BadUnmap, length);
    return;
  }
  mapped_ = false;
  model_.events().record({EventKind::Unmap, 0, 0, 0, 0, model_.clock().now()});
}

void SimDevice::close_node(int fd) noexcept {
  if (fd < 0 || fd != open_fd_) {
    violation(Violation::BadClose, static_cast<std::uint64_t>(fd));
    return;
  }
  open_fd_ = -1;
  // The driver is released before the Close event is recorded, and the run is reported only after
  // it.
  model_.driver().release();
  model_.events().record({EventKind::Close, 0, 0, 0, 0, model_.clock().now()});
  report_run();
}

void SimDevice::report_run() noexcept {
  // What the device noticed is worth a line in the log: otherwise a halted
  // device shows itself to the user only as a time-out.
  for (const auto& v : model_.violations()) {
    log::warn(log::kDriver, "simulated device protocol violation", {{"rule", rule_name(v.rule)}, {"detail", v.detail}});
  }
  // Without dump= nothing is written. A failed dump is kept for dump_failure() and logged, but
  // closing still goes ahead.
  if (!model_.options().dump_directory) return;
  auto dumped = dump_tile_memories(model_.tile_memory(), *model_.options().dump_directory);
  if (!dumped) {
    dump_failure_ = dumped.error();
    log::warn(log::kDriver, "simulated device could not dump tile memories", {{"error", dumped.error()}});
  } else {
    log::info(log::kDriver, "simulated device dumped tile memories",
              {{"directory", *model_.options().dump_directory}, {"tiles", *dumped}});
  }
}

int SimDevice::ioctl(int fd, std::uint64_t request, std::uint64_t argument) {
  Event event{EventKind::Ioctl, request, argument};
  event.time = model_.clock().now();
  // The descriptor is checked before the fault, so fail= occurrences count only ioctls on the open
  // node.
  if (fd < 0 || fd != open_fd_) {
    event.result = -1;
    event.error = EBADF;
  } else if (const auto* fault = injected_failure(request_name(request))) {
    event.result = fault->result;
    event.error = fault->error;
  } else {
    // check_request only records violations: a request with a wrong argument still reaches the
    // driver.
    check_request(request, argument);
    event.result = model_.driver().handle(request, argument, event.error);
    // Bring-up is told of the request only when the driver accepted it; memory ordering re-reads
    // registrations after every dispatched request.
    if (event.result == 0) model_.bring_up().on_request(request);
    model_.memory_ordering().track_registrations();
  }
  model_.events().record(event);
  // A fault's positive result also sets errno, to its error of 0.
  if (event.result != 0) errno = event.error;
  return event.result;
}

bool SimDevice::window_access_ok(void* window, std::uint32_t offset) noexcept {
  if (!mapped_ || window != model_.registers().data()) {
    violation(Violation::AccessUnmapped, offset);
    return false;
  }
  // Registers are 32-bit words: an offset such as 0x6, or one past kLastRegister, is refused.
  if (offset % 4 != 0 || offset > contract::kLastRegister) {
    violation(Violation::BadOffset, offset);
    return false;
  }
  return true;
}

std::uint32_t SimDevice::load32(void* window, std::uint32_t offset) noexcept {
  // A refused load returns all ones and records a violation instead of a Read event.
  if (!window_access_ok(window, offset)) return 0xFFFFFFFF;
  const std::uint32_t value = model_.registers().host_read(offset);
  model_.events().record({EventKind::Read, offset, value, 0, 0, model_.clock().now()});
  return value;
}

void SimDevice::store32(void* window, std::uint32_t offset, std::uint32_t value) noexcept {
  if (!window_access_ok(window, offset)) return;
  model_.events().record({EventKind::Write, offset, value, 0, 0, model_.clock().now()});
  // The configuration window and bring-up see the write before the register file takes the value.
  model_.configuration_window().on_host_write(model_, offset, value);
  model_.bring_up().on_host_write(offset, value);
  model_.registers().host_write(offset, value);
}

std::chrono::nanoseconds SimDevice::monotonic_now() noexcept {
  const auto now = model_.clock().now();
  model_.events().record({EventKind::Clock, 0, static_cast<std::uint64_t>(now.count()), 0, 0, now});
  return now;
}

// No real time passes: the sleep is recorded at the current virtual time, then the clock jumps by
// the duration.
void SimDevice::poll_sleep(std::chrono::nanoseconds duration) noexcept {
  model_.events().record(
      {EventKind::Sleep, 0, static_cast<std::uint64_t>(duration.count()), 0, 0, model_.clock().now()});
  model_.clock().advance(duration);
}

void SimDevice::fence() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  model_.events().record({EventKind::Fence, 0, 0, 0, 0, model_.clock().now()});
  model_.memory_ordering().on_fence();
}

void SimDevice::check_request(std::uint64_t request, std::uint64_t argument) {
  namespace rq = contract::request;
  // Once the model has halted, no further violations are recorded.
  if (model_.halted()) return;
  const auto name = request_name(request);
  if (request == rq::kMailbox) {
    // For the mailbox request the argument is the address of a MailboxArgument. A null argument or
    // a null sent message is not checked.
    const auto* mailbox = reinterpret_cast<const contract::MailboxArgument*>(argument);
    if (mailbox == nullptr || mailbox->sent == nullptr) return;
    const auto& words = mailbox->sent->words;
    if (words[0] != contract::kMailboxResetRequest || words[1] != 0 || words[2] != 0 || words[3] != 0 ||
        words[4] != 0) {
      model_.violate(ProtocolRule::MailboxCommand,
                     fmt::format("mailbox message 0x{:x} 0x{:x} 0x{:x} 0x{:x} 0x{:x}: the only command is the reset "
                                 "0x{:x} with four zero words",
                                 words[0], words[1], words[2], words[3], words[4], contract::kMailboxResetRequest));
    }
    return;
  }
  if (request == rq::kSetSecondaryId) {
    // Here the argument points at the ID; a null pointer is not checked.
    const auto* id = reinterpret_cast<const std::uint32_t*>(argument);
    if (id != nullptr && *id != 0) {
      model_.violate(ProtocolRule::RequestArgument,
                     fmt::format("set-secondary-id with ID {}: the secondary ID is 0", *id));
    }
    return;
  }
  // The requests that take a plain integer take 0.
  const bool takes_zero = request == rq::kAttach || request == rq::kSetId || request == rq::kDetachAllBuffers ||
                          request == rq::kStopMonitoring || request == rq::kStartMonitoring ||
                          request == rq::kAccumulateErrors || request == rq::kNotifyReset;
  if (takes_zero && argument != 0) {
    model_.violate(ProtocolRule::RequestArgument,
                   fmt::format("{} with argument 0x{:x}: the request takes the integer 0", name, argument));
  }
}

void SimDevice::violation(Violation what, std::uint64_t detail) noexcept {
  // The Violation code goes in the field an ioctl uses for the request, and the detail in the
  // argument field.
  model_.events().record({EventKind::Violation, static_cast<std::uint64_t>(what), detail, 0, 0, model_.clock().now()});
}

}  // namespace zyr::sim
