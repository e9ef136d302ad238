// The synthetic profile generator (see synthetic.hpp). Tiles are generated
// and written one at a time, so a report of any size needs the memory of one
// tile.
#include "tools/profile/synthetic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace zyr::tools::profile {
namespace {

// Deterministic 64-bit generator: each call advances the state by a fixed odd step and scrambles
// it with shifts and multiplies, so one seed always yields the same sequence.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi) {
    // The span hi - lo + 1 is computed in 64 bits, so between(0, 0xFFFFFFFF) gives a span of 2^32
    // rather than wrapping to zero.
    return lo + static_cast<std::uint32_t>(next() % (static_cast<std::uint64_t>(hi) - lo + 1));
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<const char*, 3> kTypes = {"f16", "f32", "i8"};
constexpr std::uint32_t kKernelsPerTile = 8;

// Builds o.metadata entries: the first is the layer from kernel % 24 (kernel 30 gives layer_06),
// the second is the dtype cycled by operation, and the rest are generic mJ=vN pairs. Non-compute
// steps pass kernel 0 and operation 0.
std::vector<MetadataText> metadata_of(const SyntheticOptions& o, std::uint32_t kernel, std::uint32_t operation) {
  std::vector<MetadataText> m;
  for (std::uint32_t j = 0; j < o.metadata; ++j) {
    if (j == 0)
      m.push_back({"layer", fmt::format("layer_{:02}", kernel % 24)});
    else if (j == 1)
      m.push_back({"dtype", kTypes[operation % kTypes.size()]});
    else
      m.push_back({fmt::format("m{}", j), fmt::format("v{}", (kernel + j) % 5)});
  }
  return m;
}

std::string csv_field(const std::string& s) {
  // A field is quoted only if it contains a comma, a quote, CR or LF; inside quotes each quote is
  // doubled, so a"b becomes "a""b".
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

constexpr std::array<const char*, 4> kKindNames = {"exchange", "compute", "synchronization", "idle"};

// Emits one row per sample in the header's column order, joining metadata as name=value with ';'.
// kind & 3 keeps the index within the four names.
void append_csv(std::string& out, const TileText& tile) {
  for (const auto& s : *tile.samples) {
    const auto& st = *s.step;
    std::string meta;
    for (const auto& m : st.metadata) {
      if (!meta.empty()) meta += ';';
      meta += m.name + "=" + m.value;
    }
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{},{},{}\n", tile.physical_tile, s.start_cycle,
                   s.end_cycle, st.local_index, st.phase, st.epoch, kKindNames[st.kind & 3], csv_field(st.operation),
                   csv_field(st.kernel), csv_field(meta));
  }
}

}  // namespace

