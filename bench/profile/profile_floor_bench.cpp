// The floor of profile reading: map the report, walk the Cap'n Proto message
// and read every field of every tile, sample, step and metadata entry, and
// every byte of every text, and build nothing. No reader of the format can do
// less work; the benchmark compares profile-query with this.
//
//   zyr-bench-profile-floor REPORT
//
// prints the number of samples, a checksum of all fields (so that nothing is
// optimised away), and the number and size of the texts read: the size a
// copy of every text would have.
#include <capnp/serialize.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "package/capnp_reader.hpp"
#include "profile/schema/profile.capnp.h"
#include "support/files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} REPORT\n", argv[0]);
    return 2;
  }
  auto file = zyr::MappedFile::open(argv[1]);
  if (!file) {
    fmt::print(stderr, "{}\n", file.error().message());
    return 1;
  }
  const auto bytes = file->bytes();
  try {
    capnp::FlatArrayMessageReader message(
        kj::ArrayPtr<const capnp::word>(reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / 8),
        zyr::package::capnp_reader_options());
    const auto root = message.getRoot<zyr::profile::schema::Profile>();
    std::uint64_t sum = root.getSchemaVersion() + root.getClockHz(), samples = 0;
    std::uint64_t texts = 0, text_bytes = 0, long_text_bytes = 0;
    // Every text byte is read (eight at a time, then one by one); a
    // std::string keeps up to 15 characters inline, longer ones allocate.
    const auto text = [&](capnp::Text::Reader t) {
      ++texts;
      const std::size_t n = t.size();
      text_bytes += n;
      if (n > 15) long_text_bytes += n + 1;
      std::uint64_t bytes = n;
      std::size_t i = 0;
      for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, t.begin() + i, 8);
        bytes += w;
      }
      for (; i < n; ++i) bytes += static_cast<unsigned char>(t[i]);
      return bytes;
    };
    for (const auto tile : root.getTiles()) {
      sum += tile.getPhysicalTile();
      for (const auto sample : tile.getSamples()) {
        const auto step = sample.getStep();
        sum += step.getLocalIndex() + step.getPhase() + step.getEpoch() + static_cast<std::uint16_t>(step.getKind());
        sum += text(step.getOperation()) + text(step.getKernel());
        for (const auto entry : step.getMetadata()) sum += text(entry.getName()) + text(entry.getValue());
        sum += sample.getStartCycle() + sample.getEndCycle();
        ++samples;
      }
    }
    fmt::print("samples={} checksum={} texts={} text_bytes={} long_text_bytes={}\n", samples, sum, texts, text_bytes,
               long_text_bytes);
  } catch (const kj::Exception& e) {
    fmt::print(stderr, "{}\n", zyr::package::capnp_error(e).message());
    return 1;
  }
  return 0;
}
