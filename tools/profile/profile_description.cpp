// Parsing the JSON description of a profile report into the encoder's input.
// Every shape error names the JSON path of the offending value.
#include "tools/profile/profile_description.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace zyr::tools::profile {
namespace {

using json = nlohmann::json;

// Thrown by the helpers below with a message that already holds the JSON path; parse_description
// turns it into an Error, so the helpers can return plain values.
struct Bad {
  std::string message;
};

// An absent key gives `fallback`. Negative numbers, floats, strings and values above T's maximum
// all throw. For example, "kind": 70000 read as uint16_t fails with "expected an unsigned number
// up to 65535".
template <typename T>
T number(const json& j, const char* key, const std::string& where, T fallback) {
  if (!j.contains(key)) return fallback;
  const json& v = j.at(key);
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    throw Bad{fmt::format("{}.{}: expected an unsigned number up to {}", where, key, std::numeric_limits<T>::max())};
  }
  return static_cast<T>(v.get<std::uint64_t>());
}

// Returns -1 for any non-hex character so that the caller can reject it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An absent key gives the empty text, which the encoder writes as a null pointer. The {"hex": ...}
// form decodes digit pairs, so "ff00" yields the two bytes 0xff and 0x00 without any UTF-8 check.
std::string text(const json& j, const char* key, const std::string& where) {
  if (!j.contains(key)) return {};
  const json& v = j.at(key);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.contains("hex") && v.at("hex").is_string()) {
    const auto hex = v.at("hex").get<std::string>();
    std::string bytes;
    // The loop skips a lone trailing digit, so bad digits in earlier pairs are reported first.
    // "zz1" throws "bad hex digits", while "ab1" decodes 0xab and then throws "odd number of hex
    // digits".
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
      if (hi < 0 || lo < 0) throw Bad{fmt::format("{}.{}: bad hex digits", where, key)};
      bytes += static_cast<char>(hi * 16 + lo);
    }
    if (hex.size() % 2 != 0) throw Bad{fmt::format("{}.{}: odd number of hex digits", where, key)};
    return bytes;
  }
  throw Bad{fmt::format("{}.{}: expected a string or {{\"hex\": ...}}", where, key)};
}

// Names map to 0 through 3. A number goes through number<uint16_t>, so any value up to 65535
// passes, which lets tests write kinds that a reader refuses. Other types, such as true, throw
// there.
std::uint16_t kind(const json& j, const std::string& where) {
  if (!j.contains("kind")) return 0;
  const json& v = j.at("kind");
  if (v.is_string()) {
    const auto name = v.get<std::string>();
    if (name == "exchange") return 0;
    if (name == "compute") return 1;
    if (name == "synchronization") return 2;
    if (name == "idle") return 3;
    throw Bad{fmt::format("{}.kind: unknown kind \"{}\"", where, name)};
  }
  return number<std::uint16_t>(j, "kind", where, 0);
}

// j.at throws json::out_of_range when the key is missing, so callers check contains() first.
const json& array_at(const json& j, const char* key, const std::string& where) {
  const json& v = j.at(key);
  if (!v.is_array()) throw Bad{fmt::format("{}.{}: expected an array", where, key)};
  return v;
}

// An object whose keys are all known: a misspelt key must not silently
// leave a field at its default.
void expect_object(const json& j, const std::string& where, std::initializer_list<std::string_view> keys) {
  // Keys must match exactly, so "StartCycle" is refused. A non-object value is refused before its
  // keys are looked at.
  if (!j.is_object()) throw Bad{fmt::format("{}: expected an object", where)};
  for (const auto& [key, value] : j.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      throw Bad{fmt::format("{}: unknown key \"{}\"", where, key)};
    }
  }
}

// Every key is optional. Each metadata entry must be an object of its own; a missing name or value
// becomes the empty text.
StepText step(const json& j, const std::string& where) {
  expect_object(j, where, {"localIndex", "phase", "epoch", "kind", "operation", "kernel", "metadata"});
  StepText s;
  s.local_index = number<std::uint32_t>(j, "localIndex", where, 0);
  s.phase = number<std::uint32_t>(j, "phase", where, 0);
  s.epoch = number<std::uint32_t>(j, "epoch", where, 0);
  s.kind = kind(j, where);
  s.operation = text(j, "operation", where);
  s.kernel = text(j, "kernel", where);
  if (j.contains("metadata")) {
    const json& list = array_at(j, "metadata", where);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = fmt::format("{}.metadata[{}]", where, i);
      expect_object(list[i], at, {"name", "value"});
      s.metadata.push_back({text(list[i], "name", at), text(list[i], "value", at)});
    }
  }
  return s;
}

TileText tile(const json& j, const std::string& where) {
  expect_object(j, where, {"physicalTile", "samples"});
  TileText t;
  t.physical_tile = number<std::uint32_t>(j, "physicalTile", where, 0);
  // A missing or null "samples" leaves the optional empty, which becomes a null pointer. An empty
  // array [] gives a present, empty list, and that difference is kept.
  if (!j.contains("samples") || j.at("samples").is_null()) return t;
  t.samples.emplace();
  const json& list = array_at(j, "samples", where);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = fmt::format("{}.samples[{}]", where, i);
    expect_object(list[i], at, {"startCycle", "endCycle", "step"});
    SampleText s;
    s.start_cycle = number<std::uint32_t>(list[i], "startCycle", at, 0);
    s.end_cycle = number<std::uint32_t>(list[i], "endCycle", at, 0);
    // A missing or null step stays nullopt; paths nest, as in "$.tiles[0].samples[2].step.kind".
    if (list[i].contains("step") && !list[i].at("step").is_null()) s.step = step(list[i].at("step"), at + ".step");
    t.samples->push_back(std::move(s));
  }
  return t;
}

}  // namespace

// JSON syntax and type errors from nlohmann (json::exception) and shape errors (Bad) both become
// an Error. The root path is "$", and schemaVersion defaults to 1.
Result<ProfileText> parse_description(std::string_view json_text) {
  try {
    const json j = json::parse(json_text);
    expect_object(j, "$", {"schemaVersion", "clockHz", "tiles"});
    ProfileText p;
    p.schema_version = number<std::uint32_t>(j, "schemaVersion", "$", 1);
    p.clock_hz = number<std::uint64_t>(j, "clockHz", "$", 0);
    if (j.contains("tiles")) {
      const json& list = array_at(j, "tiles", "$");
      for (std::size_t i = 0; i < list.size(); ++i) p.tiles.push_back(tile(list[i], fmt::format("$.tiles[{}]", i)));
    }
    return p;
  } catch (const Bad& bad) {
    return std::unexpected(Error(bad.message));
  } catch (const json::exception& e) {
    return std::unexpected(Error(fmt::format("profile description: {}", e.what())));
  }
}

}  // namespace zyr::tools::profile
