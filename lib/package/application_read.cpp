// Application::read: from package bytes to a checked Application.
//
// The package is one Cap'n Proto message. Regular files are mapped and the
// message is read in place with FlatArrayMessageReader, so a gigabyte of
// stored blob data is touched only by the decoder; other streams are read
// whole first. The reader follows the package from the root down in a fixed
// order — header, blobs, tiles, bindings, host exchange, entry points,
// configuration writes — and the first failure ends the read, so the error
// a broken package reports is always the first broken rule in that order.
// Then `validate` runs, and last the stored build digest is compared with
// the recomputed one.
//
// Cap'n Proto checks pointers lazily and throws kj::Exception when it
// follows a bad one; the whole walk runs inside one try block that turns
// such an exception into PackageError::Capnp. Every pointer is followed
// exactly once, which keeps the walk within the reader's traversal budget
// (capnp_reader_options).
//
// Decoded blob content is bounded by what the package can put on a device:
// a tile holds kTileMemorySize bytes, so all blobs together may decode to at
// most that much per tile image in the package (at least one, since a package
// without tiles is refused anyway, and at most kMaxTiles, the largest
// device). Each blob's size is known before its buffer is allocated (its
// raw length, or the zstd capacity from its frame headers), so a blob that
// would pass the bound is refused before any memory is taken for it; a few
// bytes of crafted zstd frames cannot make the reader commit gigabytes.
//
// A mapped package that shrinks during the read reads as zeros past its new
// end (MappedFile); the read then fails with an I/O error naming the file,
// whatever the zeros made of it.
//
// Each blob is decoded once into its final buffer
// and hashed once; when the package bytes belong to the read, the pages of
// a blob's stored bytes are handed back as soon as it is decoded, so memory
// at the end holds the decoded content and not the stored copy as well.
#include <sys/mman.h>
#include <unistd.h>

#include <capnp/serialize.h>
#include <kj/exception.h>

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <string_view>

#include "contract/loading.hpp"
#include "package/application.hpp"
#include "package/blob_decode.hpp"
#include "package/capnp_reader.hpp"
#include "package/schema/application.capnp.h"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/progress.hpp"
#include "support/utf8.hpp"

