// A synthetic profile: tiles that step through the same epochs and phases,
// each phase a run of compute steps from a few of the kernels, then an
// exchange and a synchronization, with the odd idle step; durations and gaps
// drawn from a seeded generator, so the same options give the same report.
// With `wrap`, every tile's counter starts close to 2^32 and wraps during the
// run. The same samples can be written as CSV for tools that compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/error.hpp"
#include "tools/profile/profile_encoder.hpp"

namespace zyr::tools::profile {

struct SyntheticOptions {
  std::uint32_t tiles = 1472;
  std::uint32_t samples = 10000;   // per tile
  std::uint32_t kernels = 300;     // distinct kernel names
  std::uint32_t operations = 400;  // distinct compute operation names
  std::uint32_t epochs = 4;
  std::uint32_t phases = 50;   // per epoch
  std::uint32_t metadata = 2;  // entries per step
  std::uint64_t clock_hz = 1'330'000'000;
  std::uint64_t seed = 1;
  bool wrap = false;
  std::uint32_t schema_version = 1;
};

// The samples of the tile at `index` (physical tile number = index).
TileText synthetic_tile(const SyntheticOptions& options, std::uint32_t index);

// Writes the report, and the same samples as CSV when `csv_path` is given:
// physical_tile,start_cycle,end_cycle,local_index,phase,epoch,kind,operation,kernel,metadata
// (metadata as name=value pairs separated by ";").
Result<void> generate(const SyntheticOptions& options, const std::string& report_path,
                      const std::optional<std::string>& csv_path);

}  // namespace zyr::tools::profile
