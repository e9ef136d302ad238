// Running host calls on a started host session: the plain way and the
// streaming way.
//
// Every phase of a call is one exchange on the HSP device mark: wait
// until it reads 0, (streaming, even phases: move one batch and fence),
// write 1, wait until the application has cleared it again. A failure of
// that last wait is reported as the call's and the phase's own time-out,
// holding the wait's message.
//
// The plain way delivers the whole input before the first phase and reads
// the whole output after the last, with the output slices poisoned
// beforehand so that bytes the application did not write stand out. The
// streaming way is for calls whose inputs and outputs share page bytes:
// with I input batches, phases 0, 2, …, 2I − 2 deliver the input batches in
// order, phase 2I moves nothing, and phases 2I + 2, 2I + 4, … capture the
// output batches in order; output batches left over when the phases run
// out are captured by collect().
#include <fmt/format.h>

#include <algorithm>

#include "contract/registers.hpp"
#include "contract/timeouts.hpp"
#include "driver/host/host_session.hpp"
#include "support/log.hpp"

namespace zyr::driver {
namespace {

DriverError not_attached() { return DriverError::invalid("host session not attached"); }
DriverError unknown_call(std::string_view name) {
  return DriverError::invalid(fmt::format("unknown host call {}", name));
}

}  // namespace

DriverResult<std::vector<std::uint8_t>> HostSession::invoke(std::string_view name,
                                                            std::span<const std::uint8_t> input) {
  if (!attached()) return std::unexpected(not_attached());
  const package::HostCall* call = find_call(name);
  if (call != nullptr && host_call_reuses_storage(*call)) {
    auto streamed = invoke_streaming_deferred(name, input);
    if (!streamed) return std::unexpected(streamed.error());
    return collect(*streamed);
  }
  auto prepared = prepare(name, input);
  if (!prepared) return std::unexpected(prepared.error());
  return drive(std::move(*prepared));
}

DriverResult<package::HostCall> HostSession::prepare(std::string_view name, std::span<const std::uint8_t> input) {
  const package::HostCall* found = find_call(name);
  if (found == nullptr) return std::unexpected(unknown_call(name));
  package::HostCall call = *found;
  if (auto r = copy_input(storage_.bytes_mut(), pages_, call, input); !r) return std::unexpected(r.error());
  if (auto r = poison_output(storage_.bytes_mut(), pages_, call); !r) return std::unexpected(r.error());
  if (auto r = write_command(call); !r) return std::unexpected(r.error());
  return call;
}

DriverResult<std::vector<std::uint8_t>> HostSession::drive(package::HostCall call) {
  if (auto r = drive_handshake(call); !r) return std::unexpected(r.error());
  auto output = collect(call);
  if (!output) return output;
  log::info(log::kDriver, "host exchange call completed", {{"call", call.name}, {"output_bytes", output->size()}});
  return output;
}

DriverResult<void> HostSession::drive_handshake(const package::HostCall& call) {
  log::info(log::kDriver, "invoking host exchange call",
            {{"call", call.name}, {"command", call.command}, {"phases", call.phases}});
  for (std::uint32_t phase = 0; phase < call.phases; ++phase) {
    if (auto r = device_->wait_mark(contract::kDeviceMarkRegister, 0, contract::kMarkTimeout); !r) return r;
    if (auto r = acknowledge_device(); !r) return r;
    if (auto r = await_phase_end(call, phase); !r) return r;
  }
  return {};
}

DriverResult<void> HostSession::await_phase_end(const package::HostCall& call, std::uint32_t phase) const {
  auto r = device_->wait_mark(contract::kDeviceMarkRegister, 0, contract::kMarkTimeout);
  if (r) return r;
  return std::unexpected(DriverError::timeout(
      fmt::format("host call {} phase {}/{}: {}", call.name, phase, call.phases, r.error().message())));
}

DriverResult<package::HostCall> HostSession::invoke_streaming_deferred(std::string_view name,
                                                                       std::span<const std::uint8_t> input) {
  if (!attached()) return std::unexpected(not_attached());
  const package::HostCall* found = find_call(name);
  if (found == nullptr) return std::unexpected(unknown_call(name));
  package::HostCall call = *found;
  const auto input_length = host_input_length(call);
  if (!input_length) return std::unexpected(input_length.error());
  if (input.size() != *input_length) {
    return std::unexpected(DriverError::invalid(fmt::format("{} expects {} bytes", call.name, *input_length)));
  }
  auto output = new_output_string(call);
  if (!output) return std::unexpected(output.error());
  streamed_output_ = StreamedOutput{std::move(*output), 0};
  if (auto r = write_command(call); !r) return std::unexpected(r.error());
  log::info(log::kDriver, "invoking streaming host exchange call",
            {{"call", call.name}, {"command", call.command}, {"phases", call.phases}});

  const auto input_batches = host_batch_ranges(call.input_batch_ends, call.inputs.size());
  const auto output_batches = host_batch_ranges(call.output_batch_ends, call.outputs.size());
  // Batch ends come from the package, whose validation keeps them inside the
  // slice lists; the bounds here keep a host exchange made in code inside too.
  const auto slices_of = [](const BatchRange& b, std::size_t count) {
    return BatchRange{std::min(b.begin, count), std::min(std::max(b.begin, b.end), count)};
  };
  const std::size_t inputs = input_batches.size();
  for (std::uint32_t phase = 0; phase < call.phases; ++phase) {
    if (auto r = device_->wait_mark(contract::kDeviceMarkRegister, 0, contract::kMarkTimeout); !r)
      return std::unexpected(r.error());
    if (phase % 2 == 0) {
      const std::size_t b = phase / 2;
      if (b < inputs) {
        const BatchRange batch = slices_of(input_batches[b], call.inputs.size());
        for (std::size_t i = batch.begin; i < batch.end; ++i) {
          if (auto r = copy_input_slice(storage_.bytes_mut(), pages_, call.inputs[i], input); !r) {
            return std::unexpected(r.error());
          }
        }
      } else if (b > inputs && b - inputs - 1 < output_batches.size()) {
        const BatchRange batch = slices_of(output_batches[b - inputs - 1], call.outputs.size());
        for (std::size_t i = batch.begin; i < batch.end; ++i) {
          device_->fence();
          if (auto r = capture_output_slice(storage_.bytes(), pages_, call.outputs[i], *streamed_output_); !r) {
            return std::unexpected(r.error());
          }
        }
      }
      // An even phase beyond the last output batch moves nothing.
      device_->fence();
    }
    if (auto r = acknowledge_device(); !r) return std::unexpected(r.error());
    if (auto r = await_phase_end(call, phase); !r) return std::unexpected(r.error());
  }
  return call;
}

DriverResult<std::vector<std::uint8_t>> HostSession::collect(const package::HostCall& call) {
  std::optional<StreamedOutput> pending = std::exchange(streamed_output_, std::nullopt);
  // The device's output is read only after a fence that follows the
  // completion the host has seen.
  if (!pending) {
    device_->fence();
    return copy_output(storage_.bytes(), pages_, call);
  }
  for (std::size_t i = pending->captured; i < call.outputs.size(); ++i) {
    device_->fence();
    if (auto r = capture_output_slice(storage_.bytes(), pages_, call.outputs[i], *pending); !r) {
      return std::unexpected(r.error());
    }
  }
  return std::move(pending->bytes);
}

}  // namespace zyr::driver
