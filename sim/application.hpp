// The simulated application: the tile program that runs once loading has
// ended with the application's initial synchronisation, and that serves the
// host exchange the way a real application does.
//
// Start-up handshake. The host announces itself by writing 1 to the HSP
// host mark; the application takes that mark. The host then registers its
// host pages and writes 1 to the device mark; the application checks that
// every page its call table needs is registered, and clears the device mark
// after the acknowledgement latency. From then on every 1 the host writes
// to the device mark is one phase of a host call, and every phase is
// acknowledged the same way.
//
// Host calls. At the first phase of a call the application reads the
// command word from the command page and looks it up in its call table
// (contract/call_table.hpp). It then takes the command: it writes the word's
// complement back, so that a later first phase that finds that complement
// knows the host acknowledged before writing a new command word. A command
// that is not in the table, an application without a table, or a call whose
// input string is longer than all the device's tile memory together gets
// its phases acknowledged and nothing else.
//
// A call in the table moves data on the schedule the host keeps for
// streaming calls, which also serves plain calls, whose inputs and outputs
// sit in separate page bytes for the whole call. With I input batches:
//
//   even phase 2b, b < I   read input batch b (the host delivered it just before)
//   odd phase 2I + 1 + 2k  compute the result once, write output batch k
//                          (the host captures it in the next phase, 2I + 2 + 2k)
//   last phase            read every input batch not read yet, compute, write
//                          every output batch not written yet; the host
//                          collects them after this phase
//
// Every read and write of host memory is recorded in the event log as a
// DeviceRead or DeviceWrite. Deviations from the protocol (a device mark
// before the host announced itself, a page that is not registered or too
// short, an acknowledgement before the command word) are protocol
// violations (protocol_violations.hpp): the device records them and halts,
// so the host's next wait times out, as with a real device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "contract/call_table.hpp"
#include "sim/tile_program.hpp"

namespace zyr::sim {

class ApplicationProgram final : public TileProgram {
 public:
  explicit ApplicationProgram(std::optional<contract::CallTable> table) : table_(std::move(table)) {}
  // The application of a package whose tile 0 memory holds `table_bytes` at
  // the table's address: with the table when it decodes, without otherwise.
  static std::unique_ptr<ApplicationProgram> from_table_bytes(std::span<const std::uint8_t> table_bytes);

  std::string_view name() const noexcept override { return "application"; }
  void on_mark(DeviceModel& model, std::uint32_t register_offset, std::uint32_t mark) override;

  bool has_table() const noexcept { return table_.has_value(); }
  // Whether the start-up handshake has reached the host's acknowledgement.
  bool started() const noexcept { return state_ == State::Ready; }
  // Calls of the table run to their last phase so far.
  std::uint32_t calls_completed() const noexcept { return calls_completed_; }

 private:
  enum class State { WaitingForHost, HostAnnounced, Ready };

  struct Batch {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  // The call in progress and how far it got.
  struct RunningCall {
    const contract::TableCall* call = nullptr;
    std::uint32_t phase = 0;
    std::vector<std::uint8_t> input;  // the input string as read so far
    std::vector<Batch> input_batches;
    std::vector<Batch> output_batches;
    std::size_t inputs_read = 0;      // input batches read so far
    std::size_t outputs_written = 0;  // output batches written so far
    std::optional<std::vector<std::uint8_t>> result;
  };

  // What a timed phase owes when its work is done: the command word to
  // take, the output batches to write, whether the call then ends, and the
  // bytes it read at the mark, which the host must not have changed.
  struct SeenBytes {
    std::uint32_t page = 0;
    std::uint64_t offset = 0;
    std::vector<std::byte> bytes;
  };
  struct PendingWork {
    std::optional<std::uint32_t> take_command;
    std::vector<std::size_t> outputs;
    bool completes = false;
    std::vector<SeenBytes> read;
  };

  bool timed(const DeviceModel& model) const noexcept;
  // At the host's announcement: the load left the exchange buffers restored
  // and nothing registered. False after recording the violation.
  bool check_session_start(DeviceModel& model);
  void start_session(DeviceModel& model);
  void begin_call(DeviceModel& model);
  void finish_phase(DeviceModel& model);
  // Timed: keeps a copy of bytes read at the mark, to check at the finish.
  void remember(DeviceModel& model, std::uint32_t page, std::uint64_t offset, std::span<const std::byte> bytes);
  // Writes the complement of `command` over the command word. Taken by a
  // call, the word is the device's output like the call's own, and reaches
  // the host's view at its next fence (memory_ordering.hpp); the word left
  // at session start is written at once, as no completion precedes it.
  void take_command(DeviceModel& model, std::uint32_t command, bool by_call);
  void run_phase(DeviceModel& model);
  void read_input_batch(DeviceModel& model, std::size_t batch);
  void write_output_batch(DeviceModel& model, std::size_t batch);

  // The bytes [offset, offset + size) of registered page `page`, or an
  // empty span after recording the violation.
  std::span<std::byte> page_bytes(DeviceModel& model, std::uint32_t page, std::uint64_t offset, std::uint64_t size);

  std::optional<contract::CallTable> table_;
  State state_ = State::WaitingForHost;
  std::optional<std::uint32_t> taken_marker_;  // what the command word reads once taken
  std::optional<RunningCall> running_;
  std::uint32_t calls_completed_ = 0;
  PendingWork pending_;
  std::uint64_t generation_ = 0;  // the phase whose finish is scheduled last
};

}  // namespace zyr::sim
