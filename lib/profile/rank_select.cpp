/*
 * Finds two order statistics with one counting pass over value buckets, then a selection only
 * inside the buckets that hold the two ranks. counts_ and bucket_ are members so that repeated
 * calls reuse their storage instead of allocating each time.
 */
#include "profile/rank_select.hpp"

#include <algorithm>
#include <bit>

namespace zyr::profile {
namespace {

constexpr unsigned kBucketBits = 11;

}  // namespace

RankSelector::Pair RankSelector::at_ranks(std::span<const std::uint32_t> values, std::uint32_t maximum,
                                          std::size_t lower, std::size_t upper) {
  const unsigned width = static_cast<unsigned>(std::bit_width(maximum));
  // The shift keeps the number of buckets at most 2^11. With maximum 100000 (width 17) shift is 6
  // and values fall into buckets 0 to 1562. With maximum 1000 shift is 0, so each bucket is one
  // value.
  const unsigned shift = width > kBucketBits ? width - kBucketBits : 0;
  counts_.assign((static_cast<std::size_t>(maximum) >> shift) + 1, 0);
  for (const std::uint32_t v : values) ++counts_[v >> shift];

  // The bucket holding rank r, and how many values lie in lower buckets.
  struct Place {
    std::uint32_t bucket;
    std::size_t below;
  };
  // Walks forward from a given bucket, adding whole bucket counts until the bucket whose count
  // reaches past rank. hi starts from lo's place because upper >= lower, so both walks together
  // scan the buckets once.
  const auto place = [&](std::size_t rank, std::size_t from_bucket, std::size_t from_below) {
    std::size_t b = from_bucket, below = from_below;
    while (below + counts_[b] <= rank) below += counts_[b++];
    return Place{static_cast<std::uint32_t>(b), below};
  };
  const Place lo = place(lower, 0, 0);
  const Place hi = place(upper, lo.bucket, lo.below);

  const auto value_at = [&](const Place& p, std::size_t rank) -> std::uint32_t {
    if (shift == 0) return p.bucket;
    bucket_.clear();
    for (const std::uint32_t v : values) {
      if ((v >> shift) == p.bucket) bucket_.push_back(v);
    }
    // rank - p.below is the rank inside the bucket. nth_element reorders only the copy in bucket_,
    // so values stays untouched.
    const auto nth = bucket_.begin() + static_cast<std::ptrdiff_t>(rank - p.below);
    std::nth_element(bucket_.begin(), nth, bucket_.end());
    return *nth;
  };
  return {value_at(lo, lower), value_at(hi, upper)};
}

}  // namespace zyr::profile
