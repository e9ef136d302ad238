// The kernel toolchain: the SDK's compiler `bric` and object tool
// `bri-objdump`, run as child processes to turn a kernel source into a tile
// kernel object.
//
// `Toolchain::compile` looks up the source's cache entry (kernel_cache.hpp),
// reuses it when it is complete and its object is valid, and otherwise runs
//   bric --target zyr21 [-O2] FLAGS... SOURCE -o ENTRY/.kernel.RANDOM.tbx
//   bri-objdump extract zyr21 ENTRY/kernel.tbx   > ENTRY/kernel.o
//   bri-objdump metadata zyr21 ENTRY/kernel.tbx  > ENTRY/kernel.json
// one after the other, and validates the extracted object. Every file of
// the entry is written under a temporary name and renamed into place only
// when its program succeeded (the compiled program also only once the
// source is known to be the bytes the key covers, source_snapshot.hpp), so
// a failure never leaves a partial file under an entry's name. Children get an
// argument vector (never a shell); their standard error, and the compiler's
// standard output, go to the user's terminal unchanged.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "elf/elf_error.hpp"
#include "elf/kernel_artifact.hpp"
#include "elf/source_snapshot.hpp"

namespace zyr::elf {

struct Toolchain {
  std::filesystem::path bric;
  std::filesystem::path bri_objdump;
  std::string target;

  // SDK/bin/bric, SDK/bin/bri-objdump, target "zyr21". Looks at nothing on
  // disk: a missing program shows up when compile computes the cache key.
  static Toolchain from_sdk(std::filesystem::path sdk);

  // The artifact of `source` compiled with `flags` (extra compiler options, in
  // order). `name` only labels log records. `output_dir` is created when a
  // compilation actually runs; the files themselves live in the cache entry.
  ElfResult<KernelArtifact> compile(const std::filesystem::path& source, std::filesystem::path output_dir,
                                    std::string_view name, std::span<const std::string> flags) const;

  // The cache entry's paths for this source, flags and toolchain
  // (kernel_cache.cpp). Computes paths only; creates and examines nothing.
  ElfResult<KernelArtifact> cached_artifact(const std::filesystem::path& source,
                                            std::span<const std::string> flags) const;

  // cached_artifact for a source already read (the key covers its bytes).
  ElfResult<KernelArtifact> cache_entry(const SourceSnapshot& source, std::span<const std::string> flags) const;

  // The compiler's argument vector (without the program itself).
  std::vector<std::string> compiler_arguments(const std::filesystem::path& source, std::span<const std::string> flags,
                                              const std::filesystem::path& tbx) const;
};

// True when the compiler gets no "-O2" of its own: some flag begins with "-O".
bool has_optimization_flag(std::span<const std::string> flags) noexcept;

// One child process: the program, its arguments (argv[1..]), and where its
// standard output goes (inherited when no descriptor is given; the
// descriptor stays owned by the caller).
struct ChildProcess {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::optional<int> stdout_fd;
};

// Starts the child and waits for it. Io when it cannot be started or waited
// for; Tool "{display_name} exited with {status}" when it did not succeed,
// the status in the usual words ("exit status: 1", "signal: 9 (SIGKILL)").
ElfResult<void> run(const ChildProcess& child, std::string_view display_name);

// A wait status in those words.
std::string describe_exit_status(int wait_status);

// A path as text, invalid UTF-8 sequences replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace zyr::elf
