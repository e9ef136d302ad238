// JSON form of the query report.
//
// The document is built with nlohmann's ordered_json, which keeps keys in
// insertion order and prints floats with the shortest digits that read back
// to the same value. Its exponent, though, follows printf ("1e-05", "1e+20");
// to_json_text rewrites exponents of number tokens to their shortest form
// ("1e-5", "1e20"). Strings are skipped by the rewrite, so texts that look
// like numbers are left alone.
#include "profile/query_json.hpp"

namespace zyr::profile {
namespace {

using json = nlohmann::ordered_json;

// Copies `text`, shortening the exponent of every number outside strings.
std::string shorten_exponents(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      continue;
    }
    if ((c == 'e' || c == 'E') && !out.empty() && (out.back() >= '0' && out.back() <= '9')) {
      // An exponent: e, optional sign, digits.
      out += c;
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '-')
        out += text[j++];
      else if (j < text.size() && text[j] == '+')
        ++j;
      while (j + 1 < text.size() && text[j] == '0' && text[j + 1] >= '0' && text[j + 1] <= '9') ++j;
      i = j - 1;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

json to_json(const MetadataEntry& entry) {
  json j = json::object();
  j["name"] = entry.name;
  j["value"] = entry.value;
  return j;
}

json to_json(const SampleRecord& r) {
  json j = json::object();
  j["physicalTile"] = r.physical_tile;
  j["offset"] = r.offset;
  j["duration"] = r.duration;
  j["phase"] = r.phase;
  j["epoch"] = r.epoch;
  j["kind"] = r.kind;
  j["operation"] = r.operation;
  j["kernel"] = r.kernel;
  json metadata = json::array();
  for (const auto& entry : r.metadata) metadata.push_back(to_json(entry));
  j["metadata"] = std::move(metadata);
  return j;
}

json to_json(const GroupSummary& g) {
  json j = json::object();
  j["name"] = g.name;
  json dimensions = json::object();
  for (const auto& [key, value] : g.dimensions) dimensions[key] = value;
  j["dimensions"] = std::move(dimensions);
  j["sampleCount"] = g.sample_count;
  j["tileCount"] = g.tile_count;
  j["phaseCount"] = g.phase_count;
  j["phaseCycles"] = g.phase_cycles;
  j["phaseMs"] = g.phase_ms;
  j["workCycles"] = g.work_cycles;
  j["averageActiveTiles"] = g.average_active_tiles;
  j["meanCycles"] = g.mean_cycles;
  j["p50Cycles"] = g.p50_cycles;
  j["p95Cycles"] = g.p95_cycles;
  j["maximumCycles"] = g.maximum_cycles;
  j["firstOffset"] = g.first_offset;
  j["lastOffset"] = g.last_offset;
  return j;
}

json to_json(const QueryReport& r) {
  json j = json::object();
  j["clockHz"] = r.clock_hz;
  j["tileCount"] = r.tile_count;
  j["sampleCount"] = r.sample_count;
  j["matchedSampleCount"] = r.matched_sample_count;
  j["profileSpanCycles"] = r.profile_span_cycles;
  j["profileSpanMs"] = r.profile_span_ms;
  j["atOffset"] = r.at_offset ? json(*r.at_offset) : json(nullptr);
  json groups = json::array();
  for (const auto& g : r.groups) groups.push_back(to_json(g));
  j["groups"] = std::move(groups);
  json samples = json::array();
  for (const auto& s : r.samples) samples.push_back(to_json(s));
  j["samples"] = std::move(samples);
  return j;
}

std::string to_json_text(const json& document) {
  // Texts of a report are checked UTF-8 when read; replacing is only a guard
  // for reports built in code, so that printing can never throw.
  return shorten_exponents(document.dump(2, ' ', false, json::error_handler_t::replace));
}

}  // namespace zyr::profile
