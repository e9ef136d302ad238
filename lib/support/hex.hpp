// Lower-case hexadecimal text for byte strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zyr {

std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace zyr
