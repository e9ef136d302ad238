// The sample filters of a Query (kind, kernel, operation text, tiles,
// phases, offset, metadata), shared by the query engine and the timeline
// writers so that both keep exactly the same samples.
//
// Reports store each distinct text and metadata list once, so an answer that
// depends only on a text or a metadata list — does this kernel equal the
// filter, does this operation contain the text — is computed once per id and
// remembered.
#pragma once

#include <cstdint>
#include <vector>

#include "profile/profile_report.hpp"
#include "profile/query.hpp"

namespace zyr::profile {

class SampleFilter {
 public:
  // Both must outlive the filter. The report may be one still being read
  // (a TileSink's report so far): every sample given to matches() must be
  // one of its tiles.
  SampleFilter(const ProfileReport& report, const Query& query) : report_(report), query_(query) {}

  // The tile test: whether samples of this physical tile can match at all.
  bool keeps_tile(std::uint32_t physical_tile) const {
    return query_.tiles.empty() || query_.tiles.contains(physical_tile);
  }

  // Every other test, in the engine's order; `offset` and `duration` place
  // the sample on its tile's axis (time_axis.hpp).
  bool matches(const CycleSample& sample, std::uint32_t offset, std::uint32_t duration) {
    const auto& step = sample.step;
    if (query_.kind && step.kind != *query_.kind) return false;
    if (query_.kernel && !remembered(kernel_, step.kernel, &SampleFilter::kernel_matches)) return false;
    if (query_.operation_contains && !remembered(operation_, step.operation, &SampleFilter::operation_matches)) {
      return false;
    }
    if (!query_.phases.empty() && !phase_kept(step.phase)) return false;
    if (query_.at_offset) {
      // The end cannot exceed 2^33 here, so it needs no saturation.
      const std::uint64_t at = *query_.at_offset;
      if (!(offset <= at && at < static_cast<std::uint64_t>(offset) + duration)) return false;
    }
    if (!query_.metadata.empty() && !remembered(metadata_, step.metadata, &SampleFilter::metadata_matches)) {
      return false;
    }
    return true;
  }

 private:
  static constexpr std::int8_t kUnknown = -1;

  // The answers grow with the ids: the report may still be being read.
  bool remembered(std::vector<std::int8_t>& answers, std::uint32_t id,
                  bool (SampleFilter::*compute)(std::uint32_t) const) {
    if (id >= answers.size()) answers.resize(std::size_t{id} + 1, kUnknown);
    std::int8_t& a = answers[id];
    if (a == kUnknown) a = (this->*compute)(id) ? 1 : 0;
    return a == 1;
  }
  bool kernel_matches(ProfileTextId id) const;
  bool operation_matches(ProfileTextId id) const;
  bool metadata_matches(ProfileMetadataId id) const;

  bool phase_kept(std::uint32_t phase) {
    if (!has_last_phase_ || phase != last_phase_) {
      has_last_phase_ = true;
      last_phase_ = phase;
      last_phase_kept_ = query_.phases.contains(phase);
    }
    return last_phase_kept_;
  }

  const ProfileReport& report_;
  const Query& query_;
  std::vector<std::int8_t> kernel_, operation_, metadata_;  // answer per id, kUnknown until asked
  bool has_last_phase_ = false;
  std::uint32_t last_phase_ = 0;
  bool last_phase_kept_ = false;
};

}  // namespace zyr::profile
