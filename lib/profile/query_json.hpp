// The JSON form of a QueryReport: every key always present, in the order of
// the report's fields; `null` for an absent atOffset.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "profile/query.hpp"

namespace zyr::profile {

nlohmann::ordered_json to_json(const MetadataEntry& entry);
nlohmann::ordered_json to_json(const SampleRecord& record);
nlohmann::ordered_json to_json(const GroupSummary& group);
nlohmann::ordered_json to_json(const QueryReport& report);

// The pretty text: two-space indentation, one member or element per line,
// floats in the shortest form that reads back to the same value (with a
// fraction or an exponent, the exponent without "+" or leading zeros).
std::string to_json_text(const nlohmann::ordered_json& document);

}  // namespace zyr::profile
