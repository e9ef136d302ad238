// Error values with cause chains.
//
// Every library returns std::expected<T, XError>. A library error knows its
// display text and, when it wraps a lower error, that error as its cause.
// `Error` is the type-erased node the chain is made of: a display text and an
// optional cause. The front end receives one `Error` and prints it as
// "Error: {message}", then the chain of causes (see print_error).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace zyr {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const noexcept { return message_; }
  // The error this one wraps, or null at the end of the chain.
  const Error* cause() const noexcept { return cause_.get(); }

  // Wraps this error under a context message ("read {path}").
  Error context(std::string message) const& { return Error(std::move(message), *this); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T, typename E = Error>
using Result = std::expected<T, E>;

// An operating-system error rendered the platform's usual way:
// "{strerror text} (os error {n})".
Error os_error(int errnum);
// os_error of the calling thread's current errno.
Error last_os_error();

// Anything with to_error() (the library error types) becomes a chain node.
template <typename E>
requires requires(const E& e) {
  { e.to_error() } -> std::same_as<Error>;
}
Error to_error(const E& e) { return e.to_error(); }
inline Error to_error(const Error& e) { return e; }

// The text the front end prints for a failed run, without a trailing newline:
// "Error: {message}" and, when there are causes, an empty line, "Caused by:"
// and the causes (indented by four spaces when there is one; numbered from 0,
// right-aligned in five characters, when there are several). Messages may
// carry stored text (a symbol, a binding's name): each is printed with its
// unprintable characters escaped (printable_text.hpp), so the report keeps
// its lines.
std::string render_error(const Error& error);

}  // namespace zyr
