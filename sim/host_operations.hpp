// What the simulated application computes for a host call of its call
// table (contract/call_table.hpp): the call's HostOperation applied to its
// input string.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "contract/call_table.hpp"

namespace zyr::sim {

// The operation applied to a whole input string.
std::vector<std::uint8_t> apply_operation(contract::HostOperation operation, std::uint32_t operand,
                                          std::span<const std::uint8_t> input);

}  // namespace zyr::sim
