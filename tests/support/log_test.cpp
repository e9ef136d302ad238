// The logger writes to standard output; these tests capture it.
#include "support/log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace zyr::log {
namespace {

// Sets the filter and format, captures standard output while body runs, then resets to "info" and
// Plain. The reset keeps a later test from inheriting this test's filter or format.
std::string capture(std::string_view filter, Format format, auto&& body) {
  configure(filter, format);
  testing::internal::CaptureStdout();
  body();
  std::string out = testing::internal::GetCapturedStdout();
  configure("info", Format::Plain);
  return out;
}

TEST(Log, JsonLineHasTimestampLevelAndTypedFieldsInOrder) {
  const std::string out = capture("info", Format::Json, [] {
    info(kDriver, "loading application", {{"tile_count", 64u}, {"path", "/dev/zyr0"}, {"ratio", 0.5}});
  });
  // ordered_json keeps keys in the order they were parsed, so the key list below checks the order
  // the logger wrote them.
  const auto record = nlohmann::ordered_json::parse(out);
  std::vector<std::string> keys;
  for (const auto& [k, _] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields"}));
  EXPECT_EQ(record["level"], "INFO");
  EXPECT_EQ(record["fields"]["message"], "loading application");
  // The field was passed as 64u and must stay an unsigned JSON number, not become signed or
  // floating.
  EXPECT_TRUE(record["fields"]["tile_count"].is_number_unsigned());
  EXPECT_EQ(record["fields"]["tile_count"], 64);
  EXPECT_EQ(record["fields"]["path"], "/dev/zyr0");
  // The timestamp is UTC with six fractional digits, ending in Z.
  EXPECT_TRUE(std::regex_match(record["timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
}

TEST(Log, PlainLineShowsLevelMessageAndFields) {
  const std::string out = capture("info", Format::Plain, [] { info(kStack, "command completed", {{"n", -3}}); });
  // A plain record is timestamp, padded level, message, then key=value fields, ending in exactly
  // one newline.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}-\d\d-\d\dT\S+Z +INFO command completed n=-3\n)"))) << out;
}

struct FilterCase {
  std::string_view filter;
  std::string_view target;
  Level level;
  bool passes;
};

// A filter is a default level plus target=level overrides separated by commas. A filter that
// cannot be parsed, or an empty one, behaves as info, so Info passes and Debug does not.
TEST(Log, FilterTable) {
  const FilterCase cases[] = {
      {"info", kElf, Level::Info, true},
      {"info", kElf, Level::Debug, false},
      {"debug", kPackage, Level::Debug, true},
      {"debug", kPackage, Level::Trace, false},
      {"info,zyr_elf=debug", kElf, Level::Debug, true},
      {"info,zyr_elf=debug", kDriver, Level::Debug, false},
      {"zyr_driver=trace", kDriver, Level::Trace, true},
      {"warn", kStack, Level::Info, false},
      {"not a level", kStack, Level::Info, true},  // unparsable: info
      {"not a level", kStack, Level::Debug, false},
      {"", kStack, Level::Info, true},
  };
  for (const auto& c : cases) {
    // Each case reconfigures the logger, so no case depends on the one before it.
    configure(c.filter, Format::Plain);
    EXPECT_EQ(enabled(c.target, c.level), c.passes) << c.filter << " " << c.target;
  }
  // Restores the default so tests that run later see info and Plain.
  configure("info", Format::Plain);
}

}  // namespace
}  // namespace zyr::log
