// How long the host gives the device: a mark is taken within kMarkTimeout
// (loader batches, host session handshake and call phases alike), an
// autoloader command completes within kAutoloaderTimeout.
#pragma once

#include <chrono>

namespace zyr::contract {

inline constexpr std::chrono::seconds kMarkTimeout{10};
inline constexpr std::chrono::seconds kAutoloaderTimeout{2};

}  // namespace zyr::contract
