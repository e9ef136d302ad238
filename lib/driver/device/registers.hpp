// Offsets of the configuration registers the program uses, in the 512 KiB
// register window of the device node.
#pragma once

#include <cstdint>

namespace zyr::driver {

// The window: 0x80000 bytes mapped from offset 0 of the node.
inline constexpr std::uint32_t kWindowSize = 0x80000;
// The last whole 32-bit word of the window.
inline constexpr std::uint32_t kLastRegister = kWindowSize - 4;

// The HSP synchronisation control registers: the host mark, which the host
// sets and the device acknowledges with 0, and the device mark of the host
// exchange handshake.
inline constexpr std::uint32_t kHostMarkRegister = 0x302C;
inline constexpr std::uint32_t kDeviceMarkRegister = 0x3030;
inline constexpr std::uint32_t kMaxMark = 0xFFFF;

// The hardware autoloader: control and status (bit 8 = busy), command
// argument, data port.
inline constexpr std::uint32_t kAutoloaderStatus = 0x2068;
inline constexpr std::uint32_t kAutoloaderArgument = 0x206C;
inline constexpr std::uint32_t kAutoloaderData = 0x2070;
inline constexpr std::uint32_t kAutoloaderBusy = 0x100;

}  // namespace zyr::driver