TileText synthetic_tile(const SyntheticOptions& o, std::uint32_t index) {
  // The seed is mixed with the tile index, so every tile draws a different sequence that still
  // repeats for the same options.
  Random rng(o.seed * 0x2545F4914F6CDD1DULL + index + 1);
  TileText tile;
  tile.physical_tile = index;
  auto& samples = tile.samples.emplace();
  samples.reserve(o.samples);

  // Zero counts are raised to 1 so the modulo and division below never divide by zero.
  const std::uint32_t kernels = std::max<std::uint32_t>(o.kernels, 1);
  const std::uint32_t operations = std::max<std::uint32_t>(o.operations, 1);
  const std::uint64_t slots =
      static_cast<std::uint64_t>(std::max<std::uint32_t>(o.epochs, 1)) * std::max<std::uint32_t>(o.phases, 1);
  const std::uint32_t phases = std::max<std::uint32_t>(o.phases, 1);
  // Most tiles start their counter anywhere; with wrap, just below 2^32.
  std::uint32_t cycle = o.wrap ? 0xFFFFFFFFu - rng.between(0, 1u << 20) : rng.between(0, 1u << 30);
  // Each tile draws kernels from a window of kKernelsPerTile consecutive ids starting at index*13
  // mod kernels; tile 3 with 300 kernels starts at 39.
  const std::uint32_t first_kernel = static_cast<std::uint32_t>((static_cast<std::uint64_t>(index) * 13) % kernels);

  for (std::uint32_t i = 0; i < o.samples; ++i) {
    // Spreads samples evenly over epochs*phases slots. With 10000 samples and 200 slots, i=49
    // gives slot 0 while i+1 gives slot 1, so it is the sync; i=48 is the exchange. If slots
    // exceed samples, every sample ends its slot.
    const std::uint64_t slot = static_cast<std::uint64_t>(i) * slots / o.samples;
    const bool last_in_slot = static_cast<std::uint64_t>(i + 1) * slots / o.samples != slot;
    const bool before_last = !last_in_slot && static_cast<std::uint64_t>(i + 2) * slots / o.samples != slot;
    StepText step;
    step.local_index = i;
    step.phase = static_cast<std::uint32_t>(slot % phases);
    step.epoch = static_cast<std::uint32_t>(slot / phases);
    std::uint32_t duration;
    std::uint32_t kernel = 0, operation = 0;
    if (last_in_slot) {
      step.kind = 2;
      step.operation = "sync";
      duration = rng.between(10, 200);
    } else if (before_last) {
      step.kind = 0;
      step.operation = fmt::format("exchange/{}", step.phase % 8);
      duration = rng.between(100, 800);
    } else if (rng.between(0, 99) == 0) {
      step.kind = 3;
      step.operation = "idle";
      duration = rng.between(20, 100);
    } else {
      step.kind = 1;
      // Because kernel ids wrap around with % kernels, the window stays in range even near the
      // last kernel.
      kernel = (first_kernel + rng.between(0, kKernelsPerTile - 1)) % kernels;
      // Operations cluster near kernel*7, so a kernel reuses up to three operation names.
      operation = (kernel * 7 + rng.between(0, 2)) % operations;
      step.kernel = fmt::format("kernel_{:03}", kernel);
      step.operation = fmt::format("op_{:03}/{}", operation, kernel % 4 == 0 ? "matmul" : "conv");
      duration = rng.between(50, 2000);
    }
    step.metadata = metadata_of(o, kernel, operation);
    SampleText& s = samples.emplace_back();
    s.start_cycle = cycle;
    // Unsigned addition wraps past 2^32, so with wrap the end can be below the start.
    s.end_cycle = cycle + duration;  // wraps with the counter
    s.step = std::move(step);
    // Adds a gap of 0 to 20 cycles before the next sample.
    cycle = s.end_cycle + rng.between(0, 20);
  }
  return tile;
}

// Tiles are generated, written to the report and appended to the CSV one at a time. On any error
// the CSV is closed before returning, and finish() runs only after all tiles succeed.
Result<void> generate(const SyntheticOptions& o, const std::string& report_path,
                      const std::optional<std::string>& csv_path) {
  auto writer = ProfileFileWriter::create(report_path, o.schema_version, o.clock_hz, o.tiles);
  if (!writer) return std::unexpected(writer.error());
  std::FILE* csv = nullptr;
  if (csv_path) {
    csv = std::fopen(csv_path->c_str(), "wb");
    if (csv == nullptr) return std::unexpected(last_os_error().context(fmt::format("create {}", *csv_path)));
    std::fputs("physical_tile,start_cycle,end_cycle,local_index,phase,epoch,kind,operation,kernel,metadata\n", csv);
  }
  std::string rows;
  for (std::uint32_t t = 0; t < o.tiles; ++t) {
    const TileText tile = synthetic_tile(o, t);
    if (auto r = writer->write_tile(tile); !r) {
      if (csv) std::fclose(csv);
      return r;
    }
    if (csv) {
      // One row buffer is reused across tiles and cleared before each.
      rows.clear();
      append_csv(rows, tile);
      if (std::fwrite(rows.data(), 1, rows.size(), csv) != rows.size()) {
        Error e = last_os_error().context(fmt::format("write {}", *csv_path));
        std::fclose(csv);
        return std::unexpected(e);
      }
    }
  }
  // The result of fclose is checked because buffered writes can fail only when flushed at close.
  if (csv && std::fclose(csv) != 0) return std::unexpected(last_os_error().context(fmt::format("write {}", *csv_path)));
  return writer->finish();
}

}  // namespace zyr::tools::profile
