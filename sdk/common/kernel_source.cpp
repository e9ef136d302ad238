// The kernel source assembler of the stand-in compiler.
//
// Each line is read once: the comment is cut off, leading labels are
// defined at the current position, and the directive that remains is
// dispatched through a table to its handler, which appends bytes, changes
// the current section or records a symbol property. Symbols live in one
// table in order of first mention, so relocations may name a symbol before
// its label is seen; finish() then checks what can only be checked once the
// whole source is known (a `.local` symbol that never got a definition) and
// makes every other undefined symbol global, as an external reference.
#include "common/kernel_source.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

namespace zyr::sdk {
namespace {

// These bit values match ELF's SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR and SHF_TLS, so section flags
// can be passed straight to the object writer.
constexpr std::uint32_t kShfWrite = 0x1;
constexpr std::uint32_t kShfAlloc = 0x2;
constexpr std::uint32_t kShfExecInstr = 0x4;
constexpr std::uint32_t kShfTls = 0x400;
// Upper bound for .align and .section alignments, inclusive: 65536 itself is accepted.
constexpr std::uint64_t kMaxAlignment = 1u << 16;

using Status = std::expected<void, std::string>;

// Wraps a message so that it converts to any std::expected whose error type is std::string.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// '\n' is not in the set because lines are already split on it; '\r' is, so CRLF sources read the
// same as LF ones.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// '.' and '$' may start an identifier, so ".text.hot" is a valid section or symbol name; a digit
// may not start one.
bool identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '$';
}
bool identifier_char(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }

bool is_identifier(std::string_view s) {
  return !s.empty() && identifier_start(s.front()) && std::all_of(s.begin(), s.end(), identifier_char);
}

// The line up to a '#' that is not inside a string literal.
std::string_view strip_comment(std::string_view line) {
  // A backslash skips the next character, so an escaped quote does not end the string. An
  // unterminated string just means nothing is cut; split_operands reports it.
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

// Operands separated by commas outside string literals; none for blank text.
std::expected<std::vector<std::string_view>, std::string> split_operands(std::string_view text) {
  std::vector<std::string_view> operands;
  text = trim(text);
  if (text.empty()) return operands;
  bool in_string = false;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last operand is flushed by the same code as
  // one ending at a comma. Example: "1, 2" gives "1" and "2", while "1,,2" and "1," fail with
  // "empty operand".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      const char c = text[i];
      if (in_string) {
        // Skips the escaped character. When the backslash is the last character, i passes the end,
        // the loop stops and the string counts as unterminated.
        if (c == '\\')
          ++i;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"') {
        in_string = true;
        continue;
      }
      if (c != ',') continue;
    }
    const std::string_view operand = trim(text.substr(start, i - start));
    if (operand.empty()) return fail("empty operand");
    operands.push_back(operand);
    start = i + 1;
  }
  if (in_string) return fail("unterminated string literal");
  return operands;
}

struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Optional sign, then an optional 0x or 0b prefix, then digits that must fill the rest. A bare
// "0x" is too short for the prefix test, so it is read as decimal and rejected at the 'x'. The
// magnitude may be as large as 2^64 - 1.
std::expected<Integer, std::string> parse_integer(std::string_view text) {
  Integer value;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    value.negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
    base = 2;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return fail(fmt::format("expected a number, found '{}'", text));
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value.magnitude, base);
  if (ec == std::errc::result_out_of_range) return fail(fmt::format("number {} is out of range", text));
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return fail(fmt::format("expected a number, found '{}'", text));
  }
  // "-0" becomes plain 0, so callers that reject negative values accept it.
  if (value.negative && value.magnitude == 0) value.negative = false;
  return value;
}

