// Structured logging.
//
// Records carry a target (the library: zyr_stack, zyr_elf, zyr_package,
// zyr_driver), a level, a message and typed fields. The target serves the
// filter only and is never printed. init_logging() reads the filter from
// ZYR_LOG ("info", "debug", "info,zyr_elf=debug"; unset or unparsable means
// "info") and the format from ZYR_LOG_FORMAT (exactly "json" gives one JSON
// object per line, anything else plain text). Records go to standard output.
//
//   log::info(log::kDriver, "opening ZYR device", {{"path", path}});
//
// Check log::enabled() first where building the fields costs something.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace zyr::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kStack = "zyr_stack";
inline constexpr std::string_view kElf = "zyr_elf";
inline constexpr std::string_view kPackage = "zyr_package";
inline constexpr std::string_view kDriver = "zyr_driver";

using Value = std::variant<std::int64_t, std::uint64_t, double, bool, std::string_view, std::string>;

struct Field {
  std::string_view name;
  Value value;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, std::string&& v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  template <typename T>
  requires std::is_integral_v<T> && std::is_signed_v<T> Field(std::string_view n, T v)
      : name(n), value(static_cast<std::int64_t>(v)) {}
  template <typename T>
  requires std::is_integral_v<T> && std::is_unsigned_v<T> &&(!std::is_same_v<T, bool>)Field(std::string_view n, T v)
      : name(n), value(static_cast<std::uint64_t>(v)) {}
};

using Fields = std::initializer_list<Field>;

enum class Format { Plain, Json };

// Reads ZYR_LOG and ZYR_LOG_FORMAT and installs the process-wide logger.
void init_logging();
// Installs an explicit filter and format (tests).
void configure(std::string_view filter, Format format);
// Parses a filter directive; false when it cannot be parsed.
bool parse_filter(std::string_view directive);

bool enabled(std::string_view target, Level level) noexcept;
void emit(std::string_view target, Level level, std::string_view message, Fields fields);

inline void error(std::string_view t, std::string_view m, Fields f = {}) {
  if (enabled(t, Level::Error)) emit(t, Level::Error, m, f);
}
inline void warn(std::string_view t, std::string_view m, Fields f = {}) {
  if (enabled(t, Level::Warn)) emit(t, Level::Warn, m, f);
}
inline void info(std::string_view t, std::string_view m, Fields f = {}) {
  if (enabled(t, Level::Info)) emit(t, Level::Info, m, f);
}
inline void debug(std::string_view t, std::string_view m, Fields f = {}) {
  if (enabled(t, Level::Debug)) emit(t, Level::Debug, m, f);
}
inline void trace(std::string_view t, std::string_view m, Fields f = {}) {
  if (enabled(t, Level::Trace)) emit(t, Level::Trace, m, f);
}

}  // namespace zyr::log
