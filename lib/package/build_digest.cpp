// Application::build_digest: the SHA-256 that names a package's content.
//
// The digest covers the model in a fixed byte order: the header constants,
// the compiler version, every blob digest, every tile with its segments, the
// three binding lists, the host exchange, the entry points and the
// configuration writes. Integers are little-endian of fixed width, counts are
// 8-byte lengths (hash_len), texts are a length and their bytes
// (hash_string), and two optional parts are marked by an ASCII label so
// that packages without them keep the digest they had before the part
// existed. Small fields are gathered in a buffer and hashed in blocks rather
// than one library call per four bytes.
#include <array>
#include <cstring>
#include <string_view>

#include "package/application.hpp"

namespace zyr::package {
namespace {

class DigestWriter {
 public:
  void u32(std::uint32_t v) { little_endian(v, 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  void hash_len(std::size_t n) { u64(static_cast<std::uint64_t>(n)); }
  void hash_string(std::string_view s) {
    hash_len(s.size());
    bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  }
  void label(std::string_view s) { bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }
  void bytes(std::span<const std::uint8_t> b) {
    if (b.size() > buffer_.size() - used_) flush();
    if (b.size() > buffer_.size()) {
      hasher_.update(b);
      return;
    }
    std::memcpy(buffer_.data() + used_, b.data(), b.size());
    used_ += b.size();
  }
  Sha256Digest finish() {
    flush();
    return hasher_.finish();
  }

 private:
  void little_endian(std::uint64_t v, std::size_t width) {
    if (buffer_.size() - used_ < width) flush();
    for (std::size_t i = 0; i < width; ++i) buffer_[used_++] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void flush() {
    if (used_ != 0) hasher_.update({buffer_.data(), used_});
    used_ = 0;
  }

  Sha256 hasher_;
  std::array<std::uint8_t, 4096> buffer_;
  std::size_t used_ = 0;
};

void hash_bindings(DigestWriter& w, const std::vector<Binding>& bindings) {
  w.hash_len(bindings.size());
  for (const Binding& b : bindings) {
    w.hash_string(b.name);
    w.hash_string(b.dtype);
    w.hash_len(b.shape.size());
    for (const std::uint32_t d : b.shape) w.u32(d);
    w.hash_len(b.slices.size());
    for (const RegionSlice& s : b.slices) {
      w.u32(s.tile);
      w.u32(s.tile_address);
      w.u64(s.file_offset);
      w.u64(s.size);
    }
  }
}

void hash_host_slices(DigestWriter& w, const std::vector<HostSlice>& slices) {
  w.hash_len(slices.size());
  for (const HostSlice& s : slices) {
    w.u32(s.page);
    w.u64(s.page_offset);
    w.u64(s.file_offset);
    w.u64(s.size);
  }
}

}  // namespace

Sha256Digest Application::build_digest() const {
  DigestWriter w;
  w.u32(kSchemaVersion);
  w.hash_string(kTarget);
  w.u32(kTileMemoryBase);
  w.u32(kTileMemorySize);
  w.hash_string(compiler_version);

  w.hash_len(blobs.size());
  for (const Blob& blob : blobs) w.bytes(blob.digest);

  w.hash_len(tiles.size());
  for (const TileImage& tile : tiles) {
    w.u32(tile.physical_tile);
    w.u32(tile.entry_point);
    w.u32(tile.command_address);
    w.u32(tile.diagnostic_address);
    w.hash_len(tile.segments.size());
    for (const Segment& s : tile.segments) {
      w.u32(s.address);
      w.u32(s.memory_size);
      w.u64(static_cast<std::uint64_t>(s.blob));
      w.u64(s.blob_offset);
      w.u32(s.file_size);
      w.u32(s.flags);
    }
  }

  hash_bindings(w, inputs);
  hash_bindings(w, outputs);
  hash_bindings(w, weights);

  const HostExchange& h = host_exchange;
  w.u32(h.startup_mark);
  w.u32(h.command_page);
  w.u64(h.command_offset);
  w.hash_len(h.pages.size());
  for (const HostPage& p : h.pages) {
    w.u32(p.index);
    w.u64(p.size);
  }
  w.hash_len(h.attach_order.size());
  for (const std::uint32_t p : h.attach_order) w.u32(p);
  w.hash_len(h.calls.size());
  for (const HostCall& c : h.calls) {
    w.hash_string(c.name);
    w.u32(c.command);
    w.u32(c.phases);
    w.u32(c.invocations);
    hash_host_slices(w, c.inputs);
    hash_host_slices(w, c.outputs);
    if (!c.input_batch_ends.empty() || !c.output_batch_ends.empty()) {
      w.label("host-batches");
      w.hash_len(c.input_batch_ends.size());
      for (const std::uint32_t e : c.input_batch_ends) w.u32(e);
      w.hash_len(c.output_batch_ends.size());
      for (const std::uint32_t e : c.output_batch_ends) w.u32(e);
    }
  }

  w.hash_len(entry_points.size());
  for (const EntryPoint& e : entry_points) {
    w.hash_string(e.name);
    w.u32(e.command);
    if (e.external_syncs != 0) {
      w.label("external-syncs");
      w.u32(e.external_syncs);
    }
  }

  w.hash_len(device_config_writes.size());
  for (const DeviceConfigWrite& c : device_config_writes) {
    w.u32(c.offset);
    w.u32(c.value);
  }
  return w.finish();
}

}  // namespace zyr::package