// An integer that fits `bits` bits either as a signed or as an unsigned
// value, returned as the bit pattern of that width.
std::expected<std::uint64_t, std::string> parse_field(std::string_view text, unsigned bits) {
  auto v = parse_integer(text);
  if (!v) return std::unexpected(v.error());
  // Shifting by 64 is undefined, so the full-width mask needs its own case.
  const std::uint64_t unsigned_max = bits == 64 ? ~0ull : (1ull << bits) - 1;
  const std::uint64_t negative_max = 1ull << (bits - 1);
  // Negative values may reach 2^(bits-1), non-negative ones 2^bits - 1. For 8 bits, "-128" and
  // "255" pass, while "-129" and "256" fail.
  if (v->negative ? v->magnitude > negative_max : v->magnitude > unsigned_max) {
    return fail(fmt::format("value {} does not fit in {} bits", text, bits));
  }
  // Two's complement of the magnitude, cut to the width. For 8 bits, "-1" gives 0xFF, the same
  // pattern as "255".
  const std::uint64_t pattern = v->negative ? (~v->magnitude + 1) : v->magnitude;
  return pattern & unsigned_max;
}

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max,
                                                         std::string_view what) {
  auto v = parse_integer(text);
  if (!v) return std::unexpected(v.error());
  if (v->negative || v->magnitude > max) return fail(fmt::format("{} {} is out of range (0 to {})", what, text, max));
  return v->magnitude;
}

// A string literal with its escapes decoded.
std::expected<std::string, std::string> parse_string(std::string_view text) {
  // Both quotes are required, and an unescaped quote inside the literal is an error.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return fail(fmt::format("expected a string literal, found '{}'", text));
  }
  const std::string_view body = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"') return fail("unexpected '\"' inside a string literal");
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == body.size()) return fail("unterminated escape in string literal");
    switch (body[i]) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '0': out.push_back('\0'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x': {
        unsigned byte = 0;
        const char* first = body.data() + i + 1;
        // The parse is capped at two characters and must consume both. "\x41A" gives 'A' (0x41)
        // followed by the literal 'A', while "\x4" fails.
        const char* last = body.data() + std::min(body.size(), i + 3);
        const auto [end, ec] = std::from_chars(first, last, byte, 16);
        if (ec != std::errc() || end != first + 2) return fail("\\x needs two hexadecimal digits");
        out.push_back(static_cast<char>(byte));
        i += 2;
        break;
      }
      default: return fail(fmt::format("unknown escape '\\{}'", body[i]));
    }
  }
  return out;
}

// Flags are a string literal of letters. "ax" gives alloc|exec (0x6), "" gives 0, and a repeated
// letter changes nothing.
std::expected<std::uint32_t, std::string> parse_flags(std::string_view text) {
  auto letters = parse_string(text);
  if (!letters) return std::unexpected(letters.error());
  std::uint32_t flags = 0;
  for (const char c : *letters) {
    switch (c) {
      case 'a': flags |= kShfAlloc; break;
      case 'w': flags |= kShfWrite; break;
      case 'x': flags |= kShfExecInstr; break;
      case 't': flags |= kShfTls; break;
      default: return fail(fmt::format("unknown section flag '{}' (expected a, w, x or t)", c));
    }
  }
  return flags;
}

// Accepts 1 to 65536; 0 fails the power-of-two test.
std::expected<std::uint32_t, std::string> parse_alignment(std::string_view text) {
  auto v = parse_unsigned(text, kMaxAlignment, "alignment");
  if (!v) return std::unexpected(v.error());
  if (!std::has_single_bit(*v)) return fail(fmt::format("alignment {} is not a power of two", text));
  return static_cast<std::uint32_t>(*v);
}

// Flags and kind of a section named without them: by its name, the way the
// usual section names are understood.
struct SectionDefaults {
  std::uint32_t flags;
  SectionKind kind;
};
// A name matches when it is the base name or the base name followed by '.'. ".text.hot" gets the
// .text defaults, but ".textual" does not and falls to the last line: no flags, @progbits.
SectionDefaults defaults_for(std::string_view name) {
  const auto named = [&](std::string_view base) {
    return name == base || (name.starts_with(base) && name[base.size()] == '.');
  };
  if (named(".text")) return {kShfAlloc | kShfExecInstr, SectionKind::ProgBits};
  if (named(".data")) return {kShfAlloc | kShfWrite, SectionKind::ProgBits};
  if (named(".rodata")) return {kShfAlloc, SectionKind::ProgBits};
  if (named(".bss")) return {kShfAlloc | kShfWrite, SectionKind::NoBits};
  return {0, SectionKind::ProgBits};
}

// Holds the module under construction, the current section and per-symbol bookkeeping. first_line_
// and declared_ run parallel to module_.symbols and grow together in symbol().
class Assembler {
 public:
  explicit Assembler(std::string_view default_name) { module_.kernel_name = default_name; }

