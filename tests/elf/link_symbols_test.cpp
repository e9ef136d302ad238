// Global definitions, reachability from the roots, and the final symbol
// table: duplicates, missing roots, cross-object edges, cycles, externals
// and absolute symbols.
#include <gtest/gtest.h>

#include "link_fixtures.hpp"

namespace zyr::elf {
namespace {

using namespace test;

// An object with one text section per name: each defines that name
// (global function) and relocates (type 4) against every name in `calls`,
// which are undefined here unless defined in this object.
struct Function {
  // Name of the defining global symbol; the section it lives in is named ".text." followed by this
  // name.
  std::string name;
  // Each entry becomes one relocation of type 4 with addend 0, and every one of them patches
  // offset 0 of this function's section.
  std::vector<std::string> calls = {};
  // Tests pass STB_LOCAL or STB_WEAK here to make definitions that do not count as, or that clash
  // with, plain globals.
  std::uint8_t binding = STB_GLOBAL;
};

// Builds in two passes so that a call to a name defined anywhere in the same list binds to that
// definition and not to a new undefined symbol. The tests rely on the first function's section
// being index 1 of the object.
std::vector<std::uint8_t> object(const std::vector<Function>& functions) {
  ObjectBuilder b;
  std::vector<std::uint32_t> sections;
  std::map<std::string, std::uint32_t> symbols;
  for (const auto& f : functions) {
    // Every function gets 8 zero bytes aligned to 4, which is why the placed addresses in these
    // tests step by 8.
    const auto s = b.add_section(".text." + f.name, SHT_PROGBITS, kText, zeros(8), 4);
    sections.push_back(s);
    symbols[f.name] = b.add_symbol(f.name, s, 0, f.binding, STT_FUNC, 8);
  }
  // Runs only after every section and definition exists, so `sections[i]` and the lookups in
  // `symbols` are complete for each function.
  for (std::size_t i = 0; i < functions.size(); ++i) {
    std::vector<elfwriter::Relocation> relocations;
    for (const auto& callee : functions[i].calls) {
      // An undefined reference is made once per name in the object, and later callers of that name
      // reuse it.
      if (!symbols.contains(callee)) symbols[callee] = b.add_symbol(callee, SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
      relocations.push_back({0, 4, symbols[callee], 0});
    }
    // Functions without calls get no relocation section at all.
    if (!relocations.empty()) b.add_relocations(sections[i], Encoding::Rela, relocations);
  }
  return b.build();
}

// Assumes every object parses: `value()` on a failed parse yields no object, so only well-formed
// fixtures may be passed here.
std::vector<ObjectFile> parse_all(const Objects& objects) {
  std::vector<ObjectFile> parsed;
  for (const auto& o : objects) parsed.push_back(std::move(ObjectFile::parse(o).value()));
  return parsed;
}

// Keys are (object index, section index) pairs. Tracing from main: main (0,1) reaches helper (1,1)
// by name across objects, and helper reaches leaf (2,1). That gives 3 kept sections, while unused
// and orphan stay out.
TEST(Reachability, FollowsRelocationsAcrossObjects) {
  const Objects objects{object({{"main", {"helper"}}, {"unused", {"helper"}}}),
                        object({{"helper", {"leaf"}}, {"orphan"}}), object({{"leaf"}})};
  const auto parsed = parse_all(objects);
  const std::vector<std::string> roots{"main"};
  const auto kept = reachable_sections(parsed, roots);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->size(), 3u);
  EXPECT_TRUE(kept->contains({0, 1}));   // main
  EXPECT_FALSE(kept->contains({0, 2}));  // unused, although it defines a global
  EXPECT_TRUE(kept->contains({1, 1}));   // helper, reached by name from object 0
  EXPECT_FALSE(kept->contains({1, 2}));  // orphan
  EXPECT_TRUE(kept->contains({2, 1}));   // leaf
}

// keep_me is section 2 and drop_me section 3 of object 0; only roots and what they reach are kept,
// so listing keep_me beside main is enough to keep it.
TEST(Reachability, RetainedSymbolsAreRootsToo) {
  const Objects objects{object({{"main"}, {"keep_me"}, {"drop_me"}})};
  const auto parsed = parse_all(objects);
  const std::vector<std::string> roots{"main", "keep_me"};
  const auto kept = reachable_sections(parsed, roots);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->contains({0, 2}));
  EXPECT_FALSE(kept->contains({0, 3}));
}

// The edges main→a→b→a and b→main form cycles, and the walk must still visit each section once.
TEST(Reachability, CyclesTerminate) {
  const Objects objects{object({{"main", {"a"}}, {"a", {"b"}}, {"b", {"a", "main"}}})};
  const auto result = link_all(objects, options());
  ASSERT_TRUE(result) << result.error().message();
  // Three 8-byte sections placed once each give 3 × 8 = 24 bytes, so no section was laid out
  // twice.
  EXPECT_EQ(result->bytes.size(), 24u);
}

// Reachability succeeds because an unresolved name simply adds no edge. The failure appears only
// when the link resolves the relocation against nowhere.
TEST(Reachability, UndefinedNameWithoutDefinitionAddsNoEdgeButFailsRelocation) {
  const Objects objects{object({{"main", {"nowhere"}}})};
  const auto parsed = parse_all(objects);
  const std::vector<std::string> roots{"main"};
  ASSERT_TRUE(reachable_sections(parsed, roots));
  EXPECT_EQ(link_message(link_all(objects, options())), "link error: undefined symbol nowhere");
}

// `name` becomes the gtest parameter name through the lambda at the end of the instantiation, so
// it must be a valid identifier and unique in the suite.
struct Failure {
  const char* name;
  Objects objects;
  LinkOptions options;
  std::string message;
};

class LinkFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(LinkFailures, HaveTheirMessage) {
  const auto result = link_all(GetParam().objects, GetParam().options);
  EXPECT_EQ(link_message(result), GetParam().message);
}

// Starts from the default options and replaces only the retained list.
LinkOptions retaining(std::vector<std::string> retained) {
  auto o = options();
  o.retained_symbols = std::move(retained);
  return o;
}

// A local main is not a global definition, and a reference to main from start does not define it.
// A weak and a global of one name, and two weaks, are still duplicates, so weak binding gives no
// precedence in this linker.
INSTANTIATE_TEST_SUITE_P(
    Symbols, LinkFailures,
    ::testing::Values(
        Failure{"EmptyObjectList", {}, options(), "link error: missing retained symbol main"},
        Failure{"EntryOnlyLocal",
                {object({{"main", {}, STB_LOCAL}})},
                options(),
                "link error: missing retained symbol main"},
        Failure{
            "EntryUndefined", {object({{"start", {"main"}}})}, options(), "link error: missing retained symbol main"},
        Failure{
            "MissingRetained", {object({{"main"}})}, retaining({"other"}), "link error: missing retained symbol other"},
        // Found while the table is built, even though nothing references f.
        Failure{"DuplicateGlobals",
                {object({{"main"}, {"f"}}), object({{"f"}})},
                options(),
                "link error: duplicate symbol f"},
        Failure{"WeakAndGlobal",
                {object({{"main"}, {"f", {}, STB_WEAK}}), object({{"f"}})},
                options(),
                "link error: duplicate symbol f"},
        Failure{"TwoWeak",
                {object({{"main"}, {"f", {}, STB_WEAK}}), object({{"f", {}, STB_WEAK}})},
                options(),
                "link error: duplicate symbol f"}),
    [](const auto& info) { return std::string(info.param.name); });
// Both x sections are placed: main reaches its own x through ax_sym, and reaches y by name, which
// reaches object 1's x. The final table is keyed by name, so the two placed locals clash.
TEST(FinalSymbols, TwoPlacedLocalsOfOneNameAreDuplicates) {
  // Object 0: main reaches its own local x and, by name, y in object 1,
  // which reaches its own local x. Both x sections are placed.
  ObjectBuilder a;
  const auto main = a.add_section(".text.main", SHT_PROGBITS, kText, zeros(8), 4);
  const auto ax = a.add_section(".text.x", SHT_PROGBITS, kText, zeros(8), 4);
  const auto ax_sym = a.add_symbol("x", ax, 0, STB_LOCAL, STT_FUNC);
  a.add_symbol("main", main, 0, STB_GLOBAL, STT_FUNC);
  const auto y_ref = a.add_symbol("y", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  // Type 0 relocations at offsets 0 and 4 serve here only as reachability edges from main to x and
  // to y.
  a.add_relocations(main, Encoding::Rela, {{0, 0, ax_sym, 0}, {4, 0, y_ref, 0}});
  ObjectBuilder b;
  const auto y = b.add_section(".text.y", SHT_PROGBITS, kText, zeros(8), 4);
  const auto bx = b.add_section(".text.x", SHT_PROGBITS, kText, zeros(8), 4);
  const auto bx_sym = b.add_symbol("x", bx, 0, STB_LOCAL, STT_FUNC);
  b.add_symbol("y", y, 0, STB_GLOBAL, STT_FUNC);
  b.add_relocations(y, Encoding::Rela, {{0, 0, bx_sym, 0}});
  // Reachability does not mind the two locals; the final table does.
  EXPECT_EQ(link_message(link_all({a.build(), b.build()}, options())), "link error: duplicate symbol x");
}

// Only x1 is reached, through s1, so the x in x2 never enters the final table. With the default
// options main lands at 0x4c000, and x1 follows its 8 bytes at 0x4c008.
TEST(FinalSymbols, UnplacedLocalsDoNotCollide) {
  // Two locals named x, only one of them in a kept section.
  ObjectBuilder a;
  const auto main = a.add_section(".text.main", SHT_PROGBITS, kText, zeros(8), 4);
  const auto x1 = a.add_section(".text.x1", SHT_PROGBITS, kText, zeros(8), 4);
  const auto x2 = a.add_section(".text.x2", SHT_PROGBITS, kText, zeros(8), 4);
  const auto s1 = a.add_symbol("x", x1, 0, STB_LOCAL, STT_FUNC);
  a.add_symbol("x", x2, 0, STB_LOCAL, STT_FUNC);
  a.add_symbol("main", main, 0, STB_GLOBAL, STT_FUNC);
  a.add_relocations(main, Encoding::Rela, {{0, 4, s1, 0}});
  const auto result = link_all({a.build()}, options());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->symbols.at("x"), 0x4c008u);
  // The type 4 relocation at offset 0 of main wrote x1's address plus addend 0, so the word reads
  // back 0x4c008.
  EXPECT_EQ(get_u32(result->bytes, 0), 0x4c008u);
}

// The relocation reaches section x, so both the local f there and the global f at main+4 are
// placed and clash by name.
TEST(FinalSymbols, LocalAndGlobalOfOneNameCollideWhenPlaced) {
  ObjectBuilder a;
  const auto main = a.add_section(".text.main", SHT_PROGBITS, kText, zeros(8), 4);
  const auto x = a.add_section(".text.x", SHT_PROGBITS, kText, zeros(8), 4);
  const auto local = a.add_symbol("f", x, 0, STB_LOCAL, STT_FUNC);
  a.add_symbol("main", main, 0, STB_GLOBAL, STT_FUNC);
  a.add_symbol("f", main, 4, STB_GLOBAL, STT_FUNC);
  a.add_relocations(main, Encoding::Rela, {{0, 4, local, 0}});
  EXPECT_EQ(link_message(link_all({a.build()}, options())), "link error: duplicate symbol f");
}

// table has a definition in .data, but the externals entry overrides it in the final table and in
// relocations. mailbox is only external: 0x7f000 plus the relocation's addend 8 gives the 0x7f008
// written at offset 4.
TEST(FinalSymbols, ExternalsReplaceDefinitionsAndDriveRelocations) {
  ObjectBuilder a;
  const auto main = a.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
  const auto data = a.add_section(".data", SHT_PROGBITS, kData, zeros(4), 4);
  a.add_symbol("main", main, 0, STB_GLOBAL, STT_FUNC);
  a.add_symbol("table", data, 0, STB_GLOBAL, STT_OBJECT);
  const auto table_ref = a.add_symbol("table", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  const auto ext = a.add_symbol("mailbox", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
  a.add_relocations(main, Encoding::Rela, {{0, 4, table_ref, 0}, {4, 4, ext, 8}});
  auto o = options();
  o.externals = {{"table", 0x70000}, {"mailbox", 0x7f000}};
  const auto result = link_all({a.build()}, o);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->symbols.at("table"), 0x70000u);
  EXPECT_EQ(result->symbols.at("mailbox"), 0x7f000u);
  EXPECT_EQ(get_u32(result->bytes, 0), 0x70000u);
  EXPECT_EQ(get_u32(result->bytes, 4), 0x7f008u);
}

// Kept: absolute globals and weaks with their raw values, main, and the local label at main+4 =
// 0x4c004. Left out: the STT_FILE symbol, the local absolute, the common symbol and "$x", although
// $x is a local in main just like label.
TEST(FinalSymbols, AbsoluteGlobalsAreKeptAndLocalsAndFilesSkipped) {
  ObjectBuilder a;
  const auto main = a.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
  a.add_symbol("main", main, 0, STB_GLOBAL, STT_FUNC);
  a.add_symbol("kernel.k", SHN_ABS, 0, STB_LOCAL, STT_FILE);
  a.add_symbol("local_abs", SHN_ABS, 0x10, STB_LOCAL, STT_NOTYPE);
  a.add_symbol("global_abs", SHN_ABS, 0x7f000, STB_GLOBAL, STT_NOTYPE);
  a.add_symbol("weak_abs", SHN_ABS, 0x20, STB_WEAK, STT_OBJECT);
  a.add_symbol("$x", main, 0, STB_LOCAL, STT_NOTYPE);
  a.add_symbol("label", main, 4, STB_LOCAL, STT_NOTYPE);
  a.add_symbol("common", SHN_COMMON, 4, STB_GLOBAL, STT_OBJECT);
  const auto result = link_all({a.build()}, options());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->symbols,
            (SymbolTable{{"global_abs", 0x7f000}, {"label", 0x4c004}, {"main", 0x4c000}, {"weak_abs", 0x20}}));
}

// An object none of whose sections is kept: a global function nobody calls,
// a local, and the absolute globals listed.
std::vector<std::uint8_t> unreached_object(const std::vector<std::pair<std::string, std::uint64_t>>& absolutes,
                                           bool elf64 = false) {
  // ELF64 is needed only so that an absolute value of 2^32 or more can be stored at all.
  ObjectBuilder b;
  if (elf64) b.set_class(ELFCLASS64);
  const auto text = b.add_section(".text.b", SHT_PROGBITS, kText, zeros(8), 4);
  b.add_symbol("b_func", text, 0, STB_GLOBAL, STT_FUNC);
  b.add_symbol("b_local", text, 4, STB_LOCAL, STT_FUNC);
  // The absolutes are global and belong to no section, so they reach the final table even though
  // this object contributes no placed bytes.
  for (const auto& [name, value] : absolutes) b.add_symbol(name, SHN_ABS, value, STB_GLOBAL, STT_NOTYPE);
  return b.build();
}

// Object order is a, the unreached object, then c. Object 1 places nothing, so c follows main's 8
// bytes directly at 0x4c008, and main's type 4 relocation writes that address.
TEST(FinalSymbols, ObjectsWithNothingPlacedGiveOnlyTheirAbsoluteGlobals) {
  // main (object 0) calls c in object 2; object 1 between them has nothing
  // placed, and object 2's c_unused is not placed either.
  const auto a = object({{"main", {"c"}}});
  const auto c = object({{"c"}, {"c_unused"}});
  const auto result = link_all({a, unreached_object({{"b_abs", 0x7e000}}), c}, options());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->symbols, (SymbolTable{{"b_abs", 0x7e000}, {"c", 0x4c008}, {"main", 0x4c000}}));
  EXPECT_EQ(get_u32(result->bytes, 0), 0x4c008u);

