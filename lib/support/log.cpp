// The process-wide logger: a level filter with per-target overrides and two
// line formats, written to standard output with one write per record so that
// records and report lines interleave in order. A progress line drawn on
// the terminal is taken off before a record is written (progress.hpp).
#include "support/log.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/printable_text.hpp"
#include "support/progress.hpp"
#include "support/standard_output.hpp"

namespace zyr::log {
namespace {

struct TargetLevel {
  std::string target;
  Level level;
};

// The whole filter state; parse_filter builds a fresh one and swaps it in only when the directive
// parses.
struct State {
  Level global = Level::Info;
  std::vector<TargetLevel> targets;
  // Lets enabled() reject a record with one comparison before scanning target directives.
  Level max = Level::Info;  // the most verbose level any target allows
  Format format = Format::Plain;
};

State& state() {
  static State s;
  return s;
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Any value outside the five printable levels, Off included, prints as OFF.
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

// UTC RFC 3339 with microseconds: 2026-12-12T13:55:20.123456Z
std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // Whole seconds go to gmtime_r; the remaining microseconds become the six-digit fraction below.
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros % 1000000);
}

// Booleans print as true or false rather than 1 or 0, and numbers use fmt's default format.
void append_plain(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
          // Values may be stored text: one record stays one line.
          append_escaped(out, x, false);
        } else {
          out += fmt::format("{}", x);
        }
      },
      v);
}

nlohmann::ordered_json to_json(const Value& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(x)>;
        // A string_view is copied into a std::string for the JSON value; the other alternatives
        // convert directly.
        if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(x);
        } else {
          return x;
        }
      },
      v);
}

}  // namespace

bool parse_filter(std::string_view directive) {
  // Starts from defaults, keeping only the current format, so an unparsable directive returns
  // false and leaves the logger as it was.
  State parsed;
  parsed.format = state().format;
  bool any = false;
  std::string_view rest = directive;
  while (true) {
    const auto comma = rest.find(',');
    std::string_view part = trim(rest.substr(0, comma));
    // Empty parts from stray commas are skipped; a bare level sets the global level, a later one
    // overriding an earlier one.
    if (!part.empty()) {
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(part);
        if (!level) return false;
        parsed.global = *level;
      } else {
        std::string_view target = trim(part.substr(0, eq));
        auto level = parse_level(trim(part.substr(eq + 1)));
        if (target.empty() || !level) return false;
        parsed.targets.push_back({std::string(target), *level});
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!any) return false;
  parsed.max = parsed.global;
  // Levels grow more verbose as their value grows, so max is the largest level; for
  // "warn,zyr_elf=debug" global is Warn and max is Debug.
  for (const auto& t : parsed.targets) parsed.max = std::max(parsed.max, t.level);
  state() = std::move(parsed);
  return true;
}

void configure(std::string_view filter, Format format) {
  // The format is set first because parse_filter copies it into the state it installs.
  state().format = format;
  if (!parse_filter(filter)) {
    state().global = Level::Info;
    state().targets.clear();
    state().max = Level::Info;
  }
}

void init_logging() {
  const char* filter = std::getenv("ZYR_LOG");
  const char* format = std::getenv("ZYR_LOG_FORMAT");
  configure(filter != nullptr ? filter : "info",
            format != nullptr && std::string_view(format) == "json" ? Format::Json : Format::Plain);
}

bool enabled(std::string_view target, Level level) noexcept {
  const State& s = state();
  // Anything more verbose than every directive allows is rejected here without the scan.
  if (level > s.max) return false;
  Level allowed = s.global;
  // The most specific (longest) matching target directive wins.
  std::size_t best = 0;
  for (const auto& t : s.targets) {
    // A directive matches the whole target or a prefix ending at ':', so "zyr_elf" matches
    // "zyr_elf:sections" but not "zyr_elfx"; with >=, the later of two equal-length matches wins.
    if (target.starts_with(t.target) && (target.size() == t.target.size() || target[t.target.size()] == ':') &&
        t.target.size() >= best) {
      best = t.target.size();
      allowed = t.level;
    }
  }
  return level <= allowed && level != Level::Off;
}

void emit(std::string_view /*target*/, Level level, std::string_view message, Fields fields) {
  std::string line;
  if (state().format == Format::Json) {
    // ordered_json keeps insertion order, so each line reads timestamp, level, then fields with
    // the message first.
    nlohmann::ordered_json record;
    record["timestamp"] = timestamp();
    record["level"] = level_name(level);
    nlohmann::ordered_json body;
    body["message"] = std::string(message);
    for (const Field& f : fields) body[std::string(f.name)] = to_json(f.value);
    record["fields"] = std::move(body);
    // Invalid UTF-8 in a field is replaced rather than aborting the record.
    line = record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    // The level is right-aligned in five characters, so INFO prints as " INFO" and lines up with
    // ERROR and DEBUG.
    line = fmt::format("{} {:>5} {}", timestamp(), level_name(level), message);
    for (const Field& f : fields) {
      line += ' ';
      line += f.name;
      line += '=';
      append_plain(line, f.value);
    }
  }
  line += '\n';
  // The progress line is taken off first so the record does not land inside it.
  progress::interrupt();
  // The flush after each record keeps it in order with other standard output; a failed write or
  // flush goes to note_standard_output_error rather than being returned.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    note_standard_output_error(errno);
  }
}

}  // namespace zyr::log