  // Example: "a: b: .word 1 # x" defines a and b at the same offset, then runs .word with operand
  // "1".
  Status line(std::size_t number, std::string_view text) {
    line_ = number;
    text = trim(strip_comment(text));
    // Leading labels: an identifier directly followed by ':'.
    while (!text.empty() && identifier_start(text.front())) {
      std::size_t end = 1;
      while (end < text.size() && identifier_char(text[end])) ++end;
      const std::string_view rest = trim(text.substr(end));
      // A directive name such as ".byte" is also an identifier, so the loop stops here when no ':'
      // follows and the text is treated as a directive. ".text:" would define a label.
      if (rest.empty() || rest.front() != ':') break;
      if (auto r = define_label(text.substr(0, end)); !r) return r;
      text = trim(rest.substr(1));
    }
    if (text.empty()) return {};
    if (text.front() != '.') return fail(fmt::format("expected a directive or a label, found '{}'", text));
    std::size_t end = 1;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    const std::string_view name = text.substr(0, end);
    auto operands = split_operands(text.substr(end));
    if (!operands) return std::unexpected(operands.error());
    return directive(name, *operands);
  }

  // Runs after the last line. A symbol still undefined whose local binding came from .local is an
  // error reported at its first mention. Any other undefined symbol that is still local becomes
  // global, so the object references it from elsewhere.
  std::expected<KernelModule, SourceError> finish() {
    for (std::size_t i = 0; i < module_.symbols.size(); ++i) {
      SourceSymbol& symbol = module_.symbols[i];
      if (symbol.defined()) continue;
      if (symbol.binding == Binding::Local) {
        if (declared_[i]) {
          return std::unexpected(
              SourceError{first_line_[i], fmt::format("local symbol {} is never defined", symbol.name)});
        }
        symbol.binding = Binding::Global;  // an external reference
      }
    }
    return std::move(module_);
  }

 private:
  using Operands = std::span<const std::string_view>;
  using Handler = Status (Assembler::*)(std::string_view, Operands);

  Status directive(std::string_view name, Operands ops) {
    // Built once on the first call. Aliases share a handler, and each handler reads the directive
    // name to decide what it does.
    static const std::unordered_map<std::string_view, Handler> handlers = {
        {".kernel", &Assembler::kernel},  {".machine", &Assembler::machine}, {".section", &Assembler::section},
        {".text", &Assembler::shorthand}, {".data", &Assembler::shorthand},  {".rodata", &Assembler::shorthand},
        {".bss", &Assembler::shorthand},  {".global", &Assembler::binding},  {".globl", &Assembler::binding},
        {".weak", &Assembler::binding},   {".local", &Assembler::binding},   {".extern", &Assembler::binding},
        {".type", &Assembler::type},      {".size", &Assembler::size},       {".set", &Assembler::set},
        {".equ", &Assembler::set},        {".byte", &Assembler::data},       {".half", &Assembler::data},
        {".short", &Assembler::data},     {".word", &Assembler::data},       {".long", &Assembler::data},
        {".quad", &Assembler::data},      {".ascii", &Assembler::ascii},     {".asciz", &Assembler::ascii},
        {".zero", &Assembler::zero},      {".space", &Assembler::zero},      {".align", &Assembler::align},
        {".reloc", &Assembler::reloc},
    };
    const auto it = handlers.find(name);
    if (it == handlers.end()) return fail(fmt::format("unknown directive {}", name));
    return (this->*(it->second))(name, ops);
  }

  // max == SIZE_MAX means there is no upper limit, and the message is worded to match.
  static Status count(std::string_view name, Operands ops, std::size_t min, std::size_t max) {
    if (ops.size() < min || ops.size() > max) {
      if (min == max) return fail(fmt::format("{} takes {} operand{}", name, min, min == 1 ? "" : "s"));
      if (max == SIZE_MAX) return fail(fmt::format("{} takes at least {} operand{}", name, min, min == 1 ? "" : "s"));
      return fail(fmt::format("{} takes {} to {} operands", name, min, max));
    }
    return {};
  }

  static std::expected<std::string_view, std::string> symbol_name(std::string_view text) {
    if (!is_identifier(text)) return fail(fmt::format("expected a symbol name, found '{}'", text));
    return text;
  }