namespace zyr::package {
namespace {

namespace s = schema;

PackageResult<std::string> read_text(capnp::Text::Reader text) {
  const std::string_view bytes(text.begin(), text.size());
  if (auto bad = check_utf8(bytes)) return std::unexpected(PackageError::utf8(bad->message()));
  return std::string(bytes);
}

std::span<const std::uint8_t> data_span(capnp::Data::Reader data) { return {data.begin(), data.size()}; }

template <typename T>
std::vector<std::uint32_t> read_u32_list(typename capnp::List<T>::Reader list) {
  std::vector<std::uint32_t> out;
  out.reserve(list.size());
  for (const auto v : list) out.push_back(v);
  return out;
}

PackageResult<void> read_header(s::Application::Reader root) {
  const auto incompatible = [] { return std::unexpected(PackageError::invalid("incompatible package header")); };
  if (root.getSchemaVersion() != kSchemaVersion) return incompatible();
  auto target = read_text(root.getTarget());
  if (!target) return std::unexpected(target.error());
  if (*target != kTarget) return incompatible();
  if (root.getTileMemoryBase() != kTileMemoryBase) return incompatible();
  if (root.getTileMemorySize() != kTileMemorySize) return incompatible();
  return {};
}

// Gives the whole pages inside `bytes` back to the kernel. Used on the stored
// bytes of a blob once it is decoded, when the buffer belongs to the reader
// (a mapping of the package file, or the file read whole): those bytes are
// never looked at again, so the stored package and its decoded content are
// not both resident at the end of the read.
void release_pages(std::span<const std::uint8_t> bytes) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) / page * page;
  const auto last = (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size()) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// The number of tile images the blob bound is computed for: the package's
// tile count within 1..kMaxTiles. A tile list that cannot be read counts as
// the largest device; reading the tiles after the blobs reports its error.
std::uint64_t budget_tiles(s::Application::Reader root) {
  try {
    return std::clamp<std::uint64_t>(root.getTiles().size(), 1, contract::kMaxTiles);
  } catch (const kj::Exception&) {
    return contract::kMaxTiles;
  }
}

PackageResult<void> read_blobs(capnp::List<s::Blob>::Reader list, std::uint64_t tiles, Application& app,
                               bool release_stored) {
  BlobDecoder decoder;
  const std::uint64_t budget = tiles * kTileMemorySize;
  std::uint64_t decoded = 0;
  app.blobs.reserve(list.size());
  app.blob_indices.reserve(list.size());
  progress::Task progress("verifying package blobs", list.size());
  for (const auto blob : list) {
    const auto data = data_span(blob.getData());
    const auto codec = static_cast<std::uint16_t>(blob.getCodec());
    // The most this blob can decode to; a broken zstd frame is left to the decoder's own error.
    std::optional<std::uint64_t> size;
    switch (codec) {
      case static_cast<std::uint16_t>(s::BlobCodec::RAW): size = data.size(); break;
      case static_cast<std::uint16_t>(s::BlobCodec::ZSTD):
        size = zstd_capacity(data, blob.getUncompressedSize());
        break;
      default: return std::unexpected(PackageError::schema_enum(codec));
    }
    if (size && *size > budget - decoded) {
      return std::unexpected(PackageError::invalid(
          fmt::format("blob {} may decode to {} bytes, more than the {} bytes of tile memory left of the {} "
                      "bytes that {} tile image{} can hold",
                      app.blobs.size(), *size, budget - decoded, budget, tiles, tiles == 1 ? "" : "s")));
    }
    PackageResult<ByteVector> bytes;
    if (codec == static_cast<std::uint16_t>(s::BlobCodec::RAW)) {
      bytes = decoder.raw(data);
    } else {
      bytes = decoder.zstd(data, blob.getUncompressedSize());
    }
    if (!bytes) return std::unexpected(bytes.error());
    decoded += bytes->size();
    const Sha256Digest digest = sha256(*bytes);
    const auto stored = data_span(blob.getSha256());
    if (stored.size() != digest.size() || !std::equal(stored.begin(), stored.end(), digest.begin())) {
      return std::unexpected(PackageError::invalid("blob digest mismatch"));
    }
    if (!app.blob_indices.emplace(digest, app.blobs.size()).second) {
      return std::unexpected(PackageError::invalid("duplicate package blob digest"));
    }
    app.blobs.push_back(Blob{std::move(*bytes), digest});
    if (release_stored) release_pages(data);
    progress.advance();
  }
  return {};
}

std::vector<TileImage> read_tiles(capnp::List<s::TileImage>::Reader list) {
  std::vector<TileImage> tiles;
  tiles.reserve(list.size());
  for (const auto tile : list) {
    TileImage& t = tiles.emplace_back();
    t.physical_tile = tile.getPhysicalTile();
    t.entry_point = tile.getEntryPoint();
    t.command_address = tile.getCommandAddress();
    t.diagnostic_address = tile.getDiagnosticAddress();
    const auto segments = tile.getSegments();
    t.segments.reserve(segments.size());
    for (const auto segment : segments) {
      t.segments.push_back(Segment{
          .address = segment.getAddress(),
          .memory_size = segment.getMemorySize(),
          .blob = segment.getBlobIndex(),
          .blob_offset = segment.getBlobOffset(),
          .file_size = segment.getFileSize(),
          .flags = segment.getFlags(),
      });
    }
  }
  return tiles;
}

PackageResult<std::vector<Binding>> read_bindings(capnp::List<s::Binding>::Reader list) {
  std::vector<Binding> bindings;
  bindings.reserve(list.size());
  for (const auto binding : list) {
    Binding& b = bindings.emplace_back();
    auto name = read_text(binding.getName());
    if (!name) return std::unexpected(name.error());
    b.name = std::move(*name);
    auto dtype = read_text(binding.getDtype());
    if (!dtype) return std::unexpected(dtype.error());
    b.dtype = std::move(*dtype);
    b.shape = read_u32_list<std::uint32_t>(binding.getShape());
    const auto slices = binding.getSlices();
    b.slices.reserve(slices.size());
    for (const auto slice : slices) {
      b.slices.push_back(RegionSlice{
          .tile = slice.getTile(),
          .tile_address = slice.getTileAddress(),
          .file_offset = slice.getFileOffset(),
          .size = slice.getSize(),
      });
    }
  }
  return bindings;
}

std::vector<HostSlice> read_host_slices(capnp::List<s::HostSlice>::Reader list) {
  std::vector<HostSlice> slices;
  slices.reserve(list.size());
  for (const auto slice : list) {
    slices.push_back(HostSlice{
        .page = slice.getPage(),
        .page_offset = slice.getPageOffset(),
        .file_offset = slice.getFileOffset(),
        .size = slice.getSize(),
    });
  }
  return slices;
}

PackageResult<HostExchange> read_host_exchange(s::HostExchange::Reader exchange) {
  HostExchange h;
  h.startup_mark = exchange.getStartupMark();
  h.command_page = exchange.getCommandPage();
  h.command_offset = exchange.getCommandOffset();
  const auto pages = exchange.getPages();
  h.pages.reserve(pages.size());
  for (const auto page : pages) h.pages.push_back(HostPage{.index = page.getIndex(), .size = page.getSize()});
  h.attach_order = read_u32_list<std::uint32_t>(exchange.getAttachOrder());
  const auto calls = exchange.getCalls();
  h.calls.reserve(calls.size());
  for (const auto call : calls) {
    HostCall& c = h.calls.emplace_back();
    auto name = read_text(call.getName());
    if (!name) return std::unexpected(name.error());
    c.name = std::move(*name);
    c.command = call.getCommand();
    c.phases = call.getPhases();
    c.invocations = call.getInvocations();
    c.inputs = read_host_slices(call.getInputs());
    c.outputs = read_host_slices(call.getOutputs());
    c.input_batch_ends = read_u32_list<std::uint32_t>(call.getInputBatchEnds());
    c.output_batch_ends = read_u32_list<std::uint32_t>(call.getOutputBatchEnds());
  }
  return h;
}

PackageResult<std::vector<EntryPoint>> read_entry_points(capnp::List<s::EntryPoint>::Reader list) {
  std::vector<EntryPoint> entries;
  entries.reserve(list.size());
  for (const auto entry : list) {
    auto name = read_text(entry.getName());
    if (!name) return std::unexpected(name.error());
    entries.push_back(EntryPoint{
        .name = std::move(*name), .command = entry.getCommand(), .external_syncs = entry.getExternalSyncs()});
  }
  return entries;
}

std::vector<DeviceConfigWrite> read_config_writes(capnp::List<s::DeviceConfigWrite>::Reader list) {
  std::vector<DeviceConfigWrite> writes;
  writes.reserve(list.size());
  for (const auto w : list) writes.push_back(DeviceConfigWrite{.offset = w.getOffset(), .value = w.getValue()});
  return writes;
}

// Everything after the header check, on the message's root.
PackageResult<Application> read_model(s::Application::Reader root, bool release_stored) {
  if (auto header = read_header(root); !header) return std::unexpected(header.error());
  auto compiler = read_text(root.getCompilerVersion());
  if (!compiler) return std::unexpected(compiler.error());

  Application app;
  app.compiler_version = std::move(*compiler);
  const std::uint64_t tiles = budget_tiles(root);
  if (auto blobs = read_blobs(root.getBlobs(), tiles, app, release_stored); !blobs)
    return std::unexpected(blobs.error());
  app.tiles = read_tiles(root.getTiles());
  // One list at a time: a bad pointer in `outputs` must not be met before
  // the text errors of `inputs`.
  auto inputs = read_bindings(root.getInputs());
  if (!inputs) return std::unexpected(inputs.error());
  app.inputs = std::move(*inputs);
  auto outputs = read_bindings(root.getOutputs());
  if (!outputs) return std::unexpected(outputs.error());
  app.outputs = std::move(*outputs);
  auto weights = read_bindings(root.getWeights());
  if (!weights) return std::unexpected(weights.error());
  app.weights = std::move(*weights);
  auto exchange = read_host_exchange(root.getHostExchange());
  if (!exchange) return std::unexpected(exchange.error());
  app.host_exchange = std::move(*exchange);
  auto entries = read_entry_points(root.getEntryPoints());
  if (!entries) return std::unexpected(entries.error());
  app.entry_points = std::move(*entries);
  app.device_config_writes = read_config_writes(root.getDeviceConfigWrites());

  if (auto valid = app.validate(); !valid) return std::unexpected(valid.error());
  const Sha256Digest digest = app.build_digest();
  const auto stored = data_span(root.getBuildDigest());
  if (stored.size() != digest.size() || !std::equal(stored.begin(), stored.end(), digest.begin())) {
    return std::unexpected(PackageError::invalid("build digest mismatch"));
  }
  return app;
}

// `owned`: the bytes belong to this read and may be released as it goes.
PackageResult<Application> read_message(std::span<const std::uint8_t> bytes, bool owned) {
  // Heap and mapped buffers are word-aligned; anything else is copied once.
  kj::Array<capnp::word> aligned;
  auto words = capnp_message_words(bytes);
  if (words.begin() == nullptr && !bytes.empty()) {
    aligned = kj::heapArray<capnp::word>(bytes.size() / sizeof(capnp::word));
    std::memcpy(aligned.begin(), bytes.data(), aligned.size() * sizeof(capnp::word));
    words = kj::ArrayPtr<const capnp::word>(aligned.begin(), aligned.size());
  }
  PackageResult<Application> app = std::unexpected(PackageError::invalid("unread"));
  try {
    capnp::FlatArrayMessageReader message(words, capnp_reader_options(words.size()));
    app = read_model(message.getRoot<s::Application>(), owned);
  } catch (const kj::Exception& e) {
    return std::unexpected(capnp_error(e));
  } catch (const std::bad_alloc&) {
    return std::unexpected(PackageError::io(Error("out of memory while reading the package")));
  }
  if (!app) return app;
  log::info(log::kPackage, "application package read",
            {{"tiles", app->tiles.size()}, {"blobs", app->blobs.size()}, {"compiler", app->compiler_version}});
  return app;
}

}  // namespace

PackageResult<Application> Application::read(int fd, std::string name) {
  log::info(log::kPackage, "reading application package");
  // A package read from a stream is read as far as its segment table
  // declares, and never past physical memory.
  const ReadLimit limit{physical_memory_bytes(), "a package", capnp_stream_length};
  auto file = MappedFile::from_descriptor(fd, std::move(name), limit);
  if (!file) return std::unexpected(PackageError::io(file.error()));
  return read_mapped(std::move(*file));
}

PackageResult<Application> Application::read_mapped(MappedFile file) {
  auto app = read_message(file.bytes(), true);
  if (auto unchanged = file.check_unchanged(); !unchanged) return std::unexpected(PackageError::io(unchanged.error()));
  return app;
}

PackageResult<Application> Application::read_bytes(std::span<const std::uint8_t> bytes) {
  log::info(log::kPackage, "reading application package");
  return read_message(bytes, false);
}

}  // namespace zyr::package
