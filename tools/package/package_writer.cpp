// Serialising a RawPackage with the generated Cap'n Proto builders.
//
// Every field is set from the RawPackage as it stands; lists are always
// written (an empty list and an absent pointer read the same), except the
// host exchange and build digest, whose absence is part of what a test may
// want to write. The message is streamed to the file segment by segment.
#include "package/package_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/exception.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "package/schema/application.capnp.h"

namespace zyr::package_writer {
namespace {

namespace s = package::schema;

// The readers borrow the vector's or string's bytes; setting them copies the bytes into the
// message, so the source only has to live until the set call returns.
capnp::Data::Reader data(const std::vector<std::uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }
capnp::Text::Reader text(const std::string& t) { return {t.c_str(), t.size()}; }

std::uint32_t blob_index(std::size_t blob) {
  // Throws instead of truncating; write_package turns this into an Error, while serialize lets it
  // propagate.
  if (blob > UINT32_MAX) throw std::invalid_argument("segment blob index does not fit in 32 bits");
  return static_cast<std::uint32_t>(blob);
}

// The caller sizes `out` to bindings.size() with its init call; each binding's shape and slices
// lists are sized here before being filled.
void write_bindings(capnp::List<s::Binding>::Builder out, const std::vector<package::Binding>& bindings) {
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const auto& b = bindings[i];
    auto o = out[i];
    o.setName(text(b.name));
    o.setDtype(text(b.dtype));
    auto shape = o.initShape(b.shape.size());
    for (std::size_t d = 0; d < b.shape.size(); ++d) shape.set(d, b.shape[d]);
    auto slices = o.initSlices(b.slices.size());
    for (std::size_t k = 0; k < b.slices.size(); ++k) {
      slices[k].setTile(b.slices[k].tile);
      slices[k].setTileAddress(b.slices[k].tile_address);
      slices[k].setFileOffset(b.slices[k].file_offset);
      slices[k].setSize(b.slices[k].size);
    }
  }
}

void write_host_slices(capnp::List<s::HostSlice>::Builder out, const std::vector<package::HostSlice>& slices) {
  for (std::size_t k = 0; k < slices.size(); ++k) {
    out[k].setPage(slices[k].page);
    out[k].setPageOffset(slices[k].page_offset);
    out[k].setFileOffset(slices[k].file_offset);
    out[k].setSize(slices[k].size);
  }
}

// `out` must already hold values.size() elements, as each caller sizes it with the matching init
// call.
void write_u32_list(capnp::List<std::uint32_t>::Builder out, const std::vector<std::uint32_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) out.set(i, values[i]);
}

void write_host_exchange(s::HostExchange::Builder out, const package::HostExchange& h) {
  out.setStartupMark(h.startup_mark);
  out.setCommandPage(h.command_page);
  out.setCommandOffset(h.command_offset);
  auto pages = out.initPages(h.pages.size());
  for (std::size_t i = 0; i < h.pages.size(); ++i) {
    pages[i].setIndex(h.pages[i].index);
    pages[i].setSize(h.pages[i].size);
  }
  write_u32_list(out.initAttachOrder(h.attach_order.size()), h.attach_order);
  auto calls = out.initCalls(h.calls.size());
  for (std::size_t i = 0; i < h.calls.size(); ++i) {
    const auto& c = h.calls[i];
    auto o = calls[i];
    o.setName(text(c.name));
    o.setCommand(c.command);
    o.setPhases(c.phases);
    write_host_slices(o.initInputs(c.inputs.size()), c.inputs);
    write_host_slices(o.initOutputs(c.outputs.size()), c.outputs);
    o.setInvocations(c.invocations);
    write_u32_list(o.initInputBatchEnds(c.input_batch_ends.size()), c.input_batch_ends);
    write_u32_list(o.initOutputBatchEnds(c.output_batch_ends.size()), c.output_batch_ends);
  }
}

}  // namespace

