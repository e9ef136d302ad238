// quoted(): report-line quoting of names, with the escapes of stored text
// (support/printable_text.hpp) inside the quotes.
#include "report_text.hpp"

#include "support/printable_text.hpp"

namespace zyr::cli {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, true);
  out += '"';
  return out;
}

}  // namespace zyr::cli
