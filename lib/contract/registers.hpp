// The configuration register map: the offsets, in the register window of
// the device node, of every register host and device talk through, and the
// values and bits those registers carry.
//
// HSP (host synchronisation protocol): host and device agree on progress
// through 16-bit marks in two registers. The host sets the host mark
// (kHostMarkRegister) and the device acknowledges it with 0: loading steps
// through its batches this way, and a host session announces itself. The
// device mark (kDeviceMarkRegister) carries the host exchange: the host
// writes 1 for every phase of a call and the application clears it.
#pragma once

#include <cstdint>

namespace zyr::contract {

// The window: kWindowSize bytes (512 KiB) mapped from offset 0 of the node.
inline constexpr std::uint32_t kWindowSize = 0x80000;
// The last whole 32-bit word of the window.
inline constexpr std::uint32_t kLastRegister = kWindowSize - 4;

// The HSP synchronisation control registers, and the largest mark.
inline constexpr std::uint32_t kHostMarkRegister = 0x302C;
inline constexpr std::uint32_t kDeviceMarkRegister = 0x3030;
inline constexpr std::uint32_t kMaxMark = 0xFFFF;

// The hardware autoloader: control and status, command argument, data
// port. Bit 8 of the control register starts a command when written and
// reads as 1 while the autoloader is busy; bit 20 makes the command keep
// the uploaded image rather than copy it into the tiles.
inline constexpr std::uint32_t kAutoloaderStatus = 0x2068;
inline constexpr std::uint32_t kAutoloaderArgument = 0x206C;
inline constexpr std::uint32_t kAutoloaderData = 0x2070;
inline constexpr std::uint32_t kAutoloaderBusy = 0x100;
inline constexpr std::uint32_t kAutoloaderKeepImage = 0x100000;

// The host-interface register and the value the host writes to it before
// loading tiles and before registering host pages.
inline constexpr std::uint32_t kHostInterfaceRegister = 0x3044;
inline constexpr std::uint32_t kHostInterfaceValue = 0x800;

// The exchange buffers: the CCSR and the control registers of the sixteen
// exchange-buffer instances. Instances 0–7 (the primary ones) work with
// request id 0, instances 8–15 with request id 1; while tiles are loaded
// the host holds every instance with request id 63 and clears the CCSR's
// load bits.
namespace xb {

inline constexpr std::uint32_t kCcsr = 0x2000;
inline constexpr std::uint32_t kInstances = 16;
inline constexpr std::uint32_t kPrimaryInstances = 8;
// CCSR bits 1 and 10, cleared while the exchange buffers are held.
inline constexpr std::uint32_t kCcsrLoadBits = 0x402;
inline constexpr std::uint32_t kHoldRequestId = 63;

// The control register of instance 0–15: 0x5404 + i × 0x400 below 8,
// 0x19804 + i × 0x400 from 8 on.
constexpr std::uint32_t address(std::uint32_t instance) noexcept {
  return (instance < kPrimaryInstances ? 0x5404u : 0x19804u) + instance * 0x400u;
}

// Bit 1 set, and the 6-bit request id at bits 3, 9, 15 and 21.
constexpr std::uint32_t control(std::uint32_t request_id) noexcept {
  const std::uint32_t r = request_id & 0x3F;
  return 2u | r << 3 | r << 9 | r << 15 | r << 21;
}

// The control word of an instance in operation: request id instance / 8.
constexpr std::uint32_t operational(std::uint32_t instance) noexcept { return control(instance / kPrimaryInstances); }

// The control word that holds an instance during loading.
inline constexpr std::uint32_t kHoldWord = control(kHoldRequestId);

static_assert(address(7) == 0x7004 && address(8) == 0x1B804 && address(15) == 0x1D404);
static_assert(control(0) == 0x2 && control(1) == 0x20820A && control(63) == 0x7FFFFFA);

}  // namespace xb

}  // namespace zyr::contract
