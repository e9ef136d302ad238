// The SIGBUS guard for file mappings: see mapping_faults.hpp.
//
// The registry is a fixed table of slots written under a mutex and read by
// the handler through atomics only (the handler may run at any point of the
// registering thread). The handler calls nothing but mmap and sigaction,
// both plain system calls.
#include "support/mapping_faults.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zyr::mapping_faults {
namespace {

constexpr int kSlots = 64;

struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

Slot slots[kSlots];
std::mutex registry;
int registered = 0;
struct sigaction previous {};
std::atomic<std::uintptr_t> page_size{4096};

void pass_on(int signal, siginfo_t* info, void* context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: returning retries the access, which faults again
  // and now ends the process as it would have without this handler.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) continue;
    const std::uintptr_t page = page_size.load(std::memory_order_relaxed);
    void* at = reinterpret_cast<void*>(address & ~(page - 1));
    if (::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      slot.faulted.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  pass_on(signal, info, context);
}

}  // namespace

int add(const void* begin, std::size_t size) noexcept {
  if (begin == nullptr || size == 0) return -1;
  std::lock_guard lock(registry);
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].begin.load(std::memory_order_relaxed) != 0) continue;
    if (registered == 0) {
      page_size.store(static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
      struct sigaction action {};
      action.sa_sigaction = on_bus_error;
      action.sa_flags = SA_SIGINFO;
      ::sigemptyset(&action.sa_mask);
      if (::sigaction(SIGBUS, &action, &previous) != 0) return -1;
    }
    ++registered;
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    slots[i].faulted.store(false, std::memory_order_relaxed);
    slots[i].end.store(first + size, std::memory_order_release);
    slots[i].begin.store(first, std::memory_order_release);
    return i;
  }
  return -1;
}

void remove(int slot) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard lock(registry);
  slots[slot].begin.store(0, std::memory_order_release);
  slots[slot].end.store(0, std::memory_order_release);
  if (--registered == 0) ::sigaction(SIGBUS, &previous, nullptr);
}

bool faulted(int slot) noexcept {
  return slot >= 0 && slot < kSlots && slots[slot].faulted.load(std::memory_order_acquire);
}

}  // namespace zyr::mapping_faults
