// GzipSink: deflate in gzip framing (window bits 15 + 16), the compressed
// bytes handed on to the next sink one output buffer at a time.
#include "profile/gzip_sink.hpp"

#include <fmt/format.h>

namespace zyr::profile {
namespace {

constexpr std::size_t kOutputSize = 1 << 16;

Error zlib_error(const char* what, int code, const z_stream& stream) {
  return Error(fmt::format("gzip {} failed: {}", what, stream.msg != nullptr ? stream.msg : zError(code)));
}

}  // namespace

GzipSink::GzipSink(ByteSink& next, int level) : next_(next), out_(kOutputSize, '\0') {
  initialised_ = deflateInit2(&stream_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipSink::~GzipSink() {
  if (initialised_) deflateEnd(&stream_);
}

Result<void> GzipSink::deflate_into_next(int flush) {
  for (;;) {
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    const int code = deflate(&stream_, flush);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
      return std::unexpected(zlib_error("compression", code, stream_));
    }
    const std::size_t produced = out_.size() - stream_.avail_out;
    if (produced > 0) {
      if (auto w = next_.write(std::string_view(out_.data(), produced)); !w) return w;
    }
    // deflate is done with its input (and, when finishing, with the stream)
    // once it leaves room in the output buffer.
    if (flush == Z_FINISH ? code == Z_STREAM_END : stream_.avail_out != 0) return {};
  }
}

Result<void> GzipSink::write(std::string_view bytes) {
  if (!initialised_) return std::unexpected(Error("gzip compression could not be set up"));
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream_.avail_in = static_cast<uInt>(bytes.size());
  return deflate_into_next(Z_NO_FLUSH);
}

Result<void> GzipSink::finish() {
  if (!initialised_) return std::unexpected(Error("gzip compression could not be set up"));
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  if (auto done = deflate_into_next(Z_FINISH); !done) return done;
  return next_.finish();
}

}  // namespace zyr::profile
