// The values at two ranks of an unsorted list of cycle counts (the query's
// p50 and p95), without sorting it.
//
// One pass counts the values into 2,048 buckets by their top bits (below
// the largest value); the buckets that hold the two ranks are copied out and
// only they are ordered by selection. When the values are below 2,048 a
// bucket is a single value and no selection is needed at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zyr::profile {

class RankSelector {
 public:
  struct Pair {
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
  };

  // The values at ranks `lower` <= `upper` < values.size() of `values` in
  // ascending order; `maximum` is the largest of them. Leaves `values` as
  // it was.
  Pair at_ranks(std::span<const std::uint32_t> values, std::uint32_t maximum, std::size_t lower, std::size_t upper);

 private:
  std::vector<std::uint32_t> counts_, bucket_;
};

}  // namespace zyr::profile