  // Returns the index of an existing symbol, or appends a new one together with its first-mention
  // line and an undeclared flag. This lets a relocation or .global name a symbol before its label
  // appears.
  std::size_t symbol(std::string_view name) {
    const auto [it, inserted] = index_.try_emplace(std::string(name), module_.symbols.size());
    if (inserted) {
      module_.symbols.push_back(SourceSymbol{.name = std::string(name)});
      first_line_.push_back(line_);
      declared_.push_back(false);
    }
    return it->second;
  }

  // Reports the line where the symbol was first given a definition.
  Status redefinition(const SourceSymbol& s, std::size_t index) {
    return fail(fmt::format("symbol {} is already defined (line {})", s.name, defined_line_.at(index)));
  }

  std::expected<SourceSection*, std::string> current(std::string_view directive) {
    if (!current_) return fail(fmt::format("{} outside a section (use .section first)", directive));
    return &module_.sections[*current_];
  }

  // Checking extra against the room left, instead of adding first, keeps a huge .zero from
  // wrapping size around. @nobits sections only count their size and store no bytes.
  Status grow(SourceSection& s, std::uint64_t extra, std::uint8_t fill) {
    if (extra > kMaxSectionSize - s.size) {
      return fail(fmt::format("section {} grows beyond {} bytes", s.name, kMaxSectionSize));
    }
    s.size += extra;
    if (s.kind == SectionKind::ProgBits) s.bytes.resize(s.size, fill);
    return {};
  }

  // A label's value is the current section's size, i.e. the offset of the next byte emitted. A
  // label requires a current section.
  Status define_label(std::string_view name) {
    auto section = current(fmt::format("label {}", name));
    if (!section) return std::unexpected(section.error());
    const std::size_t index = symbol(name);
    SourceSymbol& s = module_.symbols[index];
    if (s.defined()) return redefinition(s, index);
    s.section = *current_;
    s.value = (*section)->size;
    defined_line_[index] = line_;
    return {};
  }

