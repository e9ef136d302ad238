// Packages encoded by the reference Cap'n Proto encoder (`capnp encode`,
// run by the build on the text files in fixtures/) read exactly as their
// text says.
#include "common/run_program.hpp"
#include "package_fixtures.hpp"
#include "support/files.hpp"

namespace zyr::package::test {
namespace {

// Turns off the reader's INFO logging for this file's tests, as in the reader tests.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

PackageResult<Application> read_fixture(const std::string& name) {
  // The fixture directory comes from ZYR_PACKAGE_FIXTURES; a failed read is recorded with the
  // fixture's name.
  auto bytes = read_file(std::string(ZYR_PACKAGE_FIXTURES) + "/" + name);
  EXPECT_TRUE(bytes) << name;
  return Application::read_bytes(*bytes);
}

TEST(ReferenceEncoder, FullPackageReadsAsItsText) {
  auto app = read_fixture("reference.pkg");
  ASSERT_TRUE(app) << outcome(app);
  EXPECT_EQ(app->compiler_version, "capnp-encode fixture 1.0");
  ASSERT_EQ(app->blobs.size(), 2u);
  std::vector<std::uint8_t> first(16), second(4096);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i);
  // The first blob counts 0 to 15; the second holds i / 64, so each value repeats 64 times across
  // 4096 bytes.
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<std::uint8_t>(i / 64);
  EXPECT_TRUE(std::ranges::equal(app->blobs[0].bytes, first));
  EXPECT_TRUE(std::ranges::equal(app->blobs[1].bytes, second));

  const std::vector<TileImage> tiles = {
      TileImage{
          5, 0x4c010, 0x4c100, 0x4c200, {Segment{0x4c000, 0x100, 0, 0, 16, 5}, Segment{0x4d000, 0x40, 1, 8, 32, 0}}},
      TileImage{6, 0x4c000, 0, 0, {}}};
  EXPECT_EQ(app->tiles, tiles);
  EXPECT_EQ(app->inputs,
            (std::vector<Binding>{Binding{"image \"in\"", "u8", {4, 4}, {RegionSlice{5, 0x4e000, 0, 16}}}}));
  EXPECT_EQ(app->outputs, (std::vector<Binding>{Binding{"result", "f32", {}, {}}}));
  EXPECT_TRUE(app->weights.empty());
  const HostExchange exchange{3,
                              1,
                              8,
                              {HostPage{1, 4096}, HostPage{2, 8192}},
                              {2, 1},
                              {HostCall{"infer",
                                        17,
                                        2,
                                        {HostSlice{2, 0, 0, 16}, HostSlice{2, 16, 16, 16}},
                                        {HostSlice{2, 4096, 0, 4}},
                                        3,
                                        {1, 2},
                                        {1}}}};
  EXPECT_EQ(app->host_exchange, exchange);
  EXPECT_EQ(app->entry_points, (std::vector<EntryPoint>{EntryPoint{"main", 17, 2}}));
  EXPECT_EQ(app->device_config_writes,
            (std::vector<DeviceConfigWrite>{DeviceConfigWrite{256, 1}, DeviceConfigWrite{260, 0xffffffff}}));

  const auto image = app->tile_image(5);
  ASSERT_TRUE(image);
  // 0x1040 bytes: the second segment starts 0x1000 past 0x4c000 and has a memory size of 0x40.
  ASSERT_EQ(image->size(), 0x1040u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), image->begin()));
  // The second segment takes 32 bytes from blob 1 starting at offset 8 and places them at image
  // offset 0x1000, as its Segment fields say.
  EXPECT_TRUE(std::equal(second.begin() + 8, second.begin() + 40, image->begin() + 0x1000));
}

// Written with an older HostCall that ends after `outputs`: its data section
// has no room for `invocations`, which must read as 1.
TEST(ReferenceEncoder, ShortHostCallReadsAsOneInvocation) {
  auto app = read_fixture("short_host_call.pkg");
  ASSERT_TRUE(app) << outcome(app);
  ASSERT_EQ(app->host_exchange.calls.size(), 1u);
  // An empty call with invocations 1, the same value a written call of one invocation reads back
  // as.
  EXPECT_EQ(app->host_exchange.calls[0], (HostCall{"ping", 9, 1, {}, {}, 1, {}, {}}));
}

}  // namespace
}  // namespace zyr::package::test
