// The simulated application: see application.hpp for the protocol it
// serves and its data schedule.
//
// on_mark() dispatches on the register and the handshake state; each phase
// of a table call moves its data at once, inside the host's mark write, and
// then schedules the acknowledgement after the configured latency. Moving
// the data first is what a real application does as well: it clears the
// device mark only when the host may touch the pages again.
#include "sim/application.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include <fmt/format.h>

#include "contract/call_table_codec.hpp"
#include "contract/registers.hpp"
#include "contract/tile_memory.hpp"
#include "sim/device_model.hpp"
#include "sim/host_operations.hpp"
#include "support/checked.hpp"

namespace zyr::sim {
namespace {

// A zero-filled input string; none beyond the machine's memory (asking an
// allocator for that would end the process, not fail).
std::optional<std::vector<std::uint8_t>> sized_string(std::uint64_t length) {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  const auto memory =
      checked_mul(static_cast<std::uint64_t>(std::max(pages, 0L)), static_cast<std::uint64_t>(std::max(page_size, 0L)));
  if (memory && length > *memory) return std::nullopt;
  try {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(length));
  } catch (const std::length_error&) {
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

std::uint64_t string_length(const std::vector<contract::TableSlice>& slices) {
  std::uint64_t length = 0;
  for (const auto& s : slices) {
    length = std::max(length, checked_add(s.file_offset, s.size).value_or(UINT64_MAX));
  }
  return length;
}

template <typename Batch>
std::vector<Batch> batches(const std::vector<std::uint32_t>& ends, std::size_t slices) {
  std::vector<Batch> out;
  if (ends.empty()) {
    for (std::size_t i = 0; i < slices; ++i) out.push_back({i, i + 1});
    return out;
  }
  std::size_t begin = 0;
  for (const std::uint32_t end : ends) {
    out.push_back({begin, end});
    begin = end;
  }
  return out;
}

}  // namespace

std::unique_ptr<ApplicationProgram> ApplicationProgram::from_table_bytes(std::span<const std::uint8_t> table_bytes) {
  auto table = contract::decode_call_table(table_bytes);
  if (!table) return std::make_unique<ApplicationProgram>(std::nullopt);
  return std::make_unique<ApplicationProgram>(std::move(*table));
}

void ApplicationProgram::on_mark(DeviceModel& model, std::uint32_t register_offset, std::uint32_t mark) {
  const auto latency = model.options().ack_latency;
  if (model.hsp().overran(register_offset)) {
    model.violate(ProtocolRule::EarlyMark,
                  fmt::format("mark {} written to 0x{:x} before the application cleared the previous one: the host "
                              "must wait for the register to read 0 before it acknowledges again",
                              mark, register_offset));
    return;
  }
  if (register_offset == contract::kHostMarkRegister) {
    // The initial synchronisation: the host has yet to announce a session.
    if (model.take_initial_sync()) {
      model.hsp().acknowledge(register_offset, latency);
      return;
    }
    // The host announces a session; anything half done is abandoned.
    if (!check_session_start(model)) return;
    state_ = State::HostAnnounced;
    running_.reset();
    pending_ = {};
    ++generation_;
    model.hsp().acknowledge(register_offset, latency);
    // An application that never gets ready: the host's first wait on the
    // device mark times out.
    if (const auto busy = model.options().announce_busy) model.hsp().device_write(contract::kDeviceMarkRegister, *busy);
    return;
  }
  switch (state_) {
    case State::WaitingForHost:
      model.violate(ProtocolRule::UnexpectedMark,
                    fmt::format("device mark {} before the host announced its session on 0x{:x}", mark,
                                contract::kHostMarkRegister));
      break;
    case State::HostAnnounced: start_session(model); break;
    case State::Ready:
      if (running_)
        run_phase(model);
      else
        begin_call(model);
      break;
  }
  if (!timed(model)) {
    model.hsp().acknowledge(register_offset, latency);
    return;
  }
  // The timed application works until the latency has passed: it checks
  // that the host left alone what it read at the mark, then writes what the
  // phase produces, then clears the mark.
  model.hsp().acknowledge_after(register_offset, latency, [this, &model, generation = ++generation_] {
    if (generation == generation_) finish_phase(model);
  });
}

bool ApplicationProgram::timed(const DeviceModel& model) const noexcept {
  return model.options().timing == ApplicationTiming::Timed;
}

bool ApplicationProgram::check_session_start(DeviceModel& model) {
  if (!model.exchange_buffers().restored()) {
    model.violate(ProtocolRule::ApplicationStart,
                  "host session announced while the exchange-buffer control registers or the CCSR are not restored: "
                  "the load puts them back before the application starts");
    return false;
  }
  const auto& slots = model.driver().slots();
  if (!slots.empty()) {
    model.violate(ProtocolRule::ApplicationStart,
                  fmt::format("host session announced with host memory still registered in slot {}: the load "
                              "detaches its transport, and a session registers its pages only after announcing itself",
                              slots.begin()->first));
    return false;
  }
  return true;
}

void ApplicationProgram::remember(DeviceModel& model, std::uint32_t page, std::uint64_t offset,
                                  std::span<const std::byte> bytes) {
  if (!timed(model)) return;
  pending_.read.push_back({page, offset, std::vector<std::byte>(bytes.begin(), bytes.end())});
}

void ApplicationProgram::finish_phase(DeviceModel& model) {
  PendingWork work = std::move(pending_);
  pending_ = {};
  for (const auto& seen : work.read) {
    const auto now = page_bytes(model, seen.page, seen.offset, seen.bytes.size());
    if (now.size() != seen.bytes.size()) return;
    if (!std::equal(now.begin(), now.end(), seen.bytes.begin())) {
      model.violate(ProtocolRule::HostChange,
                    fmt::format("host page {} bytes 0x{:x}..0x{:x} changed while the application was working on them: "
                                "the host must leave the pages alone until the device mark reads 0",
                                seen.page, seen.offset, seen.offset + seen.bytes.size()));
      return;
    }
  }
  if (work.take_command) take_command(model, *work.take_command, true);
  if (!running_) return;
  for (const std::size_t batch : work.outputs) write_output_batch(model, batch);
  if (work.completes) {
    running_.reset();
    ++calls_completed_;
  }
}

void ApplicationProgram::start_session(DeviceModel& model) {
  state_ = State::Ready;
  if (!table_) return;
  // The pages are registered by now: check that everything the table uses
  // is there, so that a host that forgot a page shows up at once.
  std::vector<std::uint32_t> needed{table_->command_page};
  for (const auto& call : table_->calls) {
    for (const auto* slices : {&call.inputs, &call.outputs}) {
      for (const auto& s : *slices) needed.push_back(s.page);
    }
  }
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  for (const std::uint32_t page : needed) {
    if (model.host_memory(page).empty()) {
      model.violate(ProtocolRule::HostPage, fmt::format("host page {} is not registered", page));
      return;
    }
  }
  // Leave a taken command word behind, so that a first phase before the
  // host writes its first command is recognised as well.
  const auto word = page_bytes(model, table_->command_page, table_->command_offset, 4);
  if (word.size() == 4) {
    std::uint32_t value;
    std::memcpy(&value, word.data(), 4);
    take_command(model, value, false);
  }
}

void ApplicationProgram::take_command(DeviceModel& model, std::uint32_t command, bool by_call) {
  const auto word = page_bytes(model, table_->command_page, table_->command_offset, 4);
  if (word.size() != 4) return;
  taken_marker_ = ~command;
  if (by_call) {
    std::array<std::byte, 4> bytes;
    std::memcpy(bytes.data(), &*taken_marker_, 4);
    model.memory_ordering().device_write(table_->command_page, table_->command_offset, bytes);
  } else {
    std::memcpy(word.data(), &*taken_marker_, 4);
  }
  model.events().record(
      {EventKind::DeviceWrite, table_->command_page, table_->command_offset, 0, 0, model.clock().now(), 4});
}

void ApplicationProgram::begin_call(DeviceModel& model) {
  if (!table_) return;
  const auto word = page_bytes(model, table_->command_page, table_->command_offset, 4);
  if (word.size() != 4) return;
  std::uint32_t command;
  std::memcpy(&command, word.data(), 4);
  model.events().record(
      {EventKind::DeviceRead, table_->command_page, table_->command_offset, 0, 0, model.clock().now(), 4});
  if (taken_marker_ && command == *taken_marker_) {
    model.violate(ProtocolRule::CommandWord,
                  fmt::format("a call was acknowledged before its command word: the command page still holds "
                              "0x{:x}, the word left when the last command was taken",
                              command));
    return;
  }
  const contract::TableCall* call = table_->find(command);
  if (call == nullptr) return;  // not ours: acknowledged only

  // The application holds the whole input string; one longer than all the
  // device's tile memory together cannot be its, and is only acknowledged.
  const std::uint64_t input_length = string_length(call->inputs);
  const std::uint64_t device_memory = std::uint64_t{model.options().tiles} * contract::kTileMemorySize;
  if (input_length > device_memory) return;
  RunningCall running;
  auto input = sized_string(input_length);
  if (!input) return;  // more than this host could give: acknowledged only
  running.input = std::move(*input);
  running.call = call;
  running.input_batches = batches<Batch>(call->input_batch_ends, call->inputs.size());
  running.output_batches = batches<Batch>(call->output_batch_ends, call->outputs.size());
  if (timed(model)) {
    remember(model, table_->command_page, table_->command_offset, word);
    pending_.take_command = command;
  } else {
    take_command(model, command, true);
  }
  running_ = std::move(running);
  run_phase(model);
}

void ApplicationProgram::run_phase(DeviceModel& model) {
  RunningCall& run = *running_;
  const std::uint32_t p = run.phase;
  const std::size_t inputs = run.input_batches.size();
  const bool last = p + 1 >= run.call->phases;
  std::vector<std::size_t> outputs;
  if (p % 2 == 0 && p / 2 < inputs && run.inputs_read == p / 2) {
    read_input_batch(model, p / 2);
  }
  if (p % 2 == 1 && p >= 2 * inputs + 1) {
    const std::size_t k = (p - 2 * inputs - 1) / 2;
    if (k < run.output_batches.size() && run.outputs_written == k) outputs.push_back(k);
  }
  if (last) {
    while (run.inputs_read < inputs) read_input_batch(model, run.inputs_read);
    for (std::size_t k = outputs.empty() ? run.outputs_written : outputs.back() + 1; k < run.output_batches.size();
         ++k) {
      outputs.push_back(k);
    }
  } else {
    ++run.phase;
  }
  if (timed(model)) {
    // Written when the phase's work is done, just before the mark clears.
    pending_.outputs = std::move(outputs);
    pending_.completes = last;
    return;
  }
  for (const std::size_t k : outputs) write_output_batch(model, k);
  if (last) {
    running_.reset();
    ++calls_completed_;
  }
}

void ApplicationProgram::read_input_batch(DeviceModel& model, std::size_t batch) {
  RunningCall& run = *running_;
  const Batch b = run.input_batches[batch];
  for (std::size_t i = b.begin; i < b.end; ++i) {
    const contract::TableSlice& s = run.call->inputs[i];
    const auto bytes = page_bytes(model, s.page, s.page_offset, s.size);
    if (bytes.size() != s.size) continue;
    if (!bytes.empty()) std::memcpy(run.input.data() + s.file_offset, bytes.data(), bytes.size());
    remember(model, s.page, s.page_offset, bytes);
    model.events().record({EventKind::DeviceRead, s.page, s.page_offset, 0, 0, model.clock().now(), s.size});
  }
  ++run.inputs_read;
}

void ApplicationProgram::write_output_batch(DeviceModel& model, std::size_t batch) {
  RunningCall& run = *running_;
  if (!run.result) run.result = apply_operation(run.call->operation, run.call->operand, run.input);
  const std::vector<std::uint8_t>& result = *run.result;
  const Batch b = run.output_batches[batch];
  for (std::size_t i = b.begin; i < b.end; ++i) {
    const contract::TableSlice& s = run.call->outputs[i];
    if (page_bytes(model, s.page, s.page_offset, s.size).size() != s.size) continue;
    // The output string is the result followed by zeros.
    std::vector<std::byte> bytes(s.size);
    const std::size_t from_result =
        s.file_offset < result.size() ? std::min<std::size_t>(result.size() - s.file_offset, s.size) : 0;
    if (from_result > 0) std::memcpy(bytes.data(), result.data() + s.file_offset, from_result);
    model.memory_ordering().device_write(s.page, s.page_offset, bytes);
    model.events().record({EventKind::DeviceWrite, s.page, s.page_offset, 0, 0, model.clock().now(), s.size});
  }
  ++run.outputs_written;
}

std::span<std::byte> ApplicationProgram::page_bytes(DeviceModel& model, std::uint32_t page, std::uint64_t offset,
                                                    std::uint64_t size) {
  const auto memory = model.host_memory(page);
  if (memory.empty()) {
    model.violate(ProtocolRule::HostPage, fmt::format("host page {} is not registered", page));
    return {};
  }
  const auto end = checked_add(offset, size);
  if (!end || *end > memory.size()) {
    model.violate(ProtocolRule::HostPage, fmt::format("host page {} holds {} bytes, the application needs {} from {}",
                                                      page, memory.size(), size, offset));
    return {};
  }
  return memory.subspan(offset, size);
}

}  // namespace zyr::sim
