// The JSON form of the query report: keys, order, layout, null atOffset,
// float forms.
#include "profile/query_json.hpp"

#include <gtest/gtest.h>

#include "profile_fixtures.hpp"

namespace zyr::test {
namespace {

using profile::Query;

// The default query on the worked example, rendered to text: keys keep their insertion order with
// two-space indentation, atOffset is null when the query gives no offset, and the default query
// lists no sample records. Spans convert with cycles * 1000 / clockHz, so 50 cycles at 1 MHz gives
// 0.05 ms and 35 gives 0.035.
TEST(QueryJson, WorkedExampleDocument) {
  const auto report = make_report(1000000, worked_example());
  const auto text = profile::to_json_text(profile::to_json(profile::query(report, Query{})));
  EXPECT_EQ(text, R"({
  "clockHz": 1000000,
  "tileCount": 2,
  "sampleCount": 3,
  "matchedSampleCount": 3,
  "profileSpanCycles": 50,
  "profileSpanMs": 0.05,
  "atOffset": null,
  "groups": [
    {
      "name": "k",
      "dimensions": {},
      "sampleCount": 3,
      "tileCount": 2,
      "phaseCount": 1,
      "phaseCycles": 35,
      "phaseMs": 0.035,
      "workCycles": 45,
      "averageActiveTiles": 1.2857142857142858,
      "meanCycles": 15.0,
      "p50Cycles": 15,
      "p95Cycles": 15,
      "maximumCycles": 20,
      "firstOffset": 0,
      "lastOffset": 50
    }
  ],
  "samples": []
})");
}

// A zero clock gives 0.0 for both millisecond fields rather than a division by zero.
TEST(QueryJson, SampleRecordsDimensionsAndOffset) {
  // The quote inside the operation checks that strings are escaped in the output.
  const auto report = make_report(0, {{9,
                                       {{.start = 4,
                                         .end = 6,
                                         .kernel = "",
                                         .operation = "a\"b",
                                         .phase = 2,
                                         .epoch = 1,
                                         .kind = profile::StepKind::Synchronization,
                                         .metadata = {{"n", "v"}}}}}});
  // Grouping by phase names the group "phase 2/1" (phase/epoch) and writes its dimensions as an
  // object with the keys sorted; atOffset echoes the query's offset as a number.
  const auto r = profile::query(report, Query{.group_by = profile::GroupBy::Phase, .at_offset = 1, .sample_limit = 1});
  EXPECT_EQ(profile::to_json_text(profile::to_json(r)), R"({
  "clockHz": 0,
  "tileCount": 1,
  "sampleCount": 1,
  "matchedSampleCount": 1,
  "profileSpanCycles": 2,
  "profileSpanMs": 0.0,
  "atOffset": 1,
  "groups": [
    {
      "name": "phase 2/1",
      "dimensions": {
        "epoch": "1",
        "phase": "2"
      },
      "sampleCount": 1,
      "tileCount": 1,
      "phaseCount": 1,
      "phaseCycles": 2,
      "phaseMs": 0.0,
      "workCycles": 2,
      "averageActiveTiles": 1.0,
      "meanCycles": 2.0,
      "p50Cycles": 2,
      "p95Cycles": 2,
      "maximumCycles": 2,
      "firstOffset": 0,
      "lastOffset": 2
    }
  ],
  "samples": [
    {
      "physicalTile": 9,
      "offset": 0,
      "duration": 2,
      "phase": 2,
      "epoch": 1,
      "kind": "synchronization",
      "operation": "a\"b",
      "kernel": "",
      "metadata": [
        {
          "name": "n",
          "value": "v"
        }
      ]
    }
  ]
})");
}

// Floats keep the shortest digits; exponents lose "+" and leading zeros;
// strings that look like numbers are not touched.
TEST(QueryJson, ShortestFloatForms) {
  // ordered_json keeps elements in push order, so the expected text can be compared line by line.
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  // The values cover zero, whole numbers (written with ".0"), small and large magnitudes in
  // exponent form, the smallest subnormal and a number near the top of the range.
  for (double d : {0.0, 15.0, 0.035, 1e-05, 2.6315789473684212e-05, 1e+15, 1.2345678901234568e+17, 4294967295000.0,
                   5e-324, 1e300}) {
    j.push_back(d);
  }
  // Only numbers are reformatted; this text must come through unchanged.
  j.push_back("1e+05 and 2E-07");
  // An integer is written without a fractional part, unlike the whole-number doubles above.
  j.push_back(100000);
  EXPECT_EQ(profile::to_json_text(j), R"([
  0.0,
  15.0,
  0.035,
  1e-5,
  2.6315789473684212e-5,
  1e15,
  1.2345678901234568e17,
  4294967295000.0,
  5e-324,
  1e300,
  "1e+05 and 2E-07",
  100000
])");
}

TEST(QueryJson, TinyMillisecondsKeepTheirValue) {
  // 1 cycle at 100 GHz.
  const auto report = make_report(100'000'000'000ULL, {{0, {{.start = 0, .end = 1}}}});
  const auto text = profile::to_json_text(profile::to_json(profile::query(report, Query{})));
  // 1 cycle at 100 GHz is 1 * 1000 / 1e11 = 1e-8 ms; the text must use the exponent form and must
  // not round the value to zero.
  EXPECT_NE(text.find("\"profileSpanMs\": 1e-8,"), std::string::npos) << text;
  // Parsing the text back must yield exactly the same double, so the printed digits lose no
  // precision.
  EXPECT_EQ(nlohmann::json::parse(text)["profileSpanMs"].get<double>(), 1.0 * 1000.0 / 100'000'000'000.0);
}

}  // namespace
}  // namespace zyr::test
