// The compile pipeline and the child processes behind it.
//
// compile asks the cache for the entry of this source, flags and toolchain;
// when the entry's object, metadata and program are all regular files and
// the object passes inspect_object, it is returned without running anything
// or creating any directory. Otherwise the two SDK programs run one after
// the other, each started with posix_spawn from an argument vector, and the
// extracted object is validated.
//
// Every file of the entry is written under a temporary name beside its
// final one (support/output_file.hpp) and renamed into place only when its
// program succeeded: the compiler is given the temporary name after "-o",
// the object tool's standard output goes into one. A tool that fails or is
// killed half-way therefore never leaves an empty or truncated file that
// the reuse test of a later run would take for a finished entry. The
// compiled program is published only after the source was found unchanged
// (source_snapshot.hpp), so an entry never holds the program of bytes
// other than those its key covers.
#include "elf/toolchain.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "support/log.hpp"
#include "support/output_file.hpp"
#include "support/utf8.hpp"

extern char** environ;

namespace zyr::elf {
namespace {

bool names_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ElfResult<void> make_directories(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(ElfError::io(os_error(ec.value())));
  return {};
}

// Runs the object tool with its standard output going into `destination`,
// which takes that name only when the tool succeeded.
ElfResult<void> run_into(const Toolchain& toolchain, const char* command, const std::filesystem::path& tbx,
                         const std::filesystem::path& destination, std::string_view display_name) {
  auto out = OutputFile::create(destination.string(), OutputKind::OwnedPath);
  if (!out) return std::unexpected(ElfError::io(out.error()));
  ChildProcess child{toolchain.bri_objdump, {command, toolchain.target, tbx.string()}, out->descriptor()};
  if (auto r = run(child, display_name); !r) return r;
  if (auto r = out->commit(); !r) return std::unexpected(ElfError::io(r.error()));
  return {};
}

// Runs the compiler on the source's bytes as the key saw them, writing the
// program under a temporary name, and publishes it as the entry's
// "kernel.tbx" only once the source is known not to have changed.
ElfResult<void> compile_program(const Toolchain& toolchain, const SourceSnapshot& source,
                                std::span<const std::string> flags, const std::filesystem::path& tbx) {
  auto input = CompilerInput::prepare(source, tbx.parent_path());
  if (!input) return std::unexpected(input.error());
  auto out = OutputFile::create(tbx.string(), OutputKind::OwnedPath);
  if (!out) return std::unexpected(ElfError::io(out.error()));
  const ChildProcess compiler{toolchain.bric, toolchain.compiler_arguments(input->path(), flags, out->writing_path()),
                              std::nullopt};
  if (auto r = run(compiler, "bric"); !r) return r;
  if (auto r = source.verify_unchanged(); !r) return r;
  if (auto r = out->commit(); !r) return std::unexpected(ElfError::io(r.error()));
  return {};
}

// A source that is one of the entry's own files would be replaced by the
// compile's output.
ElfResult<void> refuse_entry_over_source(const KernelArtifact& artifact, const std::filesystem::path& source) {
  const std::string inputs[] = {source.string()};
  for (const std::filesystem::path& file : {artifact.tbx, artifact.object, artifact.metadata}) {
    if (auto r = refuse_output_over_input(file.string(), inputs); !r) return std::unexpected(ElfError::io(r.error()));
  }
  return {};
}

}  // namespace

Toolchain Toolchain::from_sdk(std::filesystem::path sdk) {
  std::filesystem::path bin = std::move(sdk) / "bin";
  return Toolchain{bin / "bric", bin / "bri-objdump", "zyr21"};
}

bool has_optimization_flag(std::span<const std::string> flags) noexcept {
  for (const std::string& flag : flags) {
    if (flag.starts_with("-O")) return true;
  }
  return false;
}

std::vector<std::string> Toolchain::compiler_arguments(const std::filesystem::path& source,
                                                       std::span<const std::string> flags,
                                                       const std::filesystem::path& tbx) const {
  std::vector<std::string> args;
  args.reserve(flags.size() + 6);
  args.push_back("--target");
  args.push_back(target);
  if (!has_optimization_flag(flags)) args.push_back("-O2");
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(source.string());
  args.push_back("-o");
  args.push_back(tbx.string());
  return args;
}

ElfResult<KernelArtifact> Toolchain::compile(const std::filesystem::path& source, std::filesystem::path output_dir,
                                             std::string_view name, std::span<const std::string> flags) const {
  auto snapshot = SourceSnapshot::take(source);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto cached = cache_entry(*snapshot, flags);
  if (!cached) return std::unexpected(cached.error());
  const KernelArtifact& artifact = *cached;

  if (names_regular_file(artifact.object) && names_regular_file(artifact.metadata) &&
      names_regular_file(artifact.tbx) && artifact.inspect()) {
    log::debug(log::kElf, "using cached kernel artifact", {{"source", display_path(source)}, {"name", name}});
    return artifact;
  }

  log::info(log::kElf, "compiling kernel",
            {{"source", display_path(source)}, {"name", name}, {"target", std::string_view(target)}});
  if (auto r = make_directories(output_dir); !r) return std::unexpected(r.error());
  if (auto r = make_directories(artifact.tbx.parent_path()); !r) return std::unexpected(r.error());
  if (auto r = refuse_entry_over_source(artifact, source); !r) return std::unexpected(r.error());

  if (auto r = compile_program(*this, *snapshot, flags, artifact.tbx); !r) return std::unexpected(r.error());
  if (auto r = run_into(*this, "extract", artifact.tbx, artifact.object, "bri-objdump extract"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = run_into(*this, "metadata", artifact.tbx, artifact.metadata, "bri-objdump metadata"); !r) {
    return std::unexpected(r.error());
  }
  if (auto summary = artifact.inspect(); !summary) return std::unexpected(summary.error());

  log::info(log::kElf, "kernel artifact created",
            {{"object", display_path(artifact.object)}, {"metadata", display_path(artifact.metadata)}});
  return artifact;
}

ElfResult<void> run(const ChildProcess& child, std::string_view display_name) {
  std::vector<std::string> strings;
  strings.reserve(child.arguments.size() + 1);
  strings.push_back(child.program.string());
  strings.insert(strings.end(), child.arguments.begin(), child.arguments.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(ElfError::io(os_error(rc)));
  if (child.stdout_fd) {
    if (int rc = posix_spawn_file_actions_adddup2(&actions, *child.stdout_fd, STDOUT_FILENO); rc != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return std::unexpected(ElfError::io(os_error(rc)));
    }
  }
  // The child writes to the same terminal as our buffered streams.
  std::fflush(stdout);
  std::fflush(stderr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(ElfError::io(os_error(rc)));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(ElfError::io(last_os_error()));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return std::unexpected(ElfError::tool(fmt::format("{} exited with {}", display_name, describe_exit_status(status))));
}

std::string describe_exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    std::string text = fmt::format("signal: {}", signal);
    if (const char* abbrev = ::sigabbrev_np(signal)) text += fmt::format(" (SIG{})", abbrev);
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  // Not reachable without WUNTRACED/WCONTINUED; kept for a complete mapping.
  return fmt::format("unrecognised wait status: {:#x}", wait_status);
}

std::string display_path(const std::filesystem::path& path) {
  std::string_view rest = path.native();
  std::string text;
  text.reserve(rest.size());
  while (auto bad = check_utf8(rest)) {
    text.append(rest.substr(0, bad->valid_up_to));
    text.append("\xEF\xBF\xBD");
    if (!bad->length) return text;
    rest.remove_prefix(bad->valid_up_to + *bad->length);
  }
  text.append(rest);
  return text;
}

}  // namespace zyr::elf
