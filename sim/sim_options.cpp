// Parsing of the simulated device's text: "sim" or "sim:key=value,...".
//
// Items are split at commas and each at its first "="; numbers are decimal
// or 0x-prefixed hexadecimal. fail=, no-ack= and hsp-stuck= may repeat and
// accumulate; every other key may appear once. Every refusal names the
// offending item so the user sees what to change.
#include "sim/sim_options.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "contract/registers.hpp"
#include "sim/operations.hpp"

namespace zyr::sim {
namespace {

using Fail = std::unexpected<std::string>;

// One errno a fail= item may give by name.
struct ErrnoName {
  std::string_view name;
  int value;
};

// The names fail= accepts after ":". They are matched exactly and are case-sensitive; any other
// errno must be given as a number.
constexpr std::array<ErrnoName, 18> kErrnoNames{{
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EINTR", EINTR},
    {"EIO", EIO},
    {"ENXIO", ENXIO},
    {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},
    {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},
    {"ENODEV", ENODEV},
    {"EINVAL", EINVAL},
    {"ENOTTY", ENOTTY},
    {"ENOSPC", ENOSPC},
    {"ETIMEDOUT", ETIMEDOUT},
    {"EOVERFLOW", EOVERFLOW},
    {"ENOSYS", ENOSYS},
}};

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  // Only a lowercase "0x" selects hexadecimal.
  int base = 10;
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be consumed and fit T: "12a", "+5" and an out-of-range value all give
  // nullopt, and so does a bare "0x", through the empty check.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "NAME#N" → (NAME, N); N = 0 when there is no "#".
std::expected<std::pair<std::string_view, std::uint32_t>, std::string> split_occurrence(std::string_view text,
                                                                                        std::string_view item) {
  // Only the first '#' splits, so "X#1#2" fails to parse. "#0" is refused, which keeps 0 free to
  // mean that no occurrence was given.
  const auto hash = text.find('#');
  if (hash == std::string_view::npos) return std::pair{text, std::uint32_t{0}};
  const auto n = parse_number<std::uint32_t>(text.substr(hash + 1));
  if (!n || *n == 0) return Fail(fmt::format("\"{}\": the occurrence after \"#\" must be a number from 1", item));
  return std::pair{text.substr(0, hash), *n};
}

std::expected<std::uint32_t, std::string> parse_hsp_register(std::string_view text, std::string_view item) {
  const auto offset = parse_number<std::uint32_t>(text);
  // Only the host and device mark registers can be named, in decimal or hex.
  if (!offset || (*offset != contract::kHostMarkRegister && *offset != contract::kDeviceMarkRegister)) {
    return Fail(fmt::format("\"{}\": the register must be 0x{:x} or 0x{:x}", item, contract::kHostMarkRegister,
                            contract::kDeviceMarkRegister));
  }
  return *offset;
}

// The value has the form OP[#N][:HOW]. With no HOW the fault returns -1 with EIO. The operation is
// checked against sim_operation_names before HOW is read. Example: "map#2:ENOMEM" fails the second
// mapping with ENOMEM.
std::expected<RequestFault, std::string> parse_fail(std::string_view value, std::string_view item) {
  const auto colon = value.find(':');
  auto target = split_occurrence(value.substr(0, colon), item);
  if (!target) return Fail(target.error());
  RequestFault fault;
  fault.operation = std::string(target->first);
  fault.occurrence = target->second;
  fault.error = EIO;
  const auto& names = sim_operation_names();
  if (std::find(names.begin(), names.end(), target->first) == names.end()) {
    std::string known;
    for (const auto name : names) known += (known.empty() ? "" : ", ") + std::string(name);
    return Fail(fmt::format("\"{}\": unknown operation \"{}\" (known: {})", item, target->first, known));
  }
  if (colon == std::string_view::npos) return fault;

  const std::string_view how = value.substr(colon + 1);
  // "+N" is allowed only for operations that request_of maps to a driver request, so the open and
  // the mapping cannot return a positive value. The errno then stays 0.
  if (how.starts_with("+")) {
    const auto result = parse_number<std::int32_t>(how.substr(1));
    if (!result || *result <= 0) return Fail(fmt::format("\"{}\": \"+N\" needs a positive return value", item));
    if (!request_of(fault.operation)) {
      return Fail(fmt::format("\"{}\": {} cannot return a positive value; give an errno", item, fault.operation));
    }
    fault.result = *result;
    fault.error = 0;
    return fault;
  }
  for (const auto& e : kErrnoNames) {
    if (e.name == how) {
      fault.error = e.value;
      return fault;
    }
  }
  // A numeric errno must lie from 1 to 4095; names are tried first, so "EIO" never reaches here.
  const auto number = parse_number<std::int32_t>(how);
  if (!number || *number <= 0 || *number > 4095) {
    return Fail(
        fmt::format("\"{}\": \"{}\" is neither an errno name (EIO, ENOTTY, ...), an errno number, nor +N", item, how));
  }
  fault.error = *number;
  return fault;
}

// Sets the field for one key=value item. Every check names the whole item in its message.
std::expected<void, std::string> apply(SimOptions& options, std::string_view key, std::string_view value,
                                       std::string_view item) {
  if (key == "tiles") {
    const auto n = parse_number<std::uint32_t>(value);
    if (!n || *n == 0 || *n > 2048) return Fail(fmt::format("\"{}\": tiles must be a number from 1 to 2048", item));
    options.tiles = *n;
  } else if (key == "ack-latency-us") {
    const auto n = parse_number<std::uint32_t>(value);
    if (!n) return Fail(fmt::format("\"{}\": expected a number of microseconds", item));
    options.ack_latency = std::chrono::microseconds(*n);
  } else if (key == "autoloader-busy-us") {
    if (value == "forever") {
      // "forever" empties the optional, which the options read as an autoloader that stays busy.
      options.autoloader_busy.reset();
    } else {
      const auto n = parse_number<std::uint32_t>(value);
      if (!n) return Fail(fmt::format("\"{}\": expected a number of microseconds or \"forever\"", item));
      options.autoloader_busy = std::chrono::microseconds(*n);
    }
  } else if (key == "autoloader-hang") {
    const auto n = parse_number<std::uint32_t>(value);
    if (!n || *n == 0) return Fail(fmt::format("\"{}\": expected the number of an autoloader command, from 1", item));
    options.autoloader_hang = *n;
  } else if (key == "initial-mark") {
    const auto n = parse_number<std::uint32_t>(value);
    if (!n || *n == 0 || *n > 0xFFFF) return Fail(fmt::format("\"{}\": expected a mark from 1 to 65535", item));
    options.initial_mark = *n;
  } else if (key == "announce-busy") {
    const auto n = parse_number<std::uint32_t>(value);
    if (!n || *n == 0) return Fail(fmt::format("\"{}\": expected a non-zero device mark value", item));
    options.announce_busy = *n;
  } else if (key == "raise-mark") {
    const auto colon = value.find(':');
    auto target = split_occurrence(value.substr(0, colon), item);
    if (!target) return Fail(target.error());
    auto offset = parse_hsp_register(target->first, item);
    if (!offset) return Fail(offset.error());
    // A raise-mark without "#N" raises after the first acknowledgement, and one without ":V"
    // raises 5. Example: "raise-mark=REG#3:7" puts 7 there after the third acknowledgement.
    RaisedMark raised{*offset, target->second == 0 ? 1 : target->second, 5};
    if (colon != std::string_view::npos) {
      const auto v = parse_number<std::uint32_t>(value.substr(colon + 1));
      if (!v || *v == 0) return Fail(fmt::format("\"{}\": the raised value must be a non-zero number", item));
      raised.value = *v;
    }
    options.raised.push_back(raised);
  } else if (key == "bring-up") {
    if (value != "checked" && value != "free")
      return Fail(fmt::format("\"{}\": expected \"checked\" or \"free\"", item));
    options.checked_bring_up = value == "checked";
  } else if (key == "timing") {
    if (value == "timed") {
      options.timing = ApplicationTiming::Timed;
    } else if (value == "instant") {
      options.timing = ApplicationTiming::Instant;
    } else {
      return Fail(fmt::format("\"{}\": expected \"timed\" or \"instant\"", item));
    }
  } else if (key == "mailbox-word0") {
    const auto n = parse_number<std::uint32_t>(value);
    if (!n) return Fail(fmt::format("\"{}\": expected a 32-bit number", item));
    options.mailbox_word0 = *n;
  } else if (key == "fail") {
    auto fault = parse_fail(value, item);
    if (!fault) return Fail(fault.error());
    options.failures.push_back(std::move(*fault));
  } else if (key == "no-ack") {
    auto target = split_occurrence(value, item);
    if (!target) return Fail(target.error());
    auto offset = parse_hsp_register(target->first, item);
    if (!offset) return Fail(offset.error());
    // Here occurrence 0, from a value without "#", means every mark on that register goes
    // unacknowledged.
    options.unacknowledged.push_back({*offset, target->second});
  } else if (key == "hsp-stuck") {
    const auto colon = value.find(':');
    auto offset = parse_hsp_register(value.substr(0, colon), item);
    if (!offset) return Fail(offset.error());
    // hsp-stuck takes no "#N": the register stays stuck from the start, at 1 unless ":V" gives
    // another non-zero value.
    StuckRegister stuck{*offset, 1};
    if (colon != std::string_view::npos) {
      const auto v = parse_number<std::uint32_t>(value.substr(colon + 1));
      if (!v || *v == 0) return Fail(fmt::format("\"{}\": the stuck value must be a non-zero number", item));
      stuck.value = *v;
    }
    options.stuck.push_back(stuck);
  } else if (key == "dump") {
    if (value.empty()) return Fail(fmt::format("\"{}\": expected a directory", item));
    options.dump_directory = std::string(value);
  } else {
    return Fail(
        fmt::format("unknown option \"{}\" (known: tiles, ack-latency-us, autoloader-busy-us, "
                    "autoloader-hang, initial-mark, announce-busy, raise-mark, timing, bring-up, mailbox-word0, fail, "
                    "no-ack, hsp-stuck, dump)",
                    key));
  }
  return {};
}

}  // namespace

bool is_sim_device_text(std::string_view device_text) noexcept {
  // "simulator" or "sim," does not match; only "sim" itself or a "sim:" prefix does.
  return device_text == "sim" || device_text.starts_with("sim:");
}

std::expected<SimOptions, std::string> parse_sim_options(std::string_view device_text) {
  if (!is_sim_device_text(device_text))
    return Fail(fmt::format("\"{}\" does not select the simulated device", device_text));
  SimOptions options;
  // Skips "sim"; what remains is either empty or starts with ':'. "sim" and "sim:" both give the
  // defaults.
  std::string_view rest = device_text.substr(3);
  if (rest.empty()) return options;
  rest.remove_prefix(1);  // ':'
  if (rest.empty()) return options;

  // The views point into device_text, which outlives this call.
  std::set<std::string_view> seen;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // Only the first '=' splits, so a value may hold further '=' or ':' characters.
    const auto eq = item.find('=');
    // A doubled comma or a trailing comma gives an empty item; "=5" is refused next, as an item
    // without a key.
    if (item.empty()) return Fail("empty option (two commas in a row, or a comma at an end)");
    if (eq == std::string_view::npos || eq == 0) return Fail(fmt::format("\"{}\": expected key=value", item));
    const std::string_view key = item.substr(0, eq);
    const bool accumulates = key == "fail" || key == "no-ack" || key == "hsp-stuck" || key == "raise-mark";
    // The duplicate check runs before the value is parsed, so a repeated single-use key is refused
    // even when its value is valid.
    if (!accumulates && !seen.insert(key).second) return Fail(fmt::format("option \"{}\" given twice", key));
    if (auto r = apply(options, key, item.substr(eq + 1), item); !r) return Fail(r.error());
    // The last item has no comma after it, and reaching it ends the loop.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return options;
}

}  // namespace zyr::sim