void build_message(capnp::MessageBuilder& message, const RawPackage& p) {
  auto root = message.initRoot<s::Application>();
  root.setSchemaVersion(p.schema_version);
  root.setCompilerVersion(text(p.compiler_version));
  root.setTarget(text(p.target));
  root.setTileMemoryBase(p.tile_memory_base);
  root.setTileMemorySize(p.tile_memory_size);

  auto blobs = root.initBlobs(p.blobs.size());
  for (std::size_t i = 0; i < p.blobs.size(); ++i) {
    const auto& b = p.blobs[i];
    blobs[i].setSha256(data(b.sha256));
    blobs[i].setUncompressedSize(b.uncompressed_size);
    // The stored codec number is cast to the schema enum as it is, with 0 for raw and 1 for zstd
    // as encode_blob sets them.
    blobs[i].setCodec(static_cast<s::BlobCodec>(b.codec));
    blobs[i].setData(data(b.data));
  }

  auto tiles = root.initTiles(p.tiles.size());
  for (std::size_t i = 0; i < p.tiles.size(); ++i) {
    const auto& t = p.tiles[i];
    auto o = tiles[i];
    o.setPhysicalTile(t.physical_tile);
    o.setEntryPoint(t.entry_point);
    o.setCommandAddress(t.command_address);
    o.setDiagnosticAddress(t.diagnostic_address);
    auto segments = o.initSegments(t.segments.size());
    for (std::size_t k = 0; k < t.segments.size(); ++k) {
      const auto& sg = t.segments[k];
      segments[k].setAddress(sg.address);
      segments[k].setMemorySize(sg.memory_size);
      // Segment blob indexes are size_t in the model and 32-bit in the schema, so they pass
      // through the range check.
      segments[k].setBlobIndex(blob_index(sg.blob));
      segments[k].setBlobOffset(sg.blob_offset);
      segments[k].setFileSize(sg.file_size);
      segments[k].setFlags(sg.flags);
    }
  }

  write_bindings(root.initInputs(p.inputs.size()), p.inputs);
  write_bindings(root.initOutputs(p.outputs.size()), p.outputs);
  write_bindings(root.initWeights(p.weights.size()), p.weights);
  if (p.host_exchange) write_host_exchange(root.initHostExchange(), *p.host_exchange);

  auto entries = root.initEntryPoints(p.entry_points.size());
  for (std::size_t i = 0; i < p.entry_points.size(); ++i) {
    entries[i].setName(text(p.entry_points[i].name));
    entries[i].setCommand(p.entry_points[i].command);
    entries[i].setExternalSyncs(p.entry_points[i].external_syncs);
  }
  if (p.build_digest) root.setBuildDigest(data(*p.build_digest));

  auto writes = root.initDeviceConfigWrites(p.device_config_writes.size());
  for (std::size_t i = 0; i < p.device_config_writes.size(); ++i) {
    writes[i].setOffset(p.device_config_writes[i].offset);
    writes[i].setValue(p.device_config_writes[i].value);
  }
}

// Only the compiler version, the blob digests and the model lists are copied in, so the schema
// version, target, tile memory fields and each blob's codec and data do not affect the build
// digest; re-encoding a blob leaves the digest unchanged.
Sha256Digest model_digest(const RawPackage& p) {
  package::Application app;
  app.compiler_version = p.compiler_version;
  app.blobs.reserve(p.blobs.size());
  for (const RawBlob& b : p.blobs) {
    package::Blob blob;
    blob.digest.fill(0);
    // A stored digest of the wrong length is cut or zero-padded to the digest size; for example, a
    // 31-byte sha256 leaves the last byte 0.
    std::copy_n(b.sha256.begin(), std::min(b.sha256.size(), blob.digest.size()), blob.digest.begin());
    app.blobs.push_back(std::move(blob));
  }
  app.tiles = p.tiles;
  app.inputs = p.inputs;
  app.outputs = p.outputs;
  app.weights = p.weights;
  if (p.host_exchange) app.host_exchange = *p.host_exchange;
  app.entry_points = p.entry_points;
  app.device_config_writes = p.device_config_writes;
  return app.build_digest();
}

// Overwrites any build digest already present; call it after all changes to the model fields.
void seal(RawPackage& p) {
  const Sha256Digest d = model_digest(p);
  p.build_digest = std::vector<std::uint8_t>(d.begin(), d.end());
}

// Produces the same message in memory as one flat array, while write_package streams it to a file.
std::vector<std::uint8_t> serialize(const RawPackage& p) {
  capnp::MallocMessageBuilder message;
  build_message(message, p);
  const auto words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  return {bytes.begin(), bytes.end()};
}

Result<void> write_package(const RawPackage& p, const std::string& path) {
  std::optional<Error> failure;
  try {
    // The message is built before the file is opened, so an error in build_message, such as an
    // oversized blob index, leaves any existing file untouched.
    capnp::MallocMessageBuilder message;
    build_message(message, p);
    // O_TRUNC replaces the contents of an existing file in place; the 0666 mode is narrowed by the
    // process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_os_error().context("create " + path));
    try {
      capnp::writeMessageToFd(fd, message);
    } catch (const kj::Exception& e) {
      // kj::Exception is not a std::exception, so it is caught here and recorded, which lets the
      // descriptor still be closed below.
      failure = Error(std::string(e.getDescription().cStr())).context("write " + path);
    }
    // A close error is reported only when the write itself succeeded, so the first failure is the
    // one returned.
    if (::close(fd) != 0 && !failure) failure = last_os_error().context("write " + path);
  } catch (const std::exception& e) {
    failure = Error(e.what());
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace zyr::package_writer
