// The text and metadata tests of SampleFilter, each run once per id.
#include "profile/sample_filter.hpp"

#include <algorithm>

namespace zyr::profile {

// Exact equality with the kernel filter; it is only reached when query_.kernel is set.
bool SampleFilter::kernel_matches(ProfileTextId id) const { return report_.text(id) == *query_.kernel; }

bool SampleFilter::operation_matches(ProfileTextId id) const {
  return report_.text(id).find(*query_.operation_contains) != std::string_view::npos;
}

// Every metadata filter must find some entry with its name, and a filter without a value accepts
// any value. Filters combine by AND, entries by OR.
bool SampleFilter::metadata_matches(ProfileMetadataId id) const {
  const auto entries = report_.metadata(id);
  for (const auto& filter : query_.metadata) {
    const bool found = std::any_of(entries.begin(), entries.end(), [&](const ProfileMetadata& e) {
      return e.name == filter.name && (!filter.value || e.value == *filter.value);
    });
    if (!found) return false;
  }
  return true;
}

}  // namespace zyr::profile
