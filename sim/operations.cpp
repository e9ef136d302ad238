// The table of operation names, in the order sim_operation_names() lists them.
#include "sim/operations.hpp"

#include <array>

#include "contract/requests.hpp"
#include "sim/sim_options.hpp"

namespace zyr::sim {
namespace {

namespace request = contract::request;

// Pairs a fail= option name with the driver request code it stands for.
struct Named {
  std::string_view name;
  std::uint64_t request;
};

// Each name and each request appears once, so the linear lookups below find a single match in
// either direction.
constexpr std::array<Named, 11> kRequests{{
    {"attach", request::kAttach},
    {"set-id", request::kSetId},
    {"attach-buffer", request::kAttachBuffer},
    {"detach-buffer", request::kDetachBuffer},
    {"detach-all", request::kDetachAllBuffers},
    {"mailbox", request::kMailbox},
    {"stop-monitoring", request::kStopMonitoring},
    {"start-monitoring", request::kStartMonitoring},
    {"accumulate-errors", request::kAccumulateErrors},
    {"notify-reset", request::kNotifyReset},
    {"set-secondary-id", request::kSetSecondaryId},
}};

}  // namespace

std::string_view request_name(std::uint64_t request) noexcept {
  for (const auto& r : kRequests) {
    if (r.request == request) return r.name;
  }
  return "unknown";
}

std::optional<std::uint64_t> request_of(std::string_view name) noexcept {
  for (const auto& r : kRequests) {
    if (r.name == name) return r.request;
  }
  return std::nullopt;
}

const std::vector<std::string_view>& sim_operation_names() {
  // The list is built once on the first call and kept for the program's life. It holds open and
  // map first, then the requests in table order: 13 names in all.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all{kOpenOperation, kMapOperation};
    for (const auto& r : kRequests) all.push_back(r.name);
    return all;
  }();
  return names;
}

}  // namespace zyr::sim
