// HostBuffer and BufferAttachment: see host_buffer.hpp.
//
// Both are move-only owners whose moved-from state owns nothing, so a
// release happens exactly once whichever object ends up holding the
// resource.
#include "driver/device/host_buffer.hpp"

#include <sys/mman.h>

#include <utility>

namespace zyr::driver {

static_assert((MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE) == 0x8022);

DriverResult<HostBuffer> HostBuffer::create(std::size_t size) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  // A fresh anonymous mapping reads as zeros: the kernel hands out cleared
  // pages, so the buffer starts zero-filled without a pass over it here.
  if (data == MAP_FAILED) return std::unexpected(io_error("allocate pinned host buffer"));
  return HostBuffer(static_cast<std::uint8_t*>(data), size);
}

HostBuffer::HostBuffer(HostBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HostBuffer& HostBuffer::operator=(HostBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

HostBuffer::~HostBuffer() { release(); }

void HostBuffer::release() noexcept {
  if (data_ != nullptr) (void)::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

DriverResult<BufferAttachment> BufferAttachment::create(const Device& device, std::uint32_t index, const void* address,
                                                        std::size_t size) {
  if (auto r = device.attach_buffer(index, address, size); !r) return std::unexpected(r.error());
  return BufferAttachment(device, index);
}

BufferAttachment::BufferAttachment(BufferAttachment&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)), index_(other.index_) {}

BufferAttachment::~BufferAttachment() {
  if (device_ != nullptr) device_->detach_buffer(index_);
}

}  // namespace zyr::driver
