// Rendering of OS errors and of the front end's error report.
#include "support/error.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "support/printable_text.hpp"

namespace zyr {

Error os_error(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return Error(fmt::format("{} (os error {})", text, errnum));
}

Error last_os_error() { return os_error(errno); }

std::string render_error(const Error& error) {
  std::string out = "Error: " + printable_text(error.message());
  std::vector<const Error*> causes;
  for (const Error* c = error.cause(); c != nullptr; c = c->cause()) causes.push_back(c);
  if (causes.empty()) return out;
  out += "\n\nCaused by:";
  if (causes.size() == 1) {
    out += "\n    " + printable_text(causes.front()->message());
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += fmt::format("\n{:>5}: {}", i, printable_text(causes[i]->message()));
  }
  return out;
}

}  // namespace zyr
