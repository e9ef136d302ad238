// Shared fixtures of the package tests: a small valid application built in
// code, and helpers that write a package to bytes and read it back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/application.hpp"
#include "package/package_builder.hpp"
#include "package/package_writer.hpp"
#include "support/log.hpp"

namespace zyr::package::test {

using package_writer::Compression;
using package_writer::PackageBuilder;
using package_writer::RawBlob;
using package_writer::RawPackage;

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 5));
  return v;
}

// Two tiles sharing blob A, bindings of every kind, two host pages, one host
// call with one input and two output slices, an entry point and two
// configuration writes. Every validation rule holds.
inline PackageBuilder base_builder() {
  PackageBuilder b;
  b.compiler_version = "test compiler 1.0";
  const auto a = pattern(64, 1), c = pattern(32, 2);
  {
    auto& t = b.add_tile(1, 0x4c010, 0x4c100, 0x4c200);
    b.add_segment(t, 0x4c000, a, 0x100);
    b.add_segment(t, 0x4d000, c);
  }
  {
    auto& t = b.add_tile(2);
    b.add_segment(t, 0x4c000, a, 0x40);
    b.add_segment(t, 0x4c100, c, 0x20, 7);
  }
  b.inputs = {Binding{"x", "f32", {2, 2}, {RegionSlice{1, 0x4e000, 0, 16}}}};
  b.outputs = {Binding{"y", "f32", {4}, {RegionSlice{2, 0x4e000, 0, 16}}}};
  b.weights = {Binding{"w", "u8", {}, {RegionSlice{2, 0x4f000, 0, 8}}}};
  b.host_exchange = HostExchange{
      5,
      0,
      0,
      {HostPage{0, 4096}, HostPage{1, 4096}},
      {1, 0},
      {HostCall{"run", 3, 1, {HostSlice{1, 0, 0, 16}}, {HostSlice{1, 16, 0, 8}, HostSlice{1, 24, 8, 8}}, 1, {}, {}}}};
  b.entry_points = {EntryPoint{"main", 3, 0}};
  b.device_config_writes = {DeviceConfigWrite{0x100, 1}, DeviceConfigWrite{0x104, 2}};
  return b;
}

inline PackageResult<Application> read_package(const RawPackage& p) {
  const auto bytes = package_writer::serialize(p);
  return Application::read_bytes(bytes);
}

// The displayed error, or "ok".
inline std::string outcome(const PackageResult<Application>& r) { return r ? std::string("ok") : r.error().message(); }
inline std::string outcome(const PackageResult<void>& r) { return r ? std::string("ok") : r.error().message(); }

// The reader logs at INFO; the tests keep standard output quiet.
class QuietLogs : public ::testing::Environment {
 public:
  void SetUp() override { log::configure("off", log::Format::Plain); }
};

}  // namespace zyr::package::test