  Status kernel(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 1, 1); !r) return r;
    // Reading front() is safe because split_operands never yields an empty operand. A quoted name
    // may hold any bytes, while an unquoted one must be an identifier.
    if (ops[0].front() == '"') {
      auto text = parse_string(ops[0]);
      if (!text) return std::unexpected(text.error());
      module_.kernel_name = *text;
    } else {
      auto id = symbol_name(ops[0]);
      if (!id) return std::unexpected(id.error());
      module_.kernel_name = *id;
    }
    if (module_.kernel_name.empty()) return fail("the kernel name is empty");
    return {};
  }

  Status machine(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 1, 1); !r) return r;
    // The machine is a 16-bit value, the width of e_machine.
    auto v = parse_unsigned(ops[0], 0xFFFF, "machine");
    if (!v) return std::unexpected(v.error());
    module_.machine = static_cast<std::uint16_t>(*v);
    return {};
  }

  // Operands: name, then optionally flags, alignment and @progbits/@nobits. Anything omitted stays
  // unset, so re-entering a section without restating it cannot conflict.
  Status section(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 1, 4); !r) return r;
    auto id = symbol_name(ops[0]);
    if (!id) return fail(fmt::format("expected a section name, found '{}'", ops[0]));
    const SectionDefaults defaults = defaults_for(*id);
    std::optional<std::uint32_t> flags, alignment;
    std::optional<SectionKind> kind;
    if (ops.size() > 1) {
      auto f = parse_flags(ops[1]);
      if (!f) return std::unexpected(f.error());
      flags = *f;
    }
    if (ops.size() > 2) {
      auto a = parse_alignment(ops[2]);
      if (!a) return std::unexpected(a.error());
      alignment = *a;
    }
    if (ops.size() > 3) {
      if (ops[3] == "@progbits")
        kind = SectionKind::ProgBits;
      else if (ops[3] == "@nobits")
        kind = SectionKind::NoBits;
      else
        return fail(fmt::format("unknown section type '{}' (expected @progbits or @nobits)", ops[3]));
    }
    return enter(*id, flags, alignment, kind, defaults);
  }

  // .text, .data, .rodata, .bss: the usual sections, aligned to 4.
  Status shorthand(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 0, 0); !r) return r;
    const SectionDefaults defaults = defaults_for(name);
    // Flags and kind are passed explicitly, so ".text" after a ".section .text" with other flags
    // fails. The alignment of 4 only raises an existing section's alignment.
    return enter(name, defaults.flags, 4, defaults.kind, defaults);
  }

  // Looked up by name with a linear search. An existing section's alignment can only grow, while a
  // new section starts at alignment 1 unless one is given.
  Status enter(std::string_view name, std::optional<std::uint32_t> flags, std::optional<std::uint32_t> alignment,
               std::optional<SectionKind> kind, SectionDefaults defaults) {
    for (std::size_t i = 0; i < module_.sections.size(); ++i) {
      SourceSection& s = module_.sections[i];
      if (s.name != name) continue;
      // Re-entering a section continues it; what is restated must agree.
      if ((flags && *flags != s.flags) || (kind && *kind != s.kind)) {
        return fail(fmt::format("section {} is re-entered with other flags or type", name));
      }
      if (alignment) s.alignment = std::max(s.alignment, *alignment);
      current_ = i;
      return {};
    }
    SourceSection s;
    s.name = name;
    s.flags = flags.value_or(defaults.flags);
    s.kind = kind.value_or(defaults.kind);
    s.alignment = alignment.value_or(1);
    current_ = module_.sections.size();
    module_.sections.push_back(std::move(s));
    return {};
  }

  Status binding(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 1, SIZE_MAX); !r) return r;
    const bool external = name == ".extern";
    // .global and .globl give Global.
    const Binding wanted = name == ".weak" ? Binding::Weak : name == ".local" ? Binding::Local : Binding::Global;
    for (const std::string_view op : ops) {
      auto id = symbol_name(op);
      if (!id) return std::unexpected(id.error());
      const std::size_t index = symbol(*id);
      SourceSymbol& s = module_.symbols[index];
      if (external) {
        // A global name, normally defined by another object; a binding
        // declared by another directive wins.
        if (!declared_[index]) s.binding = Binding::Global;
        continue;
      }
      // Repeating the same binding is allowed, but a different one is not: ".weak f" after
      // ".global f" fails.
      if (declared_[index] && s.binding != wanted) {
        return fail(fmt::format("symbol {} is already declared {}", s.name, binding_name(s.binding)));
      }
      s.binding = wanted;
      declared_[index] = true;
    }
    return {};
  }

  Status type(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 2, 2); !r) return r;
    auto id = symbol_name(ops[0]);
    if (!id) return std::unexpected(id.error());
    std::string_view word = ops[1];
    // The '@' is optional: "function" and "@function" are the same.
    if (word.starts_with('@')) word.remove_prefix(1);
    SymbolType type;
    if (word == "function")
      type = SymbolType::Function;
    else if (word == "object")
      type = SymbolType::Object;
    else if (word == "notype")
      type = SymbolType::NoType;
    else
      return fail(fmt::format("unknown symbol type '{}' (expected @function, @object or @notype)", ops[1]));
    module_.symbols[symbol(*id)].type = type;
    return {};
  }

  Status size(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 1, 2); !r) return r;
    auto id = symbol_name(ops[0]);
    if (!id) return std::unexpected(id.error());
    SourceSymbol& s = module_.symbols[symbol(*id)];
    if (ops.size() == 2) {
      auto v = parse_unsigned(ops[1], 0xFFFFFFFF, "size");
      if (!v) return std::unexpected(v.error());
      s.size = *v;
      return {};
    }
    // Without a value: from the symbol up to here.
    if (!current_ || s.section != current_) {
      return fail(fmt::format("symbol {} is not defined in the current section", s.name));
    }
    s.size = module_.sections[*current_].size - s.value;
    return {};
  }

  // Defines an absolute symbol with a 32-bit value. Like a label, it cannot define a name that is
  // already defined.
  Status set(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 2, 2); !r) return r;
    auto id = symbol_name(ops[0]);
    if (!id) return std::unexpected(id.error());
    auto v = parse_unsigned(ops[1], 0xFFFFFFFF, "value");
    if (!v) return std::unexpected(v.error());
    const std::size_t index = symbol(*id);
    SourceSymbol& s = module_.symbols[index];
    if (s.defined()) return redefinition(s, index);
    s.absolute = true;
    s.value = *v;
    defined_line_[index] = line_;
    return {};
  }

  Status data(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 1, SIZE_MAX); !r) return r;
    // .byte is 1 byte, .half/.short 2, .quad 8, and .word/.long 4. Example: ".half -2" yields
    // 0xFFFE, stored as FE FF.
    const unsigned width = name == ".byte" ? 1 : (name == ".half" || name == ".short") ? 2 : name == ".quad" ? 8 : 4;
    auto section = current(name);
    if (!section) return std::unexpected(section.error());
    SourceSection& s = **section;
    if (s.kind == SectionKind::NoBits) return fail(fmt::format("{} in @nobits section {}", name, s.name));
    for (const std::string_view op : ops) {
      auto v = parse_field(op, width * 8);
      if (!v) return std::unexpected(v.error());
      // Each value is checked before its bytes are added, so a bad operand stops the directive
      // after the earlier operands were already emitted.
      if (auto r = grow(s, width, 0); !r) return r;
      // Little-endian, like everything on the tile processor.
      for (unsigned i = 0; i < width; ++i) s.bytes[s.size - width + i] = static_cast<std::uint8_t>(*v >> (8 * i));
    }
    return {};
  }

  Status ascii(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 1, SIZE_MAX); !r) return r;
    auto section = current(name);
    if (!section) return std::unexpected(section.error());
    SourceSection& s = **section;
    if (s.kind == SectionKind::NoBits) return fail(fmt::format("{} in @nobits section {}", name, s.name));
    for (const std::string_view op : ops) {
      auto text = parse_string(op);
      if (!text) return std::unexpected(text.error());
      // Each operand of .asciz gets its own terminating NUL.
      if (name == ".asciz") text->push_back('\0');
      const std::uint64_t at = s.size;
      if (auto r = grow(s, text->size(), 0); !r) return r;
      std::copy(text->begin(), text->end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return {};
  }

  Status zero(std::string_view name, Operands ops) {
    // Only .space takes a fill byte; .zero takes just a count.
    if (auto r = count(name, ops, 1, name == ".space" ? 2 : 1); !r) return r;
    auto section = current(name);
    if (!section) return std::unexpected(section.error());
    auto n = parse_unsigned(ops[0], kMaxSectionSize, "size");
    if (!n) return std::unexpected(n.error());
    std::uint8_t fill = 0;
    if (ops.size() == 2) {
      auto f = parse_field(ops[1], 8);
      if (!f) return std::unexpected(f.error());
      fill = static_cast<std::uint8_t>(*f);
    }
    // Zero fill is allowed in @nobits, since those sections only grow their size.
    if (fill != 0 && (*section)->kind == SectionKind::NoBits) {
      return fail(fmt::format("non-zero fill in @nobits section {}", (*section)->name));
    }
    return grow(**section, *n, fill);
  }

  Status align(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 1, 2); !r) return r;
    auto section = current(name);
    if (!section) return std::unexpected(section.error());
    SourceSection& s = **section;
    auto a = parse_alignment(ops[0]);
    if (!a) return std::unexpected(a.error());
    std::uint8_t fill = 0;
    if (ops.size() == 2) {
      auto f = parse_field(ops[1], 8);
      if (!f) return std::unexpected(f.error());
      fill = static_cast<std::uint8_t>(*f);
    }
    if (fill != 0 && s.kind == SectionKind::NoBits)
      return fail(fmt::format("non-zero fill in @nobits section {}", s.name));
    // Padding a section also raises its alignment, so the padded offset stays aligned wherever the
    // section is placed.
    s.alignment = std::max(s.alignment, *a);
    // Bytes needed to reach the next multiple. Size 5 with alignment 4 gives (4 - 1) % 4 = 3,
    // reaching 8; size 8 gives (4 - 0) % 4 = 0.
    const std::uint64_t padding = (*a - s.size % *a) % *a;
    return grow(s, padding, fill);
  }

  // .reloc TYPE, SYMBOL[+ADDEND|-ADDEND]: a relocation at the current offset.
  Status reloc(std::string_view name, Operands ops) {
    if (auto r = count(name, ops, 2, 2); !r) return r;
    auto section = current(name);
    if (!section) return std::unexpected(section.error());
    SourceSection& s = **section;
    if (s.kind == SectionKind::NoBits) return fail(fmt::format("relocation in @nobits section {}", s.name));
    auto type = parse_unsigned(ops[0], 255, "relocation type");
    if (!type) return std::unexpected(type.error());

    std::string_view target = ops[1];
    std::size_t end = 0;
    while (end < target.size() && identifier_char(target[end])) ++end;
    auto id = symbol_name(target.substr(0, end));
    if (!id) return fail(fmt::format("expected SYMBOL, SYMBOL+ADDEND or SYMBOL-ADDEND, found '{}'", target));
    std::int64_t addend = 0;
    std::string_view rest = trim(target.substr(end));
    if (!rest.empty()) {
      if (rest.front() != '+' && rest.front() != '-') {
        return fail(fmt::format("expected SYMBOL, SYMBOL+ADDEND or SYMBOL-ADDEND, found '{}'", target));
      }
      const bool minus = rest.front() == '-';
      const std::string_view digits = trim(rest.substr(1));
      // A doubled sign such as "sym+-4" is rejected here, because parse_integer would otherwise
      // accept the second sign.
      if (digits.starts_with('+') || digits.starts_with('-')) {
        return fail(fmt::format("expected a number after '{}', found '{}'", rest.front(), digits));
      }
      auto v = parse_integer(digits);
      if (!v) return std::unexpected(v.error());
      // ELF32 addends are signed 32-bit words.
      const std::uint64_t limit = minus ? 0x80000000u : 0x7FFFFFFFu;
      if (v->magnitude > limit) return fail(fmt::format("addend {} does not fit in 32 bits", rest));
      addend = minus ? -static_cast<std::int64_t>(v->magnitude) : static_cast<std::int64_t>(v->magnitude);
    }
    // The offset is the section's size when the directive is seen, i.e. where the next data will
    // be written.
    s.relocations.push_back(SourceRelocation{static_cast<std::uint32_t>(s.size), static_cast<std::uint32_t>(*type),
                                             symbol(*id), static_cast<std::int32_t>(addend)});
    return {};
  }

  KernelModule module_;
  // Index into module_.sections of the section receiving data; empty until the first section
  // directive.
  std::optional<std::size_t> current_;
  // Maps a name to its position in module_.symbols.
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> first_line_;  // per symbol
  std::vector<bool> declared_;           // per symbol: binding given by a directive
  // Line of each symbol's definition, keyed by symbol index, for redefinition messages.
  std::unordered_map<std::size_t, std::size_t> defined_line_;
  std::size_t line_ = 0;
};

}  // namespace

