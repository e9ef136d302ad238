// Host session set-up, start-up handshake, command word and release: see
// host_session.hpp.
//
// The page arena is computed once, by lay_out_host_pages(), with the page
// size the operating system reports, so that every page the device is
// given starts on a host memory page of its own. Registration follows the
// package's attach order and is all or nothing for the pages it gets to: a
// failed registration detaches the ones before it again, so a session is
// either attached as the package asks or not at all (a page missing from
// the layout ends attach() with the earlier ones left for the release).
#include "driver/host/host_session.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <utility>

#include "contract/registers.hpp"
#include "contract/timeouts.hpp"
#include "support/checked.hpp"
#include "support/log.hpp"

namespace zyr::driver {

DriverResult<HostPageLayout> lay_out_host_pages(std::span<const package::HostPage> pages, long host_page_size) {
  const auto page_size = checked_cast<std::size_t>(host_page_size);
  if (!page_size || !std::has_single_bit(*page_size)) {
    return std::unexpected(DriverError::invalid("invalid host page size"));
  }
  HostPageLayout layout;
  std::size_t end = 0;
  for (const auto& page : pages) {
    const auto start = checked_align_up(end, *page_size);
    const auto size = checked_cast<std::size_t>(page.size);
    const auto next = start && size ? checked_add(*start, *size) : std::nullopt;
    if (!next) return std::unexpected(DriverError::invalid("host page arena is too large"));
    layout.pages.insert_or_assign(page.index, HostPageRange{*start, *size});
    end = *next;
  }
  layout.length = std::max<std::size_t>(end, 1);
  return layout;
}

DriverResult<HostSession> HostSession::create(const Device& device, package::HostExchange protocol) {
  auto layout = lay_out_host_pages(protocol.pages, ::sysconf(_SC_PAGESIZE));
  if (!layout) return std::unexpected(layout.error());
  auto storage = HostBuffer::create(layout->length);
  if (!storage) return std::unexpected(storage.error());
  return HostSession(device, std::move(protocol), std::move(*storage), std::move(layout->pages));
}

HostSession::HostSession(const Device& device, package::HostExchange protocol, HostBuffer storage,
                         HostPageMap pages) noexcept
    : device_(&device), protocol_(std::move(protocol)), storage_(std::move(storage)), pages_(std::move(pages)) {}

HostSession::HostSession(HostSession&& other) noexcept
    : device_(other.device_),
      protocol_(std::move(other.protocol_)),
      storage_(std::move(other.storage_)),
      pages_(std::move(other.pages_)),
      attached_pages_(std::exchange(other.attached_pages_, {})),
      streamed_output_(std::exchange(other.streamed_output_, std::nullopt)) {}

HostSession::~HostSession() { detach_registered(); }

void HostSession::detach_registered() noexcept {
  for (auto it = attached_pages_.rbegin(); it != attached_pages_.rend(); ++it) device_->detach_buffer(*it);
  attached_pages_.clear();
}

DriverResult<void> HostSession::start() {
  log::info(log::kDriver, "starting host exchange session", {{"startup_mark", protocol_.startup_mark}});
  if (auto r = device_->write_config(contract::kHostInterfaceRegister, contract::kHostInterfaceValue); !r) return r;
  if (auto r = device_->set_mark(1); !r) return r;
  if (auto r = device_->wait_mark(contract::kDeviceMarkRegister, 0, contract::kMarkTimeout); !r) return r;
  if (auto r = attach(); !r) return r;
  if (auto r = acknowledge_device(); !r) return r;
  if (auto r = device_->wait_mark(contract::kDeviceMarkRegister, 0, contract::kMarkTimeout); !r) return r;
  log::info(log::kDriver, "host exchange session started");
  return {};
}

DriverResult<void> HostSession::attach() {
  log::info(log::kDriver, "attaching host exchange pages", {{"pages", protocol_.attach_order.size()}});
  if (auto r = device_->detach_all_buffers(); !r) return r;
  // The driver holds nothing now; a list of earlier registrations (a second
  // attach) would only make the release detach slots twice.
  attached_pages_.clear();
  for (const std::uint32_t number : protocol_.attach_order) {
    const auto page = pages_.find(number);
    if (page == pages_.end()) return std::unexpected(DriverError::invalid(fmt::format("missing host page {}", number)));
    if (auto r = device_->write_config(contract::kHostInterfaceRegister, contract::kHostInterfaceValue); !r) return r;
    auto r = device_->attach_buffer(number, storage_.data() + page->second.offset, page->second.size);
    if (!r) {
      detach_registered();
      return r;
    }
    attached_pages_.push_back(number);
  }
  return {};
}

DriverResult<void> HostSession::acknowledge_device() {
  return device_->write_sync_mark(contract::kDeviceMarkRegister, 1);
}

DriverResult<void> HostSession::write_command(const package::HostCall& call) {
  const auto page = pages_.find(protocol_.command_page);
  if (page == pages_.end()) return std::unexpected(DriverError::invalid("missing command page"));
  // Validation keeps the word inside its page for packages with calls; a
  // host exchange made in code is held to the same.
  const auto end = checked_add<std::uint64_t>(protocol_.command_offset, 4);
  if (!end || *end > page->second.size) return std::unexpected(DriverError::invalid("command word outside its page"));
  const std::uint8_t word[4] = {static_cast<std::uint8_t>(call.command), static_cast<std::uint8_t>(call.command >> 8),
                                static_cast<std::uint8_t>(call.command >> 16),
                                static_cast<std::uint8_t>(call.command >> 24)};
  std::memcpy(storage_.data() + page->second.offset + protocol_.command_offset, word, sizeof word);
  // The command word, and every page byte written before it, must be
  // visible to the device before the register write that tells it to look.
  device_->fence();
  return {};
}

const package::HostCall* HostSession::find_call(std::string_view name) const noexcept {
  for (const auto& call : protocol_.calls) {
    if (call.name == name) return &call;
  }
  return nullptr;
}

}  // namespace zyr::driver
