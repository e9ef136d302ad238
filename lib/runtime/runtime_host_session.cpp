// Runtime::host_session: the host exchange session of the loaded
// application, on the runtime's device, with the session's own copy of the
// package's host exchange description. The session borrows the device, so
// the runtime must outlive it.
#include "runtime/runtime.hpp"

namespace zyr::runtime {

RuntimeResult<driver::HostSession> Runtime::host_session(const package::Application& application) const {
  auto session = driver::HostSession::create(device_, application.host_exchange);
  if (!session) return std::unexpected(RuntimeError(session.error()));
  return std::move(*session);
}

}  // namespace zyr::runtime
