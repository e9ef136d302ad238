// A device backend that forwards every call to another backend and adds up
// the time spent inside it. The load and host-run benchmarks wrap the
// simulated device in it to separate the device model's own time from what
// the host side costs.
#pragma once

#include <chrono>

#include "bench_common.hpp"
#include "driver/device/backend.hpp"

namespace zyr::bench {

class TimedBackend final : public driver::Backend {
 public:
  explicit TimedBackend(driver::Backend& inner) : inner_(inner) {}

  // Time spent inside the wrapped backend since construction or reset().
  double seconds() const { return std::chrono::duration<double>(inside_).count(); }
  void reset() { inside_ = {}; }

  int open_node(const char* p, int f) override { return Inside(*this), inner_.open_node(p, f); }
  void* map_window(int fd, std::size_t n) override { return Inside(*this), inner_.map_window(fd, n); }
  void unmap_window(void* w, std::size_t n) noexcept override { Inside(*this), inner_.unmap_window(w, n); }
  void close_node(int fd) noexcept override { Inside(*this), inner_.close_node(fd); }
  int ioctl(int fd, std::uint64_t r, std::uint64_t a) override { return Inside(*this), inner_.ioctl(fd, r, a); }
  std::uint32_t load32(void* w, std::uint32_t o) noexcept override { return Inside(*this), inner_.load32(w, o); }
  void store32(void* w, std::uint32_t o, std::uint32_t v) noexcept override { Inside(*this), inner_.store32(w, o, v); }
  void fence() noexcept override { Inside(*this), inner_.fence(); }
  std::chrono::nanoseconds monotonic_now() noexcept override { return Inside(*this), inner_.monotonic_now(); }
  void poll_sleep(std::chrono::nanoseconds d) noexcept override { Inside(*this), inner_.poll_sleep(d); }

 private:
  // Adds the time until the end of the full expression it appears in: the
  // comma operator above keeps it alive across the forwarded call.
  struct Inside {
    explicit Inside(TimedBackend& owner) : owner(owner), start(Clock::now()) {}
    ~Inside() { owner.inside_ += Clock::now() - start; }
    TimedBackend& owner;
    Clock::time_point start;
  };

  driver::Backend& inner_;
  Clock::duration inside_{};
};

}  // namespace zyr::bench