  // Those absolute globals are checked and collide like any other entry.
  EXPECT_EQ(link_message(link_all({a, unreached_object({{"far", 0x100000000}}, true), c}, options())),
            "link error: absolute symbol value overflow");
  // As with the overflow case above, an absolute global from an unplaced object still collides
  // with c placed from object 2.
  EXPECT_EQ(link_message(link_all({a, unreached_object({{"c", 0x7e000}}), c}, options())),
            "link error: duplicate symbol c");
}

// Both checks concern the 32-bit output: an absolute value of 0x100000000 is refused, and so is a
// placed address that passes the top of the 32-bit space.
TEST(FinalSymbols, ValuesBeyondThirtyTwoBits) {
  {
    ObjectBuilder a;
    a.set_class(ELFCLASS64);
    const auto main = a.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
    a.add_symbol("main", main, 0, STB_GLOBAL, STT_FUNC);
    a.add_symbol("far", SHN_ABS, 0x100000000, STB_GLOBAL, STT_NOTYPE);
    EXPECT_EQ(link_message(link_all({a.build()}, options())), "link error: absolute symbol value overflow");
  }
  {
    ObjectBuilder a;
    const auto main = a.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
    a.add_symbol("main", main, 0, STB_GLOBAL, STT_FUNC);
    a.add_symbol("past_the_top", main, 0x100, STB_GLOBAL, STT_FUNC);
    auto o = options("main", {});
    // If main starts at this base, past_the_top at main+0x100 lands at 0xffffff00 + 0x100 =
    // 0x100000000, one past the largest 32-bit address.
    o.image_base = 0xffffff00;
    EXPECT_EQ(link_message(link_all({a.build()}, o)), "link error: symbol address overflow");
  }
}