// Lines are numbered from 1 and split on '\n'. A last line without a newline is still read, and a
// trailing newline adds no empty line. The first failing line stops assembly, and its number goes
// into the error.
std::expected<KernelModule, SourceError> assemble_kernel(std::string_view text, std::string_view default_name) {
  Assembler assembler(default_name);
  std::size_t number = 1;
  for (std::size_t start = 0; start < text.size(); ++number) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    if (auto r = assembler.line(number, text.substr(start, end - start)); !r) {
      return std::unexpected(SourceError{number, r.error()});
    }
    start = end + 1;
  }
  return assembler.finish();
}

// Used for error messages and the metadata's "binding" field; "?" only for a value outside the
// enumerators.
std::string_view binding_name(Binding binding) noexcept {
  switch (binding) {
    case Binding::Local: return "local";
    case Binding::Global: return "global";
    case Binding::Weak: return "weak";
  }
  return "?";
}

std::string_view symbol_type_name(SymbolType type) noexcept {
  switch (type) {
    case SymbolType::NoType: return "notype";
    case SymbolType::Object: return "object";
    case SymbolType::Function: return "function";
  }
  return "?";
}

// Reverses parse_flags with the letters in a fixed order, so 0x6 gives "ax"; bits with no letter
// are dropped.
std::string section_flag_letters(std::uint32_t flags) {
  std::string letters;
  if (flags & kShfAlloc) letters += 'a';
  if (flags & kShfWrite) letters += 'w';
  if (flags & kShfExecInstr) letters += 'x';
  if (flags & kShfTls) letters += 't';
  return letters;
}

}  // namespace zyr::sdk
