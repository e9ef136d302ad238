// Fuzz target: ProfileReport::read on arbitrary bytes, then queries over
// whatever report comes out. Reading must give a report or a PackageError,
// never a crash, an out-of-bounds read or an unbounded allocation; the query
// must be total and keep the relations that hold for every report.
//
// The last bytes of the input pick the query (grouping, order, filters,
// limits), so the fuzzer explores queries and reports together; bytes after
// the message are never read as part of it. Inputs of odd size are also read
// as the front end reads a file (a mapping of a descriptor, whose pages the
// reader hands back as it goes), and must give the same outcome. Every input
// is also read through the generated accessors alone: the reader's own walk
// of the wire must give the same report or the same error. The query made
// while reading (tile by tile, texts growing) must give the answer of the
// query over the whole report, or the reader's error.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "profile/profile_report.hpp"
#include "profile/query.hpp"
#include "profile/query_json.hpp"
#include "profile/report_text.hpp"
#include "support/files.hpp"

namespace {

using namespace zyr;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

profile::Query query_from(std::span<const std::uint8_t> tail) {
  profile::Query q;
  if (tail.empty()) return q;
  const auto at = [&](std::size_t i) { return tail[i % tail.size()]; };
  q.group_by = static_cast<profile::GroupBy>(at(0) % 6);
  q.sort_by = static_cast<profile::SortBy>((at(0) / 6) % 5);
  const std::uint8_t f = at(1);
  if (f & 1) q.kind = static_cast<profile::StepKind>(at(2) % 4);
  if (f & 2) q.kernel = std::string(1, static_cast<char>('a' + at(2) % 4));
  if (f & 4) q.operation_contains = std::string(at(3) % 3, 'o');
  if (f & 8) q.tiles = {at(2) % 4u, at(3) % 8u};
  if (f & 16) q.phases = {at(3) % 4u};
  if (f & 32) q.at_offset = at(4) * 3u;
  if (f & 64)
    q.metadata.push_back({std::string(at(4) % 2, 'n'), (at(5) & 1) ? std::optional<std::string>("v") : std::nullopt});
  if (f & 128) q.metadata_key = std::string(at(5) % 2, 'n');
  if (at(6) & 1) q.limit = at(6) / 2 % 5;
  q.sample_limit = at(7) % 4;
  return q;
}

// The outcome of reading through a mapped descriptor; nullopt when the
// descriptor cannot be made (not a finding).
std::optional<package::PackageResult<profile::ProfileReport>> read_mapped(std::span<const std::uint8_t> input) {
  const int fd = ::memfd_create("profile", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (!input.empty() && ::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ::close(fd);
    return std::nullopt;
  }
  auto file = MappedFile::from_descriptor(fd);
  if (!file) return std::nullopt;
  return profile::ProfileReport::read(std::move(*file));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto report = profile::ProfileReport::read(input);
  check(test::report_text(report) ==
        test::report_text(profile::ProfileReport::read(input, profile::ProfileReport::Path::Accessors)));
  if (size % 2 == 1) {
    if (const auto mapped = read_mapped(input)) {
      check(mapped->has_value() == report.has_value());
      if (report) {
        check((*mapped)->sample_count() == report->sample_count() && (*mapped)->clock_hz() == report->clock_hz());
      } else {
        check(mapped->error().message() == report.error().message());
      }
    }
  }
  const profile::Query q = query_from(input.last(std::min<std::size_t>(size, 8)));
  const auto while_reading = profile::query(input, q);
  if (!report) {
    check(!report.error().message().empty());
    check(!while_reading && while_reading.error().message() == report.error().message());
    return 0;
  }
  const profile::QueryReport r = profile::query(*report, q);
  check(while_reading && *while_reading == r);

  check(r.sample_count == report->sample_count());
  check(r.matched_sample_count <= r.sample_count);
  check(r.samples.size() <= q.sample_limit);
  std::size_t grouped = 0;
  for (const auto& g : r.groups) {
    grouped += g.sample_count;
    check(g.sample_count > 0 && g.tile_count > 0 && g.phase_count > 0);
    check(g.phase_cycles <= g.work_cycles);  // a union is never longer than its parts
    check(g.p50_cycles <= g.p95_cycles && g.p95_cycles <= g.maximum_cycles);
    check(g.first_offset <= g.last_offset && g.last_offset <= r.profile_span_cycles);
  }
  if (!q.limit) check(grouped == r.matched_sample_count);
  const std::string text = profile::to_json_text(profile::to_json(r));
  check(text.size() > 2 && text.front() == '{' && text.back() == '}');
  return 0;
}
