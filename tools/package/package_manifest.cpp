// Reading zyr-package manifests.
//
// The manifest is parsed with nlohmann::json and walked by small readers,
// one per object kind. Each reader knows its allowed keys and refuses
// unknown ones (a misspelt key would otherwise be silently ignored and
// produce a different package). Numbers are JSON unsigned integers or
// strings holding a decimal or "0x" hexadecimal number; every value is range
// checked for its field. Errors name the place in the manifest, e.g.
// "tiles[0].segments[1].address: expected an unsigned 32-bit number".
// Image files are read once each; a file used by several segments becomes
// one blob that the segments share at their offsets.
#include "package/package_manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <initializer_list>
#include <map>
#include <set>

#include "package/call_table.hpp"
#include "support/files.hpp"

namespace zyr::package_writer {
namespace {

using json = nlohmann::json;

// Thrown inside the walk and turned into an Error at the top; the walk is
// deep and every step can fail, which exceptions keep readable here.
struct ManifestError {
  // Already prefixed with the manifest location by fail().
  std::string message;
};

// At the top level (empty `where`) the message stands alone; otherwise it reads like
// "tiles[0].address: expected an object".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ManifestError{where.empty() ? what : where + ": " + what};
}

// Builds location paths; for example, at(at("tiles[0]", "segments"), 1) gives
// "tiles[0].segments[1]", and a key at the top level is used bare.
std::string at(const std::string& where, const std::string& key) { return where.empty() ? key : where + "." + key; }
std::string at(const std::string& where, std::size_t i) { return fmt::format("{}[{}]", where, i); }

void check_keys(const json& object, const std::string& where, std::initializer_list<std::string_view> allowed) {
  // Also enforces the object type, so each reader that calls this first rejects a list entry that
  // is not an object before looking up any key.
  if (!object.is_object()) fail(where, "expected an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const auto a : allowed) known = known || key == a;
    if (!known) fail(where, fmt::format("unknown key \"{}\"", key));
  }
}

// Accepts three forms: a JSON unsigned integer, a non-negative signed integer, or a string in
// decimal or "0x" hex. Floats, booleans, null, negative values, a bare "0x" and strings with
// trailing characters all fail, as does any value above `max`, such as 4294967296 for a 32-bit
// field.
std::uint64_t number(const json& v, const std::string& where, std::uint64_t max, std::string_view kind) {
  std::uint64_t value = 0;
  bool ok = false;
  if (v.is_number_unsigned()) {
    value = v.get<std::uint64_t>();
    ok = true;
  } else if (v.is_number_integer()) {
    // nlohmann::json stores negative literals as signed integers, so this branch refuses them. The
    // cast result is not used when ok is false.
    ok = v.get<std::int64_t>() >= 0;
    value = static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    const bool hex = s.starts_with("0x");
    const char* first = s.data() + (hex ? 2 : 0);
    const char* last = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    // `first != last` refuses an empty string and a bare "0x"; `ptr == last` refuses text left
    // after the digits, such as "12 ".
    ok = first != last && ec == std::errc() && ptr == last;
  }
  if (!ok || value > max) fail(where, fmt::format("expected an unsigned {} number", kind));
  return value;
}

// A missing key yields `fallback`, but a key present with null or a wrong type fails in number(),
// so writing null does not select the default.
std::uint32_t u32(const json& object, const std::string& where, std::string_view key, std::uint32_t fallback = 0) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  return static_cast<std::uint32_t>(number(*it, at(where, std::string(key)), UINT32_MAX, "32-bit"));
}

std::uint64_t u64(const json& object, const std::string& where, std::string_view key, std::uint64_t fallback = 0) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  return number(*it, at(where, std::string(key)), UINT64_MAX, "64-bit");
}

std::string text(const json& object, const std::string& where, std::string_view key, std::string fallback = {}) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_string()) fail(at(where, std::string(key)), "expected a string");
  return it->get<std::string>();
}

// An absent key reads as the static empty array, which outlives every call, so the returned
// reference stays valid; callers cannot tell an absent list from an empty one.
const json& array(const json& object, const std::string& where, std::string_view key) {
  static const json empty = json::array();
  const auto it = object.find(key);
  if (it == object.end()) return empty;
  if (!it->is_array()) fail(at(where, std::string(key)), "expected an array");
  return *it;
}

std::vector<std::uint32_t> u32_list(const json& object, const std::string& where, std::string_view key) {
  std::vector<std::uint32_t> out;
  const json& list = array(object, where, key);
  for (std::size_t i = 0; i < list.size(); ++i) {
    out.push_back(
        static_cast<std::uint32_t>(number(list[i], at(at(where, std::string(key)), i), UINT32_MAX, "32-bit")));
  }
  return out;
}

