// The linker at scale: 2,000 objects with 100,000 sections and 500,000
// relocations, generated in code with the ELF writer, most of it
// unreachable (1% of the sections are kept).
//
// Object i has 50 code sections of 64 bytes, each defining the global
// function f_i_j and carrying 5 relocations (REL, RELA and CREL by object).
// Sections 1-49 only refer to themselves; section 0 of the first 200
// objects calls sections 1-4 of its own object and, by name, section 0 of
// the next object, so a walk from f_0_0 keeps 1,000 sections and applies
// 5,000 relocations. Every object is still parsed and every global entered
// into the definitions table, which is the part that scales with the input.
//
// BM_Link measures link() on buffers in memory; BM_ObjectLinkCommand the
// whole zyr-cli object-link run on the objects as files. Both report the
// input size and peak resident memory; BM_ScanInput reads every input byte
// once, the floor any linker must pay, so the ratio of the two times says
// how far the link is from touching its input once.
//
// The figures are those of our code as built in the tree the program comes
// from, whose build type the output's context names (zyr_build); compare
// CPU times from a RelWithDebInfo (-O2) tree. The warning "Library was
// built as DEBUG" describes the Google Benchmark library the distribution
// ships, not our code.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

#include "common/bench_common.hpp"
#include "elf/link.hpp"
#include "elfwriter/elf_writer.hpp"

namespace {

using namespace zyr::elfwriter;

constexpr int kObjects = 2000;
constexpr int kSectionsPerObject = 50;
constexpr int kRelocationsPerSection = 5;
constexpr int kReachableObjects = 200;

std::string function_name(int object, int section) {
  return "f_" + std::to_string(object) + "_" + std::to_string(section);
}

std::vector<std::uint8_t> make_object(int index) {
  ObjectBuilder b;
  std::vector<std::uint32_t> sections, functions;
  for (int j = 0; j < kSectionsPerObject; ++j) {
    const auto s = b.add_section(".text." + function_name(index, j), SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                                 std::vector<std::uint8_t>(64, 0), 4);
    sections.push_back(s);
  }
  for (int j = 0; j < kSectionsPerObject; ++j) {
    functions.push_back(b.add_symbol(function_name(index, j), sections[j], 0, STB_GLOBAL, STT_FUNC, 64));
  }
  const std::uint32_t next =
      index + 1 < kObjects ? b.add_symbol(function_name(index + 1, 0), SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE) : 0;
  const Encoding encoding = index % 3 == 0 ? Encoding::Rela : index % 3 == 1 ? Encoding::Crel : Encoding::Rel;
  for (int j = 0; j < kSectionsPerObject; ++j) {
    std::vector<Relocation> relocations;
    for (int r = 0; r < kRelocationsPerSection; ++r) {
      std::uint32_t target = functions[j];
      if (j == 0 && index < kReachableObjects) target = r < 4 ? functions[r + 1] : next;
      if (target == 0) target = functions[j];
      const std::uint32_t type = r % 2 == 0 ? 4 : 3;  // absolute word, 20-bit field
      relocations.push_back({static_cast<std::uint64_t>(4 * r), type, target, 0});
    }
    b.add_relocations(sections[j], encoding, relocations);
  }
  return b.build();
}

const std::vector<std::vector<std::uint8_t>>& objects() {
  static const auto all = [] {
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) out.push_back(make_object(i));
    return out;
  }();
  return all;
}

std::size_t input_bytes() {
  std::size_t n = 0;
  for (const auto& o : objects()) n += o.size();
  return n;
}

zyr::elf::LinkOptions link_options() {
  zyr::elf::LinkOptions o;
  o.image_base = 0x4c000;
  o.regions = {{0x4c000, 0x80000}};
  o.entry_symbol = "f_0_0";
  return o;
}

void BM_ScanInput(benchmark::State& state) {
  const auto& all = objects();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& o : all) sum = std::accumulate(o.begin(), o.end(), sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_bytes()));
}

void BM_Link(benchmark::State& state) {
  const auto& all = objects();
  const std::vector<std::span<const std::uint8_t>> spans(all.begin(), all.end());
  const auto options = link_options();
  std::size_t image = 0, symbols = 0;
  for (auto _ : state) {
    auto linked = zyr::elf::link(spans, options);
    if (!linked) {
      state.SkipWithError(linked.error().message().c_str());
      return;
    }
    image = linked->bytes.size();
    symbols = linked->symbols.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_bytes()));
  state.counters["input_MiB"] = static_cast<double>(input_bytes()) / (1 << 20);
  state.counters["image_bytes"] = static_cast<double>(image);
  state.counters["symbols"] = static_cast<double>(symbols);
  state.counters["process_peak_rss_MiB"] = zyr::bench::peak_rss_mib();
}

void BM_ObjectLinkCommand(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("zyr-bench-link-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> argv{ZYR_CLI, "object-link"};
  for (int i = 0; i < kObjects; ++i) {
    const auto path = dir / (std::to_string(i) + ".o");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(objects()[i].data()), static_cast<std::streamsize>(objects()[i].size()));
    argv.push_back(path.string());
  }
  for (const char* a : {"-o", "", "--entry", "f_0_0"}) argv.emplace_back(a);
  argv[argv.size() - 3] = (dir / "image.bin").string();
  double peak_mib = 0;
  for (auto _ : state) {
    const auto r = zyr::test::run_program(argv);
    if (r.status != 0) {
      state.SkipWithError(r.err.c_str());
      break;
    }
    peak_mib = std::max(peak_mib, static_cast<double>(r.peak_rss_kib) / 1024.0);
  }
  state.counters["command_peak_rss_MiB"] = peak_mib;
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_ScanInput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Link)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObjectLinkCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
#ifdef __OPTIMIZE__
  constexpr const char* optimized = "optimized";
#else
  constexpr const char* optimized = "not optimized";
#endif
  benchmark::AddCustomContext("zyr_build", std::string(ZYR_BUILD_TYPE) + ", " + optimized);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
