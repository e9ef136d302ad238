// A profile report as a Trace Event Format document, the JSON that trace
// viewers open (also gzip-compressed).
//
// One process (pid 1) stands for the report; each physical tile is a thread
// (tid = the tile number) named "tile N" by metadata events, which come
// first, in ascending tile order, with a sort index that keeps that order in
// the viewer. Every kept sample (timeline.hpp) is one complete event ("ph":
// "X") named after its operation, with its kind as category, "ts" and "dur"
// in microseconds from the tile's axis and the report's clock (0 when the
// clock is 0, as the query engine's milliseconds are), and as "args" the
// kernel, phase, epoch, local index, the offset and duration in cycles
// (exact, whatever the clock) and the metadata entries as stored.
//
//   {"traceEvents":[
//   {"name":"thread_name","ph":"M","pid":1,"tid":0,"args":{"name":"tile 0"}},
//   {"name":"op","cat":"compute","ph":"X","ts":0,"dur":0.01,"pid":1,"tid":0,
//    "args":{"kernel":"k","phase":1,"epoch":0,"localIndex":0,"offsetCycles":0,"cycles":10,"metadata":{}}},
//   ...],
//   "displayTimeUnit":"ns","otherData":{"clockHz":"1000000",...}}
//
// Written in one pass through a TextBuffer, so memory does not grow with the
// number of events.
#pragma once

#include "profile/byte_sink.hpp"
#include "profile/profile_report.hpp"
#include "profile/timeline.hpp"

namespace zyr::profile {

Result<TimelineCounts> write_trace(const ProfileReport& report, const TimelineOptions& options, ByteSink& sink);

}  // namespace zyr::profile
