// Register cells with optional hooks: see register_file.hpp.
#include "sim/register_file.hpp"

#include <utility>

namespace zyr::sim {

std::uint32_t RegisterFile::host_read(std::uint32_t offset) {
  const std::uint32_t stored = cells_[offset / 4];
  if (!hooked_[offset / 4]) return stored;
  const auto& hooks = hooks_.at(offset);
  return hooks.read ? hooks.read(stored) : stored;
}

void RegisterFile::host_write(std::uint32_t offset, std::uint32_t value) {
  cells_[offset / 4] = value;
  if (!hooked_[offset / 4]) return;
  // Copied: a hook may add hooks to this same register.
  const auto writes = hooks_.at(offset).writes;
  for (const auto& hook : writes) hook(value);
}

void RegisterFile::set_read_hook(std::uint32_t offset, ReadHook hook) {
  hooked_[offset / 4] = true;
  hooks_[offset].read = std::move(hook);
}

void RegisterFile::add_write_hook(std::uint32_t offset, WriteHook hook) {
  hooked_[offset / 4] = true;
  hooks_[offset].writes.push_back(std::move(hook));
}

}  // namespace zyr::sim
