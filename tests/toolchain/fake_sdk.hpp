// A fake SDK for the toolchain tests: `bric` and `bri-objdump` are small
// shell scripts written by the test. Each appends its name to a call log
// and its argument vector, one argument per line, to a file of its own, so
// a test sees which children ran and with what. The object that the fake
// `bri-objdump extract` prints is a file the test chooses.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.hpp"
#include "elfwriter/elf_writer.hpp"

namespace zyr::test {

// Sets or removes an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A small valid kernel object: .text with a global function and two
// relocation types, for `machine` (Tessaron unless told otherwise).
inline std::vector<std::uint8_t> kernel_object(std::uint16_t machine = elfwriter::kTessaronMachine) {
  elfwriter::ObjectBuilder b;
  b.set_machine(machine);
  const auto text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, {0, 0, 0, 0, 0, 0, 0, 0}, 4);
  const auto main = b.add_symbol("main", text, 0, STB_GLOBAL, STT_FUNC, 8);
  const auto ext = b.add_symbol("helper", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  b.add_relocations(text, elfwriter::Encoding::Rela, {{0, 7, ext, 0}, {4, 4, main, 0}});
  return b.build();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The scripts never change after the constructor (their modification time
// is part of the cache key); tests steer them through knob files instead.
class FakeSdk {
 public:
  FakeSdk() {
    std::filesystem::create_directories(bin());
    write_object(kernel_object());
    const std::string d = "D='" + dir_.path().string() + "'\n";
    write_script("bric", d + R"SH(echo bric >> "$D/calls"
printf '%s\n' "$@" > "$D/bric.argv"
if [ -e "$D/bric.signal" ]; then kill -"$(cat "$D/bric.signal")" $$; fi
if [ -e "$D/bric.exit" ]; then exit "$(cat "$D/bric.exit")"; fi
for a; do out=$a; done
printf 'compiled' > "$out"
)SH");
    // The object tool prints its output first, so that a failure leaves a
    // partly written file behind it.
    write_script("bri-objdump", d + R"SH(echo "bri-objdump $1" >> "$D/calls"
printf '%s\n' "$@" > "$D/bri-objdump-$1.argv"
case "$1" in
  extract) cat "$D/object.o" ;;
  metadata) printf '{}\n' ;;
esac
if [ -e "$D/bri-objdump-$1.exit" ]; then exit "$(cat "$D/bri-objdump-$1.exit")"; fi
)SH");
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path sdk() const { return dir_ / "sdk"; }
  std::filesystem::path bin() const { return dir_ / "sdk" / "bin"; }
  std::filesystem::path cache() const { return dir_ / "cache"; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  // The children that ran, in order: "bric", "bri-objdump extract", ...
  std::vector<std::string> calls() const { return read_lines(dir_ / "calls"); }
  // The recorded arguments of "bric", "bri-objdump-extract", "bri-objdump-metadata".
  std::vector<std::string> argv(const std::string& tool) const { return read_lines(dir_ / (tool + ".argv")); }

  // Makes `tool` ("bric", "bri-objdump-extract", "bri-objdump-metadata") exit
  // with `status`; std::nullopt makes it succeed again.
  void exit_status(const std::string& tool, std::optional<int> status) { set_knob(tool + ".exit", status); }
  // Makes the compiler kill itself with `signal`.
  void compiler_signal(std::optional<int> signal) { set_knob("bric.signal", signal); }

  void write_object(const std::vector<std::uint8_t>& bytes) {
    write_bytes(dir_ / "object.o", std::string(bytes.begin(), bytes.end()));
  }

 private:
  void set_knob(const std::string& name, std::optional<int> value) {
    if (value)
      write_bytes(dir_ / name, std::to_string(*value));
    else
      std::filesystem::remove(dir_ / name);
  }

  void write_script(const std::string& name, const std::string& body) {
    const auto p = bin() / name;
    write_bytes(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }

  TempDir dir_;
};

}  // namespace zyr::test
