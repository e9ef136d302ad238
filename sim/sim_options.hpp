// The options of the simulated device, read from the device text.
//
// "sim" alone is the simulated device with its defaults; "sim:" followed by
// comma-separated key=value items changes them or injects faults. Any other
// device text is a node path for the Linux backend. sim/README.md lists the
// keys; parse_sim_options refuses an unknown key, a malformed value and a
// repeated key that does not accumulate, with a message naming the item.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyr::sim {

// A driver request (or the open or the mapping of the node) that fails.
struct RequestFault {
  std::string operation;         // a name from sim_operation_names()
  std::uint32_t occurrence = 0;  // 0: every time; N: only the Nth time
  int result = -1;               // the value returned: -1, or a positive value
  int error = 0;                 // errno set with the failure (0 with a positive result)
};

// A host mark on an HSP register that the device never acknowledges.
struct MarkFault {
  std::uint32_t register_offset = 0;
  std::uint32_t occurrence = 0;  // 0: every mark; N: only the Nth non-zero write
};

// An HSP register that does not clear: a write of 0 leaves `value`.
struct StuckRegister {
  std::uint32_t register_offset = 0;
  std::uint32_t value = 1;
};

// An HSP register the device raises by itself once the host has seen the
// Nth acknowledgement on it (read it back as 0): from then on it reads `value`.
struct RaisedMark {
  std::uint32_t register_offset = 0;
  std::uint32_t occurrence = 1;
  std::uint32_t value = 5;
};

// How the application serves the host exchange: Timed, the default, works
// over virtual time after each mark and clears it only when done; Instant
// moves its data at the moment the host writes the mark.
enum class ApplicationTiming : std::uint8_t { Timed, Instant };

struct SimOptions {
  std::uint32_t tiles = 2048;
  // How long the device takes to acknowledge a host mark.
  std::chrono::microseconds ack_latency{200};
  // How long the autoloader stays busy after a command; none: for ever.
  std::optional<std::chrono::microseconds> autoloader_busy{std::chrono::microseconds{500}};
  // The autoloader command (counted from 1) that never completes; 0: none.
  std::uint32_t autoloader_hang = 0;
  // The initial synchronisation mark the application expects; none: any.
  std::optional<std::uint32_t> initial_mark;
  // The value the application puts in the device mark when the host
  // announces its session, and keeps there; none: it leaves the mark alone.
  std::optional<std::uint32_t> announce_busy;
  std::vector<RaisedMark> raised;
  ApplicationTiming timing = ApplicationTiming::Timed;
  // Whether the autoloader refuses an upload on a device not brought up (bring_up.hpp).
  bool checked_bring_up = false;
  // The control unit's answer word 0, replacing the genuine one.
  std::optional<std::uint32_t> mailbox_word0;
  std::vector<RequestFault> failures;
  std::vector<MarkFault> unacknowledged;
  std::vector<StuckRegister> stuck;
  // Where each loaded tile's memory is written when the node is closed.
  std::optional<std::string> dump_directory;
};

// True for "sim" and for "sim:..." — the texts that select the simulated device.
bool is_sim_device_text(std::string_view device_text) noexcept;

// Parses a device text that selects the simulated device.
std::expected<SimOptions, std::string> parse_sim_options(std::string_view device_text);

// The operation names accepted by fail=: the node's open and mapping, then
// the eleven driver requests.
const std::vector<std::string_view>& sim_operation_names();

}  // namespace zyr::sim
