// Profile reports described in JSON, for tests and examples.
//
//   { "schemaVersion": 1, "clockHz": 1000000,
//     "tiles": [ { "physicalTile": 0,
//                  "samples": [ { "startCycle": 100, "endCycle": 110,
//                                 "step": { "localIndex": 0, "phase": 1, "epoch": 0,
//                                           "kind": "compute", "operation": "matmul",
//                                           "kernel": "gemm",
//                                           "metadata": [ { "name": "layer", "value": "fc1" } ] } } ] } ] }
//
// Keys are the schema's field names (unknown keys are refused); a missing key
// takes the field's default
// (schemaVersion 1, everything else zero or empty; a missing or null
// "samples" or "step" is a null pointer). "kind" is a kind name or a raw
// number (numbers above 3 make reports a reader refuses). A text may be given
// as {"hex": "ff00"} to write bytes that are not UTF-8.
#pragma once

#include <string_view>

#include "support/error.hpp"
#include "tools/profile/profile_encoder.hpp"

namespace zyr::tools::profile {

Result<ProfileText> parse_description(std::string_view json_text);

}  // namespace zyr::tools::profile
