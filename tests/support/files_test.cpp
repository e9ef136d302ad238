// Bounded reads and guarded mappings: every input may be a stream, endless
// ones end in an error naming the file, a header's declared length stops the
// read, and a mapped file that shrinks under a reader is reported, not a
// SIGBUS (checked in a child process, whose death the runner would not
// survive).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/child_process.hpp"
#include "common/pipe_input.hpp"
#include "common/run_program.hpp"
#include "support/files.hpp"

namespace zyr::test {
namespace {

std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// A toy header: the first byte is the content length.
std::optional<std::uint64_t> first_byte_length(std::span<const std::uint8_t> prefix) {
  if (prefix.empty()) return std::nullopt;
  return prefix[0];
}

TEST(ReadFile, LimitHoldsForFilesPipesAndEndlessDevices) {
  TempDir dir;
  const auto ten = bytes_of(10);
  write_bytes(dir / "ten", std::string(ten.begin(), ten.end()));
  struct Case {
    std::string name;
    std::string path;
    std::uint64_t limit;
    std::optional<std::vector<std::uint8_t>> content;  // nullopt: the limit error
  };
  PipeInput pipe_ten(ten);
  PipeInput pipe_eleven(bytes_of(11));
  const std::vector<Case> cases = {
      {"file at the limit", (dir / "ten").string(), 10, ten},
      {"file one byte over", (dir / "ten").string(), 9, std::nullopt},
      {"pipe at the limit", pipe_ten.path(), 10, ten},
      {"pipe one byte over", pipe_eleven.path(), 10, std::nullopt},
      {"/dev/zero", "/dev/zero", 1 << 20, std::nullopt},
      {"/dev/urandom", "/dev/urandom", 1 << 20, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_file(c.path, ReadLimit{c.limit, "a test input", {}});
    if (c.content) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.content);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(),
                c.path + ": input exceeds " + std::to_string(c.limit) + " bytes, the most a test input may take");
    }
  }
}

TEST(ReadFile, DeclaredLengthStopsTheReadAndIsCheckedAgainstTheLimit) {
  // Content declaring 5 bytes followed by more: exactly 5 are read, from a
  // pipe and from a file alike, so trailing data is never taken.
  std::vector<std::uint8_t> content = bytes_of(200);
  content[0] = 5;
  TempDir dir;
  write_bytes(dir / "f", std::string(content.begin(), content.end()));
  PipeInput pipe(content);
  for (const std::string& path : {(dir / "f").string(), pipe.path()}) {
    const auto r = read_file(path, ReadLimit{100, "a test input", first_byte_length});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, std::vector<std::uint8_t>(content.begin(), content.begin() + 5));
  }
  content[0] = 150;  // more than the limit of 100: refused before it is read
  PipeInput too_long(content);
  const auto r = read_file(too_long.path(), ReadLimit{100, "a test input", first_byte_length});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            too_long.path() + ": input declares 150 bytes, more than the 100 bytes a test input may take");
}

TEST(MappedFile, StreamsAreReadWithinTheLimitAndFilesMapped) {
  TempDir dir;
  const auto content = bytes_of(5000);
  write_bytes(dir / "f", std::string(content.begin(), content.end()));
  const ReadLimit small{100, "a test input", {}};
  auto mapped = MappedFile::open((dir / "f").string(), small);  // a regular file is mapped whatever the limit
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->mapped());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), mapped->bytes().begin(), mapped->bytes().end()));
  EXPECT_FALSE(mapped->changed());
  EXPECT_TRUE(mapped->check_unchanged());

  PipeInput pipe(content);
  const auto piped = MappedFile::open(pipe.path(), small);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message(), pipe.path() + ": input exceeds 100 bytes, the most a test input may take");
  const auto zero = MappedFile::open("/dev/zero", small);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "/dev/zero: input exceeds 100 bytes, the most a test input may take");
}

TEST(MappedFile, ShrinkingUnderTheMappingIsReportedNotASigbus) {
  TempDir dir;
  const std::string path = (dir / "report").string();
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto content = bytes_of(static_cast<std::size_t>(4 * page), 3);
  write_bytes(path, std::string(content.begin(), content.end()));
  const int status = in_child([&] {
    auto file = MappedFile::open(path);
    if (!file || !file->mapped()) return 10;
    const auto bytes = file->bytes();
    if (bytes[0] != content[0]) return 11;  // the first page is read before the file shrinks
    if (::truncate(path.c_str(), page) != 0) return 12;
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) sum += b;  // pages 1 to 3 are past the new end
    if (bytes[static_cast<std::size_t>(2 * page)] != 0) return 13;
    if (!file->changed()) return 14;
    const auto unchanged = file->check_unchanged();
    if (unchanged || unchanged.error().message() != path + ": file shrank while it was being read") return 15;
    return sum == 0 ? 16 : 0;  // the first page still holds its bytes
  });
  EXPECT_EQ(status, 0);
}

TEST(MappedFile, GuardIsRemovedWithTheLastMapping) {
  TempDir dir;
  write_bytes(dir / "f", "content");
  const int status = in_child([&] {
    // A handler of the program's own (a sanitizer installs one too): it must
    // be back in place, and take bus errors, once the last mapping is gone.
    struct sigaction own {};
    own.sa_handler = [](int) { ::_exit(42); };
    ::sigemptyset(&own.sa_mask);
    if (::sigaction(SIGBUS, &own, nullptr) != 0) return 9;
    {
      auto file = MappedFile::open((dir / "f").string());
      if (!file) return 10;
      struct sigaction during {};
      ::sigaction(SIGBUS, nullptr, &during);
      if (during.sa_handler == own.sa_handler) return 11;
    }
    struct sigaction after {};
    ::sigaction(SIGBUS, nullptr, &after);
    if (after.sa_handler != own.sa_handler) return 12;
    // A bus error outside any guarded mapping goes to the previous handler.
    ::raise(SIGBUS);
    return 0;
  });
  EXPECT_EQ(status, 42);
}

}  // namespace
}  // namespace zyr::test
