// The 512 KiB configuration register file behind the simulated window.
//
// Every register is a plain 32-bit cell unless a device component claims it:
// a read hook computes what the host reads (a status bit that depends on
// time), write hooks react to what the host writes (a mark to acknowledge,
// a command to run). A host write stores the value first and then runs the
// register's write hooks in the order they were added; hooks may change the
// stored value with poke(). peek() and poke() are the device's own accesses
// and run no hooks, so components can use them freely from inside a hook.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "contract/registers.hpp"

namespace zyr::sim {

class RegisterFile {
 public:
  using ReadHook = std::function<std::uint32_t(std::uint32_t stored)>;
  using WriteHook = std::function<void(std::uint32_t value)>;

  static constexpr std::uint32_t kSize = contract::kWindowSize;

  RegisterFile() : cells_(kSize / 4, 0), hooked_(kSize / 4, false) {}

  // Offsets are byte offsets of whole, aligned words inside the window; the
  // host side (SimDevice) refuses anything else before it gets here.
  std::uint32_t peek(std::uint32_t offset) const noexcept { return cells_[offset / 4]; }
  void poke(std::uint32_t offset, std::uint32_t value) noexcept { cells_[offset / 4] = value; }

  std::uint32_t host_read(std::uint32_t offset);
  void host_write(std::uint32_t offset, std::uint32_t value);

  // One read hook per register (a later one replaces it); any number of write hooks.
  void set_read_hook(std::uint32_t offset, ReadHook hook);
  void add_write_hook(std::uint32_t offset, WriteHook hook);

  // The cells, for the window address the simulated mapping hands out.
  std::uint32_t* data() noexcept { return cells_.data(); }

 private:
  struct Hooks {
    ReadHook read;
    std::vector<WriteHook> writes;
  };

  std::vector<std::uint32_t> cells_;
  std::vector<bool> hooked_;  // fast path: most registers have no hook
  std::unordered_map<std::uint32_t, Hooks> hooks_;
};

}  // namespace zyr::sim
