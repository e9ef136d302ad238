// Fuzz target: the stand-in compiler on arbitrary source text. Any input
// must assemble or give a line-numbered error, and whatever assembles must
// turn into an object and a metadata document, never a crash, an
// out-of-bounds access or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/kernel_object.hpp"
#include "common/kernel_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto module = zyr::sdk::assemble_kernel(text, "fuzz");
  if (!module) {
    if (module.error().line == 0 || module.error().message.empty()) __builtin_trap();
    return 0;
  }
  const auto object = zyr::sdk::build_kernel_object(*module, "fuzz.bric");
  const std::string options[] = {"-O2"};
  const auto metadata = zyr::sdk::build_kernel_metadata(*module, "zyr21", "fuzz.bric", options);
  if (object.size() < 52 || metadata.empty()) __builtin_trap();
  return 0;
}