// Spaces, tabs and newlines between digits are ignored. For example, "de ad\nbe ef" gives four
// bytes, an odd digit count fails, and a "0x" prefix fails because 'x' is not a hex digit. An
// empty string gives no bytes.
std::vector<std::uint8_t> hex_bytes(const std::string& s, const std::string& where) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (const char c : s) {
    if (c == ' ' || c == '\n' || c == '\t') continue;
    digits += c;
  }
  if (digits.size() % 2 != 0) fail(where, "expected an even number of hex digits");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::uint8_t byte = 0;
    // Two hex digits always fit in a byte, so only a non-hex character can make this fail.
    const auto [ptr, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    if (ec != std::errc() || ptr != digits.data() + i + 2) fail(where, "expected hex digits");
    out.push_back(byte);
  }
  return out;
}

class ManifestReader {
 public:
  ManifestReader(std::filesystem::path base) : base_(std::move(base)) {}

  RawPackage read(const json& m) {
    check_keys(m, "",
               {"compiler_version", "compression", "zstd_level", "tiles", "inputs", "outputs", "weights",
                "host_exchange", "entry_points", "device_config_writes", "raw"});
    // Passing the builder's current value as the fallback keeps its default compiler version when
    // the key is absent.
    builder_.compiler_version = text(m, "", "compiler_version", builder_.compiler_version);
    const std::string compression = text(m, "", "compression", "auto");
    if (compression == "auto")
      builder_.compression = Compression::Auto;
    else if (compression == "raw")
      builder_.compression = Compression::Raw;
    else if (compression == "zstd")
      builder_.compression = Compression::Zstd;
    else
      fail("compression", "expected \"auto\", \"raw\" or \"zstd\"");
    // A missing zstd_level reads as 3; any value from 0 to 22 passes, and the error message calls
    // the kind "small".
    builder_.zstd_level = static_cast<int>(number(m.value("zstd_level", json(3)), "zstd_level", 22, "small"));

    const json& tiles = array(m, "", "tiles");
    // Tiles are appended to the builder directly, in manifest order, rather than through add_tile.
    for (std::size_t i = 0; i < tiles.size(); ++i) read_tile(tiles[i], at("tiles", i));
    builder_.inputs = read_bindings(m, "inputs");
    builder_.outputs = read_bindings(m, "outputs");
    builder_.weights = read_bindings(m, "weights");
    if (const auto it = m.find("host_exchange"); it != m.end()) read_host_exchange(*it, "host_exchange");
    // operations_ is filled only while the host exchange calls are read, so the call table is
    // added after that step and before build(); a table error is reported at host_exchange.calls.
    if (!operations_.empty()) {
      if (auto r = add_call_table(builder_, operations_); !r) fail("host_exchange.calls", r.error().message());
    }
    const json& entries = array(m, "", "entry_points");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string where = at("entry_points", i);
      check_keys(entries[i], where, {"name", "command", "external_syncs"});
      builder_.entry_points.push_back({.name = text(entries[i], where, "name"),
                                       .command = u32(entries[i], where, "command"),
                                       .external_syncs = u32(entries[i], where, "external_syncs")});
    }
    const json& writes = array(m, "", "device_config_writes");
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const std::string where = at("device_config_writes", i);
      check_keys(writes[i], where, {"offset", "value"});
      builder_.device_config_writes.push_back(
          {.offset = u32(writes[i], where, "offset"), .value = u32(writes[i], where, "value")});
    }

    // build() runs before apply_raw, so the raw overrides land after the blobs are encoded and the
    // digest is sealed. Only an explicit raw.build_digest replaces the sealed digest.
    RawPackage package = builder_.build();
    if (const auto it = m.find("raw"); it != m.end()) apply_raw(*it, package);
    return package;
  }

 private:
  // A file's content as a blob position, reading each file once.
  std::pair<std::size_t, std::size_t> file_blob(const std::string& name, const std::string& where) {
    // The normalised path is the cache key, so "img.bin" and "sub/../img.bin" are read once and
    // share one blob; the value is the blob position and the file length.
    const auto path = base_ / name;
    const auto key = path.lexically_normal().string();
    if (const auto it = files_.find(key); it != files_.end()) return it->second;
    auto bytes = read_file(path.string());
    // A read error fails at the segment's "file" location and includes both the path and the OS
    // message.
    if (!bytes) fail(where, fmt::format("cannot read {}: {}", path.string(), bytes.error().message()));
    const auto entry = std::pair{builder_.add_blob(*bytes), bytes->size()};
    files_.emplace(key, entry);
    return entry;
  }

  // Segments are collected into a local TileImage that is moved into builder_.tiles when complete;
  // a failure part-way throws, and the reader is not used afterwards.
  void read_tile(const json& t, const std::string& where) {
    check_keys(t, where, {"physical_tile", "entry_point", "command_address", "diagnostic_address", "segments"});
    package::TileImage tile{.physical_tile = u32(t, where, "physical_tile"),
                            .entry_point = u32(t, where, "entry_point", package::kTileMemoryBase),
                            .command_address = u32(t, where, "command_address"),
                            .diagnostic_address = u32(t, where, "diagnostic_address")};
    const json& segments = array(t, where, "segments");
    for (std::size_t i = 0; i < segments.size(); ++i)
      tile.segments.push_back(read_segment(segments[i], at(at(where, "segments"), i)));
    builder_.tiles.push_back(std::move(tile));
  }

  package::Segment read_segment(const json& s, const std::string& where) {
    check_keys(s, where, {"address", "memory_size", "flags", "file", "offset", "size", "hex"});
    // Checked separately because u32 would otherwise give 0 for a missing address.
    if (!s.contains("address")) fail(where, "missing \"address\"");
    package::Segment segment{.address = u32(s, where, "address"), .flags = u32(s, where, "flags")};
    const bool from_file = s.contains("file");
    // Having both keys or neither fails alike.
    if (from_file == s.contains("hex")) fail(where, "expected exactly one of \"file\" and \"hex\"");
    if (from_file) {
      const auto [blob, length] = file_blob(text(s, where, "file"), at(where, "file"));
      const std::uint64_t offset = u64(s, where, "offset");
      // An offset equal to the length is allowed and leaves an empty segment. For example, with a
      // 100-byte file and offset 40, a missing size becomes 60, and a size of 61 fails below.
      if (offset > length) fail(at(where, "offset"), "lies past the end of the file");
      const std::uint64_t size = u64(s, where, "size", length - offset);
      // The subtraction cannot wrap, because offset <= length was checked just above.
      if (size > length - offset) fail(at(where, "size"), "reaches past the end of the file");
      if (size > UINT32_MAX) fail(at(where, "size"), "larger than a segment can hold");
      segment.blob = blob;
      // Segments taken from the same file point at the one shared blob, each at its own offset.
      segment.blob_offset = offset;
      segment.file_size = static_cast<std::uint32_t>(size);
    } else {
      // Inline hex always fills its own blob from the start, so "offset" and "size" have no
      // meaning here and are refused.
      if (s.contains("offset") || s.contains("size")) fail(where, "\"offset\" and \"size\" apply to \"file\" only");
      const auto bytes = hex_bytes(text(s, where, "hex"), at(where, "hex"));
      if (bytes.size() > UINT32_MAX) fail(at(where, "hex"), "larger than a segment can hold");
      segment.blob = builder_.add_blob(bytes);
      segment.file_size = static_cast<std::uint32_t>(bytes.size());
    }
    // Read after either branch so that the default is the stored byte count, e.g. 16 hex digits
    // give a memory size of 8 unless one is given.
    segment.memory_size = u32(s, where, "memory_size", segment.file_size);
    return segment;
  }

  // The top-level key is the location prefix, so errors read like "inputs[2].slices[0].size"; a
  // missing name or dtype becomes an empty string, and missing numbers become 0.
  std::vector<package::Binding> read_bindings(const json& m, const std::string& key) {
    std::vector<package::Binding> out;
    const json& list = array(m, "", key);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = at(key, i);
      const json& b = list[i];
      check_keys(b, where, {"name", "dtype", "shape", "slices"});
      package::Binding binding{
          .name = text(b, where, "name"), .dtype = text(b, where, "dtype"), .shape = u32_list(b, where, "shape")};
      const json& slices = array(b, where, "slices");
      for (std::size_t k = 0; k < slices.size(); ++k) {
        const std::string w = at(at(where, "slices"), k);
        check_keys(slices[k], w, {"tile", "tile_address", "file_offset", "size"});
        binding.slices.push_back({.tile = u32(slices[k], w, "tile"),
                                  .tile_address = u32(slices[k], w, "tile_address"),
                                  .file_offset = u64(slices[k], w, "file_offset"),
                                  .size = u64(slices[k], w, "size")});
      }
      out.push_back(std::move(binding));
    }
    return out;
  }

  std::vector<package::HostSlice> read_host_slices(const json& c, const std::string& where, std::string_view key) {
    std::vector<package::HostSlice> out;
    const json& list = array(c, where, key);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string w = at(at(where, std::string(key)), i);
      check_keys(list[i], w, {"page", "page_offset", "file_offset", "size"});
      out.push_back({.page = u32(list[i], w, "page"),
                     .page_offset = u64(list[i], w, "page_offset"),
                     .file_offset = u64(list[i], w, "file_offset"),
                     .size = u64(list[i], w, "size")});
    }
    return out;
  }

  void read_host_exchange(const json& h, const std::string& where) {
    check_keys(h, where, {"startup_mark", "command_page", "command_offset", "pages", "attach_order", "calls"});
    package::HostExchange& x = builder_.host_exchange;
    x.startup_mark = u32(h, where, "startup_mark");
    x.command_page = u32(h, where, "command_page");
    x.command_offset = u64(h, where, "command_offset");
    const json& pages = array(h, where, "pages");
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::string w = at(at(where, "pages"), i);
      check_keys(pages[i], w, {"index", "size"});
      x.pages.push_back({.index = u32(pages[i], w, "index"), .size = u64(pages[i], w, "size")});
    }
    x.attach_order = u32_list(h, where, "attach_order");
    const json& calls = array(h, where, "calls");
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string w = at(at(where, "calls"), i);
      const json& c = calls[i];
      check_keys(c, w,
                 {"name", "command", "phases", "invocations", "inputs", "outputs", "input_batch_ends",
                  "output_batch_ends", "operation", "xor_key"});
      // Validated before the call is appended; it records the call name and operation for the call
      // table.
      read_call_operation(c, w);
      x.calls.push_back({.name = text(c, w, "name"),
                         .command = u32(c, w, "command"),
                         .phases = u32(c, w, "phases"),
                         .inputs = read_host_slices(c, w, "inputs"),
                         .outputs = read_host_slices(c, w, "outputs"),
                         .invocations = u32(c, w, "invocations", 1),
                         .input_batch_ends = u32_list(c, w, "input_batch_ends"),
                         .output_batch_ends = u32_list(c, w, "output_batch_ends")});
    }
  }

  // "operation" (and "xor_key" with "xor"): what the simulated application
  // does for this call; calls with one go into the call table of tile 0.
  void read_call_operation(const json& c, const std::string& where) {
    if (!c.contains("operation")) {
      if (c.contains("xor_key")) fail(at(where, "xor_key"), "applies to the \"xor\" operation only");
      return;
    }
    // table_operation maps the operation name and yields nothing for a name it does not know,
    // which fails with the list of accepted names.
    const auto op = table_operation(text(c, where, "operation"));
    if (!op) fail(at(where, "operation"), "expected \"copy\", \"byte-reverse\", \"xor\", \"word-sum\" or \"sha256\"");
    // xor_key must be present exactly when the operation is xor; either mismatch fails at xor_key.
    if ((*op == contract::HostOperation::Xor) != c.contains("xor_key")) {
      fail(at(where, "xor_key"), "is required by the \"xor\" operation and applies to it only");
    }
    // For operations other than xor the operand is 0, since the key was checked to be absent.
    operations_.push_back({.call = text(c, where, "name"), .operation = *op, .operand = u32(c, where, "xor_key")});
  }

  // Stored values that differ from what the model implies; applied after
  // the build digest was computed, so only "build_digest" itself changes it.
  void apply_raw(const json& r, RawPackage& p) {
    // Each key that is missing keeps the value build() produced.
    check_keys(r, "raw", {"schema_version", "target", "tile_memory_base", "tile_memory_size", "build_digest"});
    p.schema_version = u32(r, "raw", "schema_version", p.schema_version);
    p.target = text(r, "raw", "target", p.target);
    p.tile_memory_base = u32(r, "raw", "tile_memory_base", p.tile_memory_base);
    p.tile_memory_size = u32(r, "raw", "tile_memory_size", p.tile_memory_size);
    // The hex replaces the sealed digest as it is, so any length, including empty, is stored.
    if (r.contains("build_digest")) p.build_digest = hex_bytes(text(r, "raw", "build_digest"), "raw.build_digest");
  }

  std::filesystem::path base_;
  PackageBuilder builder_;
  std::map<std::string, std::pair<std::size_t, std::size_t>> files_;
  std::vector<CallOperation> operations_;
};

}  // namespace

// ManifestError does not derive from std::exception and needs its own catch. The last catch turns
// failures from deeper code, such as zstd errors or an oversized segment in the builder, into an
// Error as well.
Result<RawPackage> package_from_manifest_text(std::string_view text, const std::filesystem::path& base) {
  try {
    const json manifest = json::parse(text);
    return ManifestReader(base).read(manifest);
  } catch (const ManifestError& e) {
    return std::unexpected(Error(e.message));
  } catch (const json::exception& e) {
    return std::unexpected(Error(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

// Files resolve against the manifest's folder; for a bare name like "app.json" that folder is
// empty, so image paths resolve against the working directory.
Result<RawPackage> package_from_manifest(const std::filesystem::path& path) {
  auto bytes = read_file(path.string());
  if (!bytes) return std::unexpected(bytes.error().context("read " + path.string()));
  auto package = package_from_manifest_text(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path.parent_path());
  if (!package) return std::unexpected(package.error().context("manifest " + path.string()));
  return package;
}

}  // namespace zyr::package_writer
