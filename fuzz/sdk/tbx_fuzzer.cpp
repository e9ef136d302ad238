// Fuzz target: the .tbx decoder on arbitrary bytes. A view it returns must
// lie inside the input; anything else is an error text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/tbx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto view = zyr::sdk::decode_tbx(std::span(data, size));
  if (!view) return 0;
  const auto inside = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return b >= data && b + n <= data + size;
  };
  if (!inside(view->target.data(), view->target.size()) || !inside(view->object.data(), view->object.size()) ||
      !inside(view->metadata.data(), view->metadata.size())) {
    __builtin_trap();
  }
  return 0;
}
