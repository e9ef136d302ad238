// Small profile reports built in code for the profile tests: as a model
// (through the report builder) or as encoded bytes (through the tools'
// encoder), from a compact list of tiles and samples.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "profile/profile_report.hpp"
#include "tools/profile/profile_encoder.hpp"

namespace zyr::test {

struct Sample {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string kernel = "k";
  std::string operation = "op";
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  profile::StepKind kind = profile::StepKind::Compute;
  std::vector<std::pair<std::string, std::string>> metadata = {};
};

struct Tile {
  std::uint32_t physical_tile = 0;
  std::vector<Sample> samples;
};

inline profile::ProfileReport make_report(std::uint64_t clock_hz, const std::vector<Tile>& tiles) {
  profile::ProfileReportBuilder b;
  for (const auto& t : tiles) {
    auto& tile = b.add_tile(t.physical_tile, t.samples.size());
    for (const auto& s : t.samples) {
      std::vector<std::pair<profile::ProfileTextId, profile::ProfileTextId>> pairs;
      for (const auto& [name, value] : s.metadata) pairs.emplace_back(b.text(name), b.text(value));
      profile::CycleSample c;
      c.start_cycle = s.start;
      c.end_cycle = s.end;
      c.step.phase = s.phase;
      c.step.epoch = s.epoch;
      c.step.kind = s.kind;
      c.step.kernel = b.text(s.kernel);
      c.step.operation = b.text(s.operation);
      c.step.metadata = b.metadata(pairs);
      tile.samples.push_back(c);
    }
  }
  return std::move(b).finish(clock_hz);
}

// The same report as the encoder's input.
inline tools::profile::ProfileText profile_text(std::uint64_t clock_hz, const std::vector<Tile>& tiles,
                                                std::uint32_t schema_version = 1) {
  tools::profile::ProfileText p;
  p.schema_version = schema_version;
  p.clock_hz = clock_hz;
  for (const auto& t : tiles) {
    auto& tile = p.tiles.emplace_back();
    tile.physical_tile = t.physical_tile;
    auto& samples = tile.samples.emplace();
    for (const auto& s : t.samples) {
      auto& sample = samples.emplace_back();
      sample.start_cycle = s.start;
      sample.end_cycle = s.end;
      auto& step = sample.step.emplace();
      step.phase = s.phase;
      step.epoch = s.epoch;
      step.kind = static_cast<std::uint16_t>(s.kind);
      step.kernel = s.kernel;
      step.operation = s.operation;
      for (const auto& [name, value] : s.metadata) step.metadata.push_back({name, value});
    }
  }
  return p;
}

inline std::vector<std::uint8_t> encode(const tools::profile::ProfileText& p) {
  auto bytes = tools::profile::encode_profile(p);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// The worked example: tile 0 runs (100, 110) and (130, 150), tile 1 runs
// (7, 22), all kernel "k", phase 1, epoch 0, at 1 MHz.
inline std::vector<Tile> worked_example() {
  return {{0, {{.start = 100, .end = 110, .phase = 1}, {.start = 130, .end = 150, .phase = 1}}},
          {1, {{.start = 7, .end = 22, .phase = 1}}}};
}

}  // namespace zyr::test
