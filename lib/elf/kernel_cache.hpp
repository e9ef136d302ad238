// The kernel artifact cache: one directory per compilation, named by a
// SHA-256 key over what decides the compiler's output.
//
// The key is fed, with no length prefixes: "zyr-stack-kernel-cache-v1" NUL,
// the target NUL, the source's content NUL, "-O2" NUL when no flag begins
// with "-O", each flag NUL, then the identity of the compiler and of the
// object tool (canonical path, size, modification time). So the key follows
// the source's content, not its path or the kernel's name, and touching or
// replacing either SDK program gives new keys without reading its content.
// Entries hold "kernel.tbx", "kernel.o" and "kernel.json"; nothing indexes,
// locks or expires them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "elf/elf_error.hpp"
#include "support/sha256.hpp"

namespace zyr::elf {

// ZYR_KERNEL_CACHE as given; else XDG_CACHE_HOME/zyr-stack/kernels; else
// HOME/.cache/zyr-stack/kernels; else TMPDIR (or /tmp)/zyr-stack-kernels.
// A variable that is set but empty counts as set.
std::filesystem::path kernel_cache_root();

// Feeds a program's identity into the key: its canonical path's bytes, its
// size (8 bytes LE), its modification time in whole seconds since the epoch
// (8 bytes LE) and the nanoseconds within that second (4 bytes LE); a time
// before the epoch counts as zero. Io when the program cannot be
// canonicalised or its metadata read.
ElfResult<void> hash_tool_identity(Sha256& digest, const std::filesystem::path& program);

}  // namespace zyr::elf
