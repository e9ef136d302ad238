// A backend that forwards every call to a simulated device but swallows one
// of the host's fences (the Nth, counted from 1): the driver runs its real
// flow with one ordering point missing, as a host built without it would.
#pragma once

#include "driver/device/backend.hpp"
#include "sim/sim_device.hpp"

namespace zyr::test {

class FenceDroppingBackend final : public driver::Backend {
 public:
  // `dropped` 0 swallows none.
  FenceDroppingBackend(sim::SimDevice& sim, unsigned dropped) : sim_(sim), dropped_(dropped) {}

  // The fences the host asked for so far, the swallowed one included.
  unsigned fences() const noexcept { return fences_; }

  int open_node(const char* p, int f) override { return sim_.open_node(p, f); }
  void* map_window(int fd, std::size_t n) override { return sim_.map_window(fd, n); }
  void unmap_window(void* w, std::size_t n) noexcept override { sim_.unmap_window(w, n); }
  void close_node(int fd) noexcept override { sim_.close_node(fd); }
  int ioctl(int fd, std::uint64_t r, std::uint64_t a) override { return sim_.ioctl(fd, r, a); }
  std::uint32_t load32(void* w, std::uint32_t o) noexcept override { return sim_.load32(w, o); }
  void store32(void* w, std::uint32_t o, std::uint32_t v) noexcept override { sim_.store32(w, o, v); }
  void fence() noexcept override {
    if (++fences_ != dropped_) sim_.fence();
  }
  std::chrono::nanoseconds monotonic_now() noexcept override { return sim_.monotonic_now(); }
  void poll_sleep(std::chrono::nanoseconds d) noexcept override { sim_.poll_sleep(d); }

 private:
  sim::SimDevice& sim_;
  unsigned dropped_;
  unsigned fences_ = 0;
};

}  // namespace zyr::test
