// The arguments of
//
//   object-link OBJECTS... -o OUTPUT [--base BASE] --entry ENTRY [--symbol NAME=ADDRESS]...
//
// as parsed into one record, and the registration that declares them
// (object_link.cpp, with the flow that runs them).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "contract/tile_memory.hpp"

namespace zyr::cli {

// Kernels are linked into the executable region of tile memory, from its
// start (where relocations are counted from) to its end; --base moves only
// where placement starts.
inline constexpr std::uint32_t kImageBase = contract::kDefaultLinkBase;
inline constexpr std::uint32_t kExecutableEnd = contract::kExecutableRegionEnd;

struct ObjectLink {
  std::vector<std::string> objects;
  std::string output;
  std::uint32_t base = kImageBase;
  std::string entry;
  std::vector<std::pair<std::string, std::uint32_t>> symbol;
};

CommandBuilder register_object_link(CLI::App& app);

}  // namespace zyr::cli
