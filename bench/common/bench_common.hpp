// What every benchmark program needs besides the thing it measures: a
// steady clock, the process's CPU time and peak memory, reproducible bulk
// data, and whole-command runs of the built zyr-cli with their wall time,
// CPU time and peak resident memory (through the tests' program runner, so
// a benchmark runs the command exactly as the CLI tests do).
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/run_program.hpp"

namespace zyr::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of this process so far (user and system), in seconds.
inline double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Peak resident memory of this process (or of its waited-for children), in MiB.
inline double peak_rss_mib(int who = RUSAGE_SELF) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// `size` bytes of xorshift noise seeded by `seed`: incompressible and
// distinct per seed, the same on every run. A tail shorter than 8 bytes
// stays zero.
inline std::vector<std::uint8_t> noise(std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, 8);
  }
  return bytes;
}

// One whole-command run of a program, as a user runs it.
struct CommandRun {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_mib = 0;
  int status = -1;
};

inline CommandRun run_command(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const test::ProgramResult result = test::run_program(argv);
  return {seconds_since(start), result.cpu_seconds, static_cast<double>(result.peak_rss_kib) / 1024.0, result.status};
}

}  // namespace zyr::bench
