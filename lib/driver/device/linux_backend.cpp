// The Linux backend: the system calls behind Backend, one for one.
//
// Register accesses are single volatile 32-bit loads and stores on the
// shared mapping, so the compiler neither merges, repeats, reorders nor
// elides them and each reaches the device in program order. The fence is a
// sequentially consistent one, which orders streaming stores as well. The poll sleep
// resumes after an interruption for the time that is left.
#include "driver/device/linux_backend.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zyr::driver {
namespace {

class LinuxBackend final : public Backend {
 public:
  int open_node(const char* path, int flags) override { return ::open(path, flags); }

  void* map_window(int fd, std::size_t length) override {
    void* window = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return window == MAP_FAILED ? nullptr : window;
  }

  void unmap_window(void* window, std::size_t length) noexcept override { ::munmap(window, length); }
  void close_node(int fd) noexcept override { ::close(fd); }

  int ioctl(int fd, std::uint64_t request, std::uint64_t argument) override {
    return ::ioctl(fd, static_cast<unsigned long>(request), static_cast<unsigned long>(argument));
  }

  std::uint32_t load32(void* window, std::uint32_t offset) noexcept override {
    return *reinterpret_cast<const volatile std::uint32_t*>(static_cast<const std::byte*>(window) + offset);
  }
  void store32(void* window, std::uint32_t offset, std::uint32_t value) noexcept override {
    *reinterpret_cast<volatile std::uint32_t*>(static_cast<std::byte*>(window) + offset) = value;
  }

  void fence() noexcept override { std::atomic_thread_fence(std::memory_order_seq_cst); }

  std::chrono::nanoseconds monotonic_now() noexcept override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }

  void poll_sleep(std::chrono::nanoseconds duration) noexcept override {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec request{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
    timespec remaining{};
    const int saved = errno;
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
    errno = saved;
  }
};

}  // namespace

Backend& linux_backend() noexcept {
  static LinuxBackend backend;
  return backend;
}

}  // namespace zyr::driver
