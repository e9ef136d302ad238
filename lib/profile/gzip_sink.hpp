// A ByteSink that gzip-compresses what it is given into another sink (zlib's
// deflate with the gzip wrapper), holding one compression window and one
// output buffer whatever the size of the stream.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

#include "profile/byte_sink.hpp"

namespace zyr::profile {

class GzipSink final : public ByteSink {
 public:
  // The fastest level: traces are large and repetitive, so even that
  // shrinks them many times over, at several times the speed of the default.
  explicit GzipSink(ByteSink& next, int level = Z_BEST_SPEED);
  ~GzipSink() override;
  GzipSink(const GzipSink&) = delete;
  GzipSink& operator=(const GzipSink&) = delete;

  Result<void> write(std::string_view bytes) override;
  Result<void> finish() override;

 private:
  Result<void> deflate_into_next(int flush);

  ByteSink& next_;
  z_stream stream_{};
  bool initialised_ = false;
  std::string out_;
};

}  // namespace zyr::profile
