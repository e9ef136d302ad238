// Units, readable numbers and round tick values for the timeline picture.
#include "profile/time_units.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace zyr::profile {
namespace {

// Three significant digits for values from 1 to 999 (fewer decimals as the
// value grows).
std::string three_digits(double v) {
  // Rounds to the decimals shown, so 52.34 reads "52.3", 1.2 reads "1.20" and 347.6 reads "348".
  if (v >= 100.0) return fmt::format("{:.0f}", v);
  if (v >= 10.0) return fmt::format("{:.1f}", v);
  return fmt::format("{:.2f}", v);
}

}  // namespace

TimeUnit time_unit_for(std::uint64_t cycles, std::uint64_t clock_hz) {
  const double c = static_cast<double>(cycles);
  if (clock_hz == 0) {
    static constexpr std::array<TimeUnit, 4> kCycleUnits = {
        {{"Gcycles", 1e9}, {"Mcycles", 1e6}, {"kcycles", 1e3}, {"cycles", 1.0}}};
    for (const TimeUnit& u : kCycleUnits) {
      if (c >= u.cycles_per_unit) return u;
    }
    // Reached only for 0 cycles, since any count of 1 or more meets the "cycles" unit.
    return kCycleUnits.back();
  }
  const double hz = static_cast<double>(clock_hz);
  // Built per call because each size depends on the clock; at 1 GHz, 5,000,000 cycles fail "s"
  // (1e9) and pass "ms" (1e6).
  const std::array<TimeUnit, 4> time_units = {{{"s", hz}, {"ms", hz / 1e3}, {"\u00b5s", hz / 1e6}, {"ns", hz / 1e9}}};
  for (const TimeUnit& u : time_units) {
    if (c >= u.cycles_per_unit) return u;
  }
  // For counts below one nanosecond's worth, 0 included.
  return time_units.back();
}

std::string readable_duration(std::uint64_t cycles, std::uint64_t clock_hz) {
  const TimeUnit unit = time_unit_for(cycles, clock_hz);
  return fmt::format("{} {}", three_digits(static_cast<double>(cycles) / unit.cycles_per_unit), unit.name);
}

std::string readable_frequency(std::uint64_t hz) {
  static constexpr std::array<std::pair<const char*, double>, 3> kUnits = {{{"GHz", 1e9}, {"MHz", 1e6}, {"kHz", 1e3}}};
  for (const auto& [name, size] : kUnits) {
    if (static_cast<double>(hz) >= size)
      return fmt::format("{} {}", three_digits(static_cast<double>(hz) / size), name);
  }
  // Below 1 kHz the integer is printed exactly.
  return fmt::format("{} Hz", hz);
}

std::vector<AxisTick> axis_ticks(std::uint64_t start, std::uint64_t end, TimeUnit unit, std::size_t target) {
  std::vector<AxisTick> ticks;
  // Also keeps log10 below away from a zero or negative span.
  if (end <= start || target == 0) return ticks;
  const double v0 = static_cast<double>(start) / unit.cycles_per_unit;
  const double v1 = static_cast<double>(end) / unit.cycles_per_unit;
  const double raw = (v1 - v0) / static_cast<double>(target);
  // Example: v0 = 0, v1 = 7.3, target 3 gives raw 2.43, power 1, m 2.43, so step 2 and ticks 0, 2,
  // 4, 6.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double m = raw / power;
  const double step = (m < 1.5 ? 1.0 : m < 3.5 ? 2.0 : m < 7.5 ? 5.0 : 10.0) * power;
  // Step 0.2 gives 1 decimal and 0.05 gives 2; the 1e-9 keeps a step like 0.1, whose log10 may
  // fall just below -1, from getting an extra decimal.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  // The first multiple of step at or above v0; the epsilon keeps a v0 lying on a multiple, up to
  // rounding, from being skipped.
  for (double i = std::ceil(v0 / step - 1e-9);; i += 1.0) {
    const double v = std::abs(i) < 0.5 ? 0.0 : i * step;  // no "-0.0"
    // v1 itself still gets a tick when it lies on a multiple.
    if (v > v1 + step * 1e-9) break;
    ticks.push_back({v * unit.cycles_per_unit, fmt::format("{:.{}f}", v, decimals)});
  }
  return ticks;
}

}  // namespace zyr::profile