// Class, byte order and machine (62) do not stop an object from linking; only its contents are
// read.
TEST(Parsing, ObjectsAreParsedWithoutTheSummaryGates) {
  // An ELF64 big-endian object for another machine links all the same.
  ObjectBuilder a;
  a.set_class(ELFCLASS64).set_data(ELFDATA2MSB).set_machine(62);
  const auto main = a.add_section(".text", SHT_PROGBITS, kText, zeros(8), 4);
  const auto m = a.add_symbol("main", main, 0, STB_GLOBAL, STT_FUNC);
  a.add_relocations(main, Encoding::Rela, {{4, 4, m, 4}});
  const auto result = link_all({a.build()}, options());
  ASSERT_TRUE(result) << result.error().message();
  // Type 4 at offset 4 against main with addend 4 writes 0x4c000 + 4 = 0x4c004, read back in the
  // output's own byte order by get_u32.
  EXPECT_EQ(get_u32(result->bytes, 4), 0x4c004u);

  // Cutting the object to 30 bytes leaves even its ELF header incomplete. The link must report
  // this as an Object-kind error rather than fail in some other way.
  auto broken = object({{"main"}});
  broken.resize(30);
  const auto failed = link_all({object({{"main"}}), broken}, options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ElfError::Kind::Object);
}

}  // namespace
}  // namespace zyr::elf
