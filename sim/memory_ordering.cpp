// Fences against registered host memory: see memory_ordering.hpp.
//
// The digest reads the memory in four interleaved lanes of 64-bit words,
// each a chain of xor-and-multiply steps (each step a bijection of the lane,
// so any one changed word changes the result), so a 40 MiB transport is
// digested in a few milliseconds at every fence and every mark.
#include "sim/memory_ordering.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "sim/device_model.hpp"

namespace zyr::sim {

// Whole 32-byte blocks feed the four lanes, word l of a block into lane l, and the last 0 to 31
// bytes go byte by byte into a tail seeded with the length. For 70 bytes, two blocks fill the
// lanes and six bytes go to the tail.
std::uint64_t memory_digest(std::span<const std::byte> bytes) noexcept {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  std::uint64_t lane[4] = {1, 2, 3, 4};
  const std::byte* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int l = 0; l < 4; ++l) {
      std::uint64_t word;
      std::memcpy(&word, p + i + 8 * l, 8);
      lane[l] = (lane[l] ^ word) * kOdd;
    }
  }
  std::uint64_t tail = n;
  for (; i < n; ++i) tail = (tail ^ std::to_integer<std::uint64_t>(p[i])) * kOdd;
  std::uint64_t h = tail;
  // Each lane is folded in together with its bits shifted down by 29, so a lane's high bits also
  // reach the low bits of the result.
  for (const std::uint64_t l : lane) h = (h ^ (l >> 29) ^ l) * kOdd;
  return h;
}

void MemoryOrdering::on_fence() {
  // This runs first so that device writes into slots released or registered anew are dropped
  // before anything is copied into that memory.
  track_registrations();
  // Every check first, then every write in order: a later write may cover
  // an earlier one's bytes.
  bool overwritten = false;
  for (const auto& wrote : unfenced_) {
    const auto now = model_.host_memory(wrote.slot).subspan(wrote.offset, wrote.bytes.size());
    // If the host bytes still equal what they held when the device wrote, the host has not written
    // there.
    if (std::equal(now.begin(), now.end(), wrote.before.begin())) continue;
    overwritten = true;
    // Only the first overwrite is reported, and none is reported on a halted device. After any
    // overwrite, no device bytes reach host memory.
    if (model_.halted()) break;
    model_.violate(ProtocolRule::FenceAfterCompletion,
                   fmt::format("the host wrote over bytes 0x{:x}..0x{:x} of host page {} that the device wrote when "
                               "it finished, before any fence: after it sees the device mark read 0 the host must "
                               "fence before it uses or reuses what the device wrote",
                               wrote.offset, wrote.offset + wrote.bytes.size(), wrote.slot));
    break;
  }
  if (!overwritten) {
    for (const auto& wrote : unfenced_) {
      std::copy(wrote.bytes.begin(), wrote.bytes.end(), model_.host_memory(wrote.slot).begin() + wrote.offset);
    }
  }
  unfenced_.clear();
  // Digests are retaken after the device's bytes are copied in, so those bytes do not count as
  // unfenced host writes at the next mark.
  for (auto& [slot, published] : published_) {
    published.digest = memory_digest({published.address, published.size});
  }
}

// A slot stays published only while its registration keeps the same address and size. It stays set
// aside only while its memory keeps the address set_aside_registered() recorded. Any other
// registered slot is digested as it stands now.
void MemoryOrdering::track_registrations() {
  const auto& slots = model_.driver().slots();
  // A slot released or registered anew drops the device's writes into it.
  const auto same_region = [&](std::uint32_t slot) {
    const auto memory = model_.host_memory(slot);
    const auto it = published_.find(slot);
    return !memory.empty() && it != published_.end() && it->second.address == memory.data() &&
           it->second.size == memory.size();
  };
  const auto set_aside = [&](std::uint32_t slot) {
    const auto memory = model_.host_memory(slot);
    const auto it = set_aside_.find(slot);
    return !memory.empty() && it != set_aside_.end() && it->second == memory.data();
  };
  std::erase_if(unfenced_, [&](const DeviceBytes& wrote) { return !same_region(wrote.slot); });
  std::erase_if(set_aside_, [&](const auto& entry) { return !set_aside(entry.first); });
  std::erase_if(published_, [&](const auto& entry) { return !slots.contains(entry.first) || set_aside(entry.first); });
  for (const auto& [slot, region] : slots) {
    if (same_region(slot) || set_aside(slot)) continue;
    const auto memory = model_.host_memory(slot);
    published_.insert_or_assign(slot, Published{memory.data(), memory.size(), memory_digest(memory)});
  }
}

void MemoryOrdering::set_aside_registered() {
  for (const auto& [slot, region] : model_.driver().slots()) set_aside_[slot] = model_.host_memory(slot).data();
  track_registrations();
}

void MemoryOrdering::before_mark(std::uint32_t register_offset, std::uint32_t mark) {
  if (model_.halted()) return;
  track_registrations();
  // Slots are checked in ascending order, and only the first changed one is reported.
  for (const auto& [slot, published] : published_) {
    if (memory_digest({published.address, published.size}) == published.digest) continue;
    model_.violate(ProtocolRule::FenceBeforeMark,
                   fmt::format("mark {} written to 0x{:x} while host memory registered in slot {} holds bytes written "
                               "after the host's last fence: the host must fence between writing what the device "
                               "reads and the mark that tells it to",
                               mark, register_offset, slot));
    return;
  }
}

void MemoryOrdering::device_write(std::uint32_t slot, std::uint64_t offset, std::span<const std::byte> bytes) {
  const auto memory = model_.host_memory(slot);
  // Empty or out-of-range writes are ignored. The test subtracts instead of adding offset and
  // length, so a large offset cannot wrap. With 4096 bytes registered, 200 bytes at offset 4000
  // fail, because 200 > 96.
  if (bytes.empty() || offset > memory.size() || bytes.size() > memory.size() - offset) return;
  const auto before = memory.subspan(offset, bytes.size());
  // Host memory is left untouched here; `before` lets on_fence() tell whether the host wrote there
  // first.
  unfenced_.push_back({slot, offset, std::vector<std::byte>(bytes.begin(), bytes.end()),
                       std::vector<std::byte>(before.begin(), before.end())});
}

}  // namespace zyr::sim
