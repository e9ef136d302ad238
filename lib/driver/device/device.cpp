// The device node: opening and releasing it, checked register access, the
// buffer registration and mailbox requests, and the ioctl wrappers.
//
// Opening follows a fixed order (NUL check, open, map, attach, set ID) and
// the first failure ends it. Once the mapping exists the Device object owns
// both resources, so every later failure releases them through its
// destructor, exactly once; a failed mapping closes the descriptor by hand
// after capturing the mapping's errno. Every ioctl counts as successful only
// when it returns exactly 0; anything else, positive results included, is
// reported with the errno of that moment.
#include "driver/device/device.hpp"

#include <fcntl.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "contract/registers.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace zyr::driver {
namespace {

static_assert((O_RDWR | O_CLOEXEC) == 0x80002);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (auto bad = check_utf8(bytes)) {
    text.append(bytes.substr(0, bad->valid_up_to));
    text.append("\xEF\xBF\xBD");
    if (!bad->length) return text;
    bytes.remove_prefix(bad->valid_up_to + *bad->length);
  }
  text.append(bytes);
  return text;
}

}  // namespace

DriverResult<Device> Device::open(Backend& backend, std::string_view path) {
  log::info(log::kDriver, "opening ZYR device", {{"path", path}});
  if (path.find('\0') != std::string_view::npos) return std::unexpected(DriverError::invalid("NUL in path"));
  const std::string c_path(path);

  const int fd = backend.open_node(c_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error("open ZYR device"));

  void* window = backend.map_window(fd, contract::kWindowSize);
  if (window == nullptr) {
    DriverError error = io_error("map configuration BAR");
    backend.close_node(fd);
    return std::unexpected(std::move(error));
  }

  Device device(backend, fd, window);
  if (auto r = device.ioctl_value(contract::request::kAttach, 0, "attach ZYR"); !r) return std::unexpected(r.error());
  if (auto r = device.ioctl_value(contract::request::kSetId, 0, "set ZYR ID"); !r) return std::unexpected(r.error());

  log::info(log::kDriver, "ZYR device attached", {{"path", lossy_utf8(c_path)}});
  return device;
}

Device::Device(Device&& other) noexcept
    : backend_(other.backend_), fd_(std::exchange(other.fd_, -1)), config_(std::exchange(other.config_, nullptr)) {}

Device::~Device() {
  if (config_ != nullptr) backend_->unmap_window(config_, contract::kWindowSize);
  if (fd_ >= 0) backend_->close_node(fd_);
}

DriverResult<void> Device::check_offset(std::uint32_t offset) {
  if (offset % 4 != 0 || offset > contract::kLastRegister) {
    return std::unexpected(DriverError::invalid(fmt::format("configuration offset 0x{:x}", offset)));
  }
  return {};
}

DriverResult<std::uint32_t> Device::read_config(std::uint32_t offset) const {
  if (auto r = check_offset(offset); !r) return std::unexpected(r.error());
  return backend_->load32(config_, offset);
}

DriverResult<void> Device::write_config(std::uint32_t offset, std::uint32_t value) const {
  if (auto r = check_offset(offset); !r) return r;
  backend_->store32(config_, offset, value);
  return {};
}

DriverResult<void> Device::attach_buffer(std::uint32_t index, const void* address, std::size_t size) const {
  if (size > 0xFFFFFFFFu) return std::unexpected(DriverError::invalid("host buffer too large"));
  if (size == 0) return std::unexpected(DriverError::invalid("empty host buffer"));
  contract::AttachBufferData data{index, static_cast<std::uint32_t>(size), reinterpret_cast<std::uintptr_t>(address)};
  return ioctl_pointer(contract::request::kAttachBuffer, &data, "attach host buffer");
}

void Device::detach_buffer(std::uint32_t index) const noexcept {
  // Used on release paths, where nothing can be reported.
  (void)backend_->ioctl(fd_, contract::request::kDetachBuffer, index);
}

DriverResult<void> Device::detach_all_buffers() const {
  return ioctl_value(contract::request::kDetachAllBuffers, 0, "detach all host buffers");
}

DriverResult<contract::MailboxMessage> Device::mailbox(const contract::MailboxMessage& request) const {
  contract::MailboxMessage response;
  contract::MailboxArgument argument{&request, &response};
  if (auto r = ioctl_pointer(contract::request::kMailbox, &argument, "CMU mailbox transaction"); !r) {
    return std::unexpected(r.error());
  }
  return response;
}

DriverResult<void> Device::ioctl_value(std::uint64_t request, std::uint64_t value, std::string_view operation) const {
  if (backend_->ioctl(fd_, request, value) != 0) return std::unexpected(io_error(operation));
  return {};
}

DriverResult<void> Device::ioctl_pointer(std::uint64_t request, void* value, std::string_view operation) const {
  return ioctl_value(request, reinterpret_cast<std::uintptr_t>(value), operation);
}

std::chrono::nanoseconds Device::deadline_after(std::chrono::nanoseconds timeout) const noexcept {
  const auto now = backend_->monotonic_now();
  if (timeout <= std::chrono::nanoseconds::zero()) return now;
  if (timeout > std::chrono::nanoseconds::max() - now) return std::chrono::nanoseconds::max();
  return now + timeout;
}

}  // namespace zyr::driver
