// Where the timeline writers put their bytes, and the buffer they write
// through.
//
// A ByteSink takes the output in pieces (a file, a compressor in front of a
// file, a string in tests). TextBuffer gathers the writers' many small
// appends into large pieces, so memory stays at one buffer whatever the size
// of the output; the first failure of the sink is kept and every later write
// is dropped, so the writers check for errors once, at the end.
#pragma once

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"

namespace zyr::profile {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  // Called once after the last write (a compressor writes its tail here).
  virtual Result<void> finish() { return {}; }
};

// Collects everything in a string.
class StringSink final : public ByteSink {
 public:
  Result<void> write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

class TextBuffer {
 public:
  static constexpr std::size_t kFlushSize = 1 << 16;

  explicit TextBuffer(ByteSink& sink) : sink_(sink) { buffer_.reserve(kFlushSize + 4096); }

  void append(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kFlushSize) flush();
  }
  void append(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kFlushSize) flush();
  }
  // Numbers in decimal, doubles in the shortest form that reads back the
  // same ("0.5", "12", "1e-07"): the fast paths of the trace's events.
  void number(std::uint64_t value) { append(std::string_view(fmt::format_int(value).str())); }
  void number(std::uint32_t value) { number(static_cast<std::uint64_t>(value)); }
  void number(double value) {
    char text[32];
    char* end = fmt::format_to(text, FMT_COMPILE("{}"), value);
    append(std::string_view(text, static_cast<std::size_t>(end - text)));
  }
  template <typename... Args>
  void format(fmt::format_string<Args...> pattern, Args&&... args) {
    fmt::format_to(std::back_inserter(buffer_), pattern, std::forward<Args>(args)...);
    if (buffer_.size() >= kFlushSize) flush();
  }

  // Writes what is buffered and finishes the sink; the first error of any
  // write, or of the finish.
  Result<void> finish() {
    flush();
    if (status_) status_ = sink_.finish();
    return status_;
  }

 private:
  void flush() {
    if (status_ && !buffer_.empty()) status_ = sink_.write(buffer_);
    buffer_.clear();
  }

  ByteSink& sink_;
  std::string buffer_;
  Result<void> status_;
};

}  // namespace zyr::profile
