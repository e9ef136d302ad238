// Host memory the device reads and writes once the driver has registered it.
//
// HostBuffer is a fresh anonymous private mapping, populated (every page
// faulted in at once) and zero-filled by the kernel, owned by exactly one object and
// unmapped when that object goes away. BufferAttachment is the driver
// registration of one buffer under a slot number, detached when it goes
// away; it holds no pointer to the buffer, so the owner declares the buffer
// first and the attachment after it, and releases them in reverse order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/device/device.hpp"
#include "driver/device/driver_error.hpp"

namespace zyr::driver {

class HostBuffer {
 public:
  // Maps `size` bytes (MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE), which
  // read as 0. Io "allocate pinned host buffer" when the mapping fails; a
  // size of 0 fails there too, with the kernel's EINVAL.
  static DriverResult<HostBuffer> create(std::size_t size);

  HostBuffer(HostBuffer&& other) noexcept;
  HostBuffer& operator=(HostBuffer&& other) noexcept;
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  ~HostBuffer();

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::span<std::uint8_t> bytes_mut() noexcept { return {data_, size_}; }
  std::uint8_t* data() noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  HostBuffer(std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
  void release() noexcept;

  std::uint8_t* data_;
  std::size_t size_;
};

class BufferAttachment {
 public:
  // Registers [address, address + size) with the driver under `index`
  // (Device::attach_buffer); on failure nothing is attached.
  static DriverResult<BufferAttachment> create(const Device& device, std::uint32_t index, const void* address,
                                               std::size_t size);

  BufferAttachment(BufferAttachment&& other) noexcept;
  BufferAttachment& operator=(BufferAttachment&&) = delete;
  BufferAttachment(const BufferAttachment&) = delete;
  BufferAttachment& operator=(const BufferAttachment&) = delete;
  // Detaches the slot; failures are ignored.
  ~BufferAttachment();

  std::uint32_t index() const noexcept { return index_; }

 private:
  BufferAttachment(const Device& device, std::uint32_t index) noexcept : device_(&device), index_(index) {}

  const Device* device_;  // null once moved from
  std::uint32_t index_;
};

}  // namespace zyr::driver
