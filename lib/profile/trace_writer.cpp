// write_trace: metadata events for the process and the tile threads, then
// one complete event per kept sample, then the document's trailer.
//
// Operation and kernel names and metadata lists repeat across millions of
// samples but are stored once in the report, so each is escaped to JSON once,
// the first time it is met, and remembered by its id; an event then costs
// only its numbers.
#include "profile/trace_writer.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "profile/statistics.hpp"

namespace zyr::profile {
namespace {

constexpr int kProcessId = 1;  // also spelled out in the events below

// The text as a JSON string, quotes included. Bytes of multi-byte UTF-8
// characters are copied as they are.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// JSON forms remembered by id; an empty string means not made yet (a JSON
// form is never empty).
class JsonForms {
 public:
  explicit JsonForms(const ProfileReport& report)
      : report_(report), texts_(report.text_count()), metadata_(report.metadata_count()) {}

  const std::string& text(ProfileTextId id) {
    std::string& form = texts_[id];
    if (form.empty()) append_json_string(form, report_.text(id));
    return form;
  }

  // {"name":"value",...}: the entries in the step's order, repeats included.
  const std::string& metadata(ProfileMetadataId id) {
    std::string& form = metadata_[id];
    if (form.empty()) {
      form.push_back('{');
      bool first = true;
      for (const ProfileMetadata& entry : report_.metadata(id)) {
        if (!first) form.push_back(',');
        first = false;
        append_json_string(form, entry.name);
        form.push_back(':');
        append_json_string(form, entry.value);
      }
      form.push_back('}');
    }
    return form;
  }

 private:
  const ProfileReport& report_;
  std::vector<std::string> texts_;
  std::vector<std::string> metadata_;
};

void write_metadata_events(TextBuffer& out, const ProfileReport& report, const std::vector<std::uint32_t>& tiles) {
  out.format("{{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":{},\"tid\":0,\"args\":{{\"name\":\"ZYR profile\"}}}}",
             kProcessId);
  out.format(
      ",\n{{\"name\":\"process_labels\",\"ph\":\"M\",\"pid\":{},\"tid\":0,\"args\":{{\"labels\":"
      "\"{} tiles, {} samples, clock {} Hz\"}}}}",
      kProcessId, report.tiles().size(), report.sample_count(), report.clock_hz());
  for (std::size_t rank = 0; rank < tiles.size(); ++rank) {
    out.format(
        ",\n{{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":{0},\"tid\":{1},\"args\":{{\"name\":\"tile {1}\"}}}}",
        kProcessId, tiles[rank]);
    out.format(
        ",\n{{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":{},\"tid\":{},\"args\":{{\"sort_index\":{}}}}}",
        kProcessId, tiles[rank], rank);
  }
}

}  // namespace

Result<TimelineCounts> write_trace(const ProfileReport& report, const TimelineOptions& options, ByteSink& sink) {
  const std::vector<std::uint32_t> tiles = timeline_tiles(report, options.filter);
  const std::uint64_t clock = report.clock_hz();
  JsonForms forms(report);
  TextBuffer out(sink);
  TimelineCounts counts;
  counts.tiles = tiles.size();

  out.append("{\"traceEvents\":[\n");
  write_metadata_events(out, report, tiles);
  for_each_event(report, options, [&](const TimelineEvent& e) {
    const ProfileStep& step = e.sample.step;
    ++counts.events;
    out.append(",\n{\"name\":");
    out.append(forms.text(step.operation));
    out.append(",\"cat\":\"");
    out.append(kind_name(step.kind));
    out.append("\",\"ph\":\"X\",\"ts\":");
    out.number(cycles_to_us(e.placed.offset, clock));
    out.append(",\"dur\":");
    out.number(cycles_to_us(e.placed.duration, clock));
    out.append(",\"pid\":1,\"tid\":");
    out.number(e.tile.physical_tile);
    out.append(",\"args\":{\"kernel\":");
    out.append(forms.text(step.kernel));
    out.append(",\"phase\":");
    out.number(step.phase);
    out.append(",\"epoch\":");
    out.number(step.epoch);
    out.append(",\"localIndex\":");
    out.number(step.local_index);
    out.append(",\"offsetCycles\":");
    out.number(e.placed.offset);
    out.append(",\"cycles\":");
    out.number(e.placed.duration);
    out.append(",\"metadata\":");
    out.append(forms.metadata(step.metadata));
    out.append("}}");
  });
  out.format(
      "\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{{\"clockHz\":\"{}\",\"tiles\":\"{}\",\"samples\":\"{}\","
      "\"events\":\"{}\"}}}}\n",
      clock, report.tiles().size(), report.sample_count(), counts.events);
  if (auto done = out.finish(); !done) return std::unexpected(done.error());
  return counts;
}

}  // namespace zyr::profile
