// The cache root, the cache key and the entry of a compilation.
//
// cached_artifact reads the source once (a SourceSnapshot, whose bytes are
// the ones the key covers and the only ones compile() lets the compiler
// see), feeds the key in its fixed order and joins the root with the
// 64-digit key. It only computes paths: whether the
// entry exists, is complete or is valid is decided by the reuse test of
// Toolchain::compile.
#include "elf/kernel_cache.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "elf/toolchain.hpp"
#include "support/hex.hpp"

namespace zyr::elf {
namespace {

constexpr std::string_view kKeyTag = "zyr-stack-kernel-cache-v1";

void feed(Sha256& digest, std::string_view bytes) {
  digest.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Text followed by the zero byte that ends every text item of the key.
void feed_item(Sha256& digest, std::string_view bytes) {
  feed(digest, bytes);
  feed(digest, std::string_view("\0", 1));
}

template <typename T>
void feed_le(Sha256& digest, T value) {
  std::uint8_t bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  digest.update(bytes);
}

}  // namespace

std::filesystem::path kernel_cache_root() {
  // getenv sees raw bytes, so a value that is not valid UTF-8 still works.
  if (const char* v = std::getenv("ZYR_KERNEL_CACHE")) return std::filesystem::path(v);
  if (const char* v = std::getenv("XDG_CACHE_HOME")) return std::filesystem::path(v) / "zyr-stack/kernels";
  if (const char* v = std::getenv("HOME")) return std::filesystem::path(v) / ".cache/zyr-stack/kernels";
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / "zyr-stack-kernels";
}

ElfResult<void> hash_tool_identity(Sha256& digest, const std::filesystem::path& program) {
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(program.c_str(), nullptr), &std::free);
  if (!canonical) return std::unexpected(ElfError::io(last_os_error()));
  struct stat st {};
  if (::stat(canonical.get(), &st) != 0) return std::unexpected(ElfError::io(last_os_error()));

  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  if (st.st_mtim.tv_sec >= 0) {
    seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  }
  feed(digest, canonical.get());
  feed_le(digest, static_cast<std::uint64_t>(st.st_size));
  feed_le(digest, seconds);
  feed_le(digest, nanoseconds);
  return {};
}

ElfResult<KernelArtifact> Toolchain::cached_artifact(const std::filesystem::path& source,
                                                     std::span<const std::string> flags) const {
  auto snapshot = SourceSnapshot::take(source);
  if (!snapshot) return std::unexpected(snapshot.error());
  return cache_entry(*snapshot, flags);
}

ElfResult<KernelArtifact> Toolchain::cache_entry(const SourceSnapshot& source,
                                                 std::span<const std::string> flags) const {
  Sha256 digest;
  feed_item(digest, kKeyTag);
  feed_item(digest, target);
  digest.update(source.bytes());
  feed(digest, std::string_view("\0", 1));

  if (!has_optimization_flag(flags)) feed_item(digest, "-O2");
  for (const std::string& flag : flags) feed_item(digest, flag);

  if (auto r = hash_tool_identity(digest, bric); !r) return std::unexpected(r.error());
  if (auto r = hash_tool_identity(digest, bri_objdump); !r) return std::unexpected(r.error());

  const Sha256Digest key = digest.finish();
  const std::filesystem::path entry = kernel_cache_root() / hex_encode(key);
  return KernelArtifact{entry / "kernel.tbx", entry / "kernel.o", entry / "kernel.json"};
}

}  // namespace zyr::elf
