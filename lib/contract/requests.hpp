// The ioctl requests of the ZYR kernel driver and the records they carry.
//
// Every request uses the ioctl type byte 0xED. The numbers are fixed as the
// driver defines them, direction and size fields included, even where the
// size field does not describe what is passed (the attach and mailbox
// requests pass an address but are encoded with size 8). The static
// assertions below pin both the numbers and the record layouts.
#pragma once

#include <linux/ioctl.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zyr::contract {

namespace request {
inline constexpr std::uint64_t kAttach = 0xC008ED0A;            // "attach ZYR"
inline constexpr std::uint64_t kSetId = 0xC008ED0E;             // "set ZYR ID"
inline constexpr std::uint64_t kAttachBuffer = 0xC008ED0B;      // "attach host buffer"
inline constexpr std::uint64_t kDetachBuffer = 0xC008ED0C;      // (result ignored)
inline constexpr std::uint64_t kDetachAllBuffers = 0x0000ED12;  // "detach all host buffers"
inline constexpr std::uint64_t kMailbox = 0xC008ED1F;           // "CMU mailbox transaction"
inline constexpr std::uint64_t kStopMonitoring = 0x0000ED22;    // "stop monitoring"
inline constexpr std::uint64_t kStartMonitoring = 0x0000ED23;   // "start monitoring"
inline constexpr std::uint64_t kAccumulateErrors = 0x0000ED24;  // "accumulate errors"
inline constexpr std::uint64_t kNotifyReset = 0x4004ED2D;       // "notify reset"
inline constexpr std::uint64_t kSetSecondaryId = 0x4008ED2F;    // "set secondary ZYR ID"

static_assert(kAttach == _IOWR(0xED, 0x0A, std::uint64_t));
static_assert(kSetId == _IOWR(0xED, 0x0E, std::uint64_t));
static_assert(kAttachBuffer == _IOWR(0xED, 0x0B, std::uint64_t));
static_assert(kDetachBuffer == _IOWR(0xED, 0x0C, std::uint64_t));
static_assert(kDetachAllBuffers == _IO(0xED, 0x12));
static_assert(kMailbox == _IOWR(0xED, 0x1F, std::uint64_t));
static_assert(kStopMonitoring == _IO(0xED, 0x22));
static_assert(kStartMonitoring == _IO(0xED, 0x23));
static_assert(kAccumulateErrors == _IO(0xED, 0x24));
static_assert(kNotifyReset == _IOW(0xED, 0x2D, std::uint32_t));
static_assert(kSetSecondaryId == _IOW(0xED, 0x2F, std::uint64_t));
}  // namespace request

// The mailbox command that resets the control unit; the answer to it
// repeats the command's upper half in word 0.
inline constexpr std::uint32_t kMailboxResetRequest = 0x4078020E;

// One control-unit mailbox message: five words, all 0 by default.
struct MailboxMessage {
  std::array<std::uint32_t, 5> words{};
  friend bool operator==(const MailboxMessage&, const MailboxMessage&) = default;
};

// The record whose address goes with the mailbox request: the driver reads
// `sent` and writes the whole response through `received` before returning.
struct MailboxArgument {
  const MailboxMessage* sent;
  MailboxMessage* received;
};

// The record whose address goes with the buffer-attach request.
struct AttachBufferData {
  std::uint32_t index;    // slot number; the same number detaches the buffer
  std::uint32_t size;     // length in bytes, 1 … 0xFFFFFFFF
  std::uint64_t address;  // host virtual address of the first byte
};

static_assert(sizeof(MailboxMessage) == 20);
static_assert(sizeof(MailboxArgument) == 16 && offsetof(MailboxArgument, received) == 8);
static_assert(sizeof(AttachBufferData) == 16);
static_assert(offsetof(AttachBufferData, index) == 0 && offsetof(AttachBufferData, size) == 4 &&
              offsetof(AttachBufferData, address) == 8);

}  // namespace zyr::contract
