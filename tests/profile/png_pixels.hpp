// Reads the pixels of a PNG file, enough to check what a renderer drew:
// 8-bit RGB or RGBA, not interlaced (what rsvg-convert writes). Chunks are
// walked, the IDAT data inflated with zlib and each scanline unfiltered.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zyr::test {

// width and height come from IHDR; rgb holds width * height pixels.
struct PngPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::array<std::uint8_t, 3>> rgb;  // row-major; alpha dropped
};

inline std::optional<PngPixels> read_png(const std::string& bytes) {
  // Casting each char to uint8_t first stops a signed char from spreading sign bits into the
  // result.
  const auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3]));
  };
  if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  PngPixels png;
  std::size_t channels = 0;
  std::string compressed;
  // Each chunk has a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes surround
  // the data.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(at);
    const std::string type = bytes.substr(at + 4, 4);
    if (at + 12 + length > bytes.size()) return std::nullopt;
    if (type == "IHDR") {
      png.width = be32(at + 8);
      png.height = be32(at + 12);
      // IHDR data starts at at + 8: width, height, then bit depth at +16, colour type at +17 and
      // interlace at +20. Colour 2 is RGB and 6 is RGBA.
      const int depth = bytes[at + 16], colour = bytes[at + 17], interlace = bytes[at + 20];
      if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6)) return std::nullopt;
      channels = colour == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      // Image data may be split over several IDAT chunks; they form one zlib stream only when
      // joined.
      compressed += bytes.substr(at + 8, length);
    }
    at += 12 + length;
  }
  if (channels == 0) return std::nullopt;
  const std::size_t stride = png.width * channels;
  // Each scanline starts with one filter byte, so the inflated data must be exactly (stride + 1) *
  // height bytes.
  std::vector<std::uint8_t> raw((stride + 1) * png.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  // previous starts as zeros, so the first row sees 0 above every byte.
  std::vector<std::uint8_t> previous(stride, 0), line(stride);
  for (std::uint32_t y = 0; y < png.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the byte one pixel to the left, b the byte above and c the one above-left; each is 0
      // outside the image.
      const int a = i >= channels ? line[i - channels] : 0, b = previous[i],
                c = i >= channels ? previous[i - channels] : 0;
      int predictor = 0;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          // This is the Paeth predictor. On ties it prefers a, then b.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return std::nullopt;
      }
      // The uint8_t cast wraps the sum modulo 256. For example, 200 + 100 gives 44.
      line[i] = static_cast<std::uint8_t>(in[i] + predictor);
    }
    for (std::uint32_t x = 0; x < png.width; ++x) {
      png.rgb.push_back({line[x * channels], line[x * channels + 1], line[x * channels + 2]});
    }
    // Swapping makes this row the next row's "previous"; the old buffer is overwritten on the next
    // pass.
    previous.swap(line);
  }
  return png;
}

}  // namespace zyr::test
