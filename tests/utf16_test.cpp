// UTF-8 to UTF-16 and back, fed in two pieces split at every position and a unit at a
// time, as console reads and buffered writes split them, then finished as a stream ends.
// Each piece is converted into exactly the room the converter asks for, with a guard behind
// it that must stay as it was.
#include "utf16.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

struct conversion_case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

template <typename To>
using unit_of = typename To::value_type;

// A unit that no conversion writes where the guard is.
template <typename Unit>
constexpr Unit guard_unit = static_cast<Unit>(0x7F);

// Appends to got what one call gives, written into a block of exactly the room promised for
// it: more than that fails, and so does a count past it.
template <typename To, typename Call>
void append_within(std::size_t room, Call call, To& got, const std::string& what) {
  using Unit = unit_of<To>;
  constexpr std::size_t guard_size = 8;
  std::vector<Unit> block(room + guard_size, guard_unit<Unit>);
  const std::size_t count = call(std::span<Unit>{block.data(), room});
  EXPECT_LE(count, room) << what << ": counted past the room";
  EXPECT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(room), block.end(),
                          [](Unit unit) { return unit == guard_unit<Unit>; }))
      << what << ": wrote past the room of " << room;
  got.append(block.data(), std::min(count, room));
}

template <typename Converter, typename To, typename Piece>
void convert(Converter& converter, Piece piece, To& got, const std::string& what) {
  append_within(
      Converter::room_for(piece.size()),
      [&](std::span<unit_of<To>> room) { return converter.convert(piece, room); }, got, what);
}

template <typename Converter, typename To>
void finish(Converter& converter, To& got, const std::string& what) {
  append_within(
      Converter::room_for(0), [&](std::span<unit_of<To>> room) { return converter.finish(room); },
      got, what);
}

// Every split of the input into two pieces, plus one piece a unit, each with a converter
// copied from the one given.
template <typename Converter, typename From, typename To>
void expect_every_split(const char* what, const From& from, const To& expected,
                        const Converter& fresh = Converter{}) {
  for (std::size_t split = 0; split <= from.size(); ++split) {
    const std::string where = std::string{what} + ", split at " + std::to_string(split);
    Converter converter = fresh;
    To got;
    convert(converter, std::basic_string_view{from.data(), split}, got, where);
    convert(converter, std::basic_string_view{from.data() + split, from.size() - split}, got,
            where);
    finish(converter, got, where);
    EXPECT_EQ(got, expected) << where;
  }
  const std::string where = std::string{what} + ", a unit at a time";
  Converter converter = fresh;
  To got;
  for (const auto unit : from) convert(converter, std::basic_string_view{&unit, 1}, got, where);
  finish(converter, got, where);
  EXPECT_EQ(got, expected) << where;
}

TEST(Utf8ToUtf16, ConvertsAcrossSplitSequences) {
  const std::vector<conversion_case> cases = {
      {"Polish letters", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 si\xC4\x99", u"zażółć się"},
      {"outside the BMP", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"NUL and line break", std::string("x\0\r\n", 4), std::u16string(u"x\0\r\n", 4)},
      {"stray byte", "a\xFFz", u"a\uFFFDz"},
      {"sequence cut short", "\xE2\x82z", u"\uFFFDz"},
      {"overlong form", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead byte after a cut", "\xC4\xC4\x99", u"\uFFFDę"},
      {"cut short by the end", "ab\xE2\x82", u"ab\uFFFD"},
      {"four-byte letter cut by the end", "\xF0\x9F\x98", u"\uFFFD"},
      {"invalid lead bytes only", "\xFF\xFE\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const conversion_case& c : cases) {
    expect_every_split<taunt::utf8_to_utf16>(c.what, c.utf8, c.utf16);
  }
}

// Code units given by number, for surrogates that a literal cannot hold.
std::u16string units(std::initializer_list<char16_t> list) { return std::u16string{list}; }

// The first and last code point of each length of UTF-8, the ends of the surrogate range
// around them, and the well-formed byte sequences of the Unicode standard's Table 3-7 at each
// end of each second byte's range, with letters of this program's own between them.
const std::vector<conversion_case>& well_formed() {
  static const std::vector<conversion_case> cases = {
      {"U+0000", std::string(1, '\0'), units({0x0000})},
      {"U+007F", "\x7F", units({0x007F})},
      {"U+0080", "\xC2\x80", units({0x0080})},
      {"U+00B0", "\xC2\xB0", units({0x00B0})},
      {"U+00FF", "\xC3\xBF", units({0x00FF})},
      {"U+015A", "\xC5\x9A", units({0x015A})},
      {"U+07FF", "\xDF\xBF", units({0x07FF})},
      {"U+0800", "\xE0\xA0\x80", units({0x0800})},
      {"U+0FFF", "\xE0\xBF\xBF", units({0x0FFF})},
      {"U+1000", "\xE1\x80\x80", units({0x1000})},
      {"U+20AC", "\xE2\x82\xAC", units({0x20AC})},
      {"U+CFFF", "\xEC\xBF\xBF", units({0xCFFF})},
      {"U+D000", "\xED\x80\x80", units({0xD000})},
      {"U+D7FF", "\xED\x9F\xBF", units({0xD7FF})},
      {"U+E000", "\xEE\x80\x80", units({0xE000})},
      {"U+FFFD", "\xEF\xBF\xBD", units({0xFFFD})},
      {"U+FFFF", "\xEF\xBF\xBF", units({0xFFFF})},
      {"U+10000", "\xF0\x90\x80\x80", units({0xD800, 0xDC00})},
      {"U+1F3FF", "\xF0\x9F\x8F\xBF", units({0xD83C, 0xDFFF})},
      {"U+1F600", "\xF0\x9F\x98\x80", units({0xD83D, 0xDE00})},
      {"U+1F601", "\xF0\x9F\x98\x81", units({0xD83D, 0xDE01})},
      {"U+3FFFF", "\xF0\xBF\xBF\xBF", units({0xD8BF, 0xDFFF})},
      {"U+40000", "\xF1\x80\x80\x80", units({0xD8C0, 0xDC00})},
      {"U+FFFFF", "\xF3\xBF\xBF\xBF", units({0xDBBF, 0xDFFF})},
      {"U+100000", "\xF4\x80\x80\x80", units({0xDBC0, 0xDC00})},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF})},
  };
  return cases;
}

TEST(Utf8ToUtf16, ConvertsEveryBoundaryOfWellFormedUtf8) {
  for (const conversion_case& c : well_formed()) {
    expect_every_split<taunt::utf8_to_utf16>(c.what, c.utf8, c.utf16);
    const std::string between = std::string{"a"} + c.utf8 + "z";
    expect_every_split<taunt::utf8_to_utf16>((std::string{c.what} + " between letters").c_str(),
                                             between, u"a" + c.utf16 + u"z");
  }
}

TEST(Utf16ToUtf8, ConvertsEveryBoundaryOfWellFormedUtf16) {
  for (const conversion_case& c : well_formed()) {
    expect_every_split<taunt::utf16_to_utf8>(c.what, c.utf16, c.utf8);
    const std::u16string between = u"a" + c.utf16 + u"z";
    expect_every_split<taunt::utf16_to_utf8>((std::string{c.what} + " between letters").c_str(),
                                             between, "a" + c.utf8 + "z");
  }
}

// Ill-formed UTF-8: one U+FFFD for each maximal subpart (the longest start of a well-formed
// sequence, or else one byte), as the Unicode standard's chapter 3 ("U+FFFD Substitution of
// Maximal Subparts") replaces them; its Tables 3-8 to 3-11 are the last rows.
TEST(Utf8ToUtf16, ReplacesEachMaximalSubpart) {
  const std::vector<conversion_case> cases = {
      {"C0, never a lead byte", "\xC0\x80", units({0xFFFD, 0xFFFD})},
      {"C1, never a lead byte", "\xC1\xBF", units({0xFFFD, 0xFFFD})},
      {"C2 before a byte below 80", "\xC2\x7F", units({0xFFFD, 0x007F})},
      {"C2 before C0", "\xC2\xC0", units({0xFFFD, 0xFFFD})},
      {"DF before C0", "\xDF\xC0", units({0xFFFD, 0xFFFD})},
      {"a lone 80", "\x80", units({0xFFFD})},
      {"a lone BF", "\xBF", units({0xFFFD})},
      {"E0 before 9F", "\xE0\x9F\x80", units({0xFFFD, 0xFFFD, 0xFFFD})},
      {"E0 before C0", "\xE0\xC0\x80", units({0xFFFD, 0xFFFD, 0xFFFD})},
      {"E1 before 7F", "\xE1\x7F", units({0xFFFD, 0x007F})},
      {"E2 82 before C0", "\xE2\x82\xC0", units({0xFFFD, 0xFFFD})},
      {"E2 82 cut by a letter", "\xE2\x82z", units({0xFFFD, u'z'})},
      {"E0 before a letter and Ś", "\xE0\x41\xC5\x9A", units({0xFFFD, 0x0041, 0x015A})},
      {"ED before A0", "\xED\xA0\x80", units({0xFFFD, 0xFFFD, 0xFFFD})},
      {"ED before BF", "\xED\xBF\xBF", units({0xFFFD, 0xFFFD, 0xFFFD})},
      {"ED 9F before C0", "\xED\x9F\xC0", units({0xFFFD, 0xFFFD})},
      {"EF BF before 7F", "\xEF\xBF\x7F", units({0xFFFD, 0x007F})},
      {"F0 before 8F", "\xF0\x8F\xBF\xBF", units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"F0 before C0", "\xF0\xC0", units({0xFFFD, 0xFFFD})},
      {"F0 90 80 cut by a letter", "\xF0\x90\x80z", units({0xFFFD, u'z'})},
      {"F3 before C0", "\xF3\xC0", units({0xFFFD, 0xFFFD})},
      {"F4 before 90", "\xF4\x90\x80\x80", units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"F4 8F BF cut by the end", "\xF4\x8F\xBF", units({0xFFFD})},
      {"F5, never a lead byte", "\xF5\x80\x80\x80", units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"FF, never a lead byte", "\xFF", units({0xFFFD})},
      {"Table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       units({0x0061, 0xFFFD, 0xFFFD, 0xFFFD, 0x0062, 0xFFFD, 0x0063, 0xFFFD, 0xFFFD, 0x0064})},
      {"Table 3-8, non-shortest forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41",
       units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x0041})},
      {"Table 3-9, surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41",
       units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x0041})},
      {"Table 3-10, other ill-formed sequences", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
       units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x0041, 0xFFFD, 0xFFFD, 0x0042})},
      {"Table 3-11, truncated sequences", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
       units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x0041})},
  };
  for (const conversion_case& c : cases) {
    expect_every_split<taunt::utf8_to_utf16>(c.what, c.utf8, c.utf16);
  }
}

// An unpaired surrogate is ill-formed UTF-16: each one, at either end of either half's
// range, becomes U+FFFD, and what stands beside it stays as it was.
TEST(Utf16ToUtf8, ReplacesEachUnpairedSurrogate) {
  const std::vector<conversion_case> cases = {
      {"a lone D800", "\xEF\xBF\xBD", units({0xD800})},
      {"a lone DBFF before a letter", "\xEF\xBF\xBDz", units({0xDBFF, u'z'})},
      {"a lone DC00", "\xEF\xBF\xBD", units({0xDC00})},
      {"a lone DFFF after a letter", "z\xEF\xBF\xBD", units({u'z', 0xDFFF})},
      {"low before high", "\xEF\xBF\xBD\xEF\xBF\xBD", units({0xDC00, 0xD800})},
      {"high before a pair", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF", units({0xD800, 0xDBFF, 0xDFFF})},
      {"high before U+D7FF", "\xEF\xBF\xBD\xED\x9F\xBF", units({0xDBFF, 0xD7FF})},
      {"high before U+E000", "\xEF\xBF\xBD\xEE\x80\x80", units({0xD800, 0xE000})},
      {"a pair, then a lone low", "\xF0\x90\x80\x80\xEF\xBF\xBD", units({0xD800, 0xDC00, 0xDFFF})},
  };
  for (const conversion_case& c : cases) {
    expect_every_split<taunt::utf16_to_utf8>(c.what, c.utf16, c.utf8);
  }
}

// Code page 852 for the Polish letters; every other byte stands out as a box-drawing unit.
taunt::code_page_table polish_table() {
  taunt::code_page_table table{};
  for (std::size_t b = 0; b < table.size(); ++b) table[b] = static_cast<char16_t>(0x2500 + b);
  const std::pair<unsigned char, char16_t> letters[] = {{0xA5, u'ą'}, {0x86, u'ć'}, {0xA9, u'ę'},
                                                        {0x88, u'ł'}, {0xE4, u'ń'}, {0xA2, u'ó'},
                                                        {0x98, u'ś'}, {0xAB, u'ź'}, {0xBE, u'ż'}};
  for (const auto& [b, letter] : letters) table[b] = letter;
  return table;
}

TEST(Utf8ToUtf16, ShowsIllFormedBytesThroughACodePage) {
  const taunt::code_page_table table = polish_table();
  const auto box = [](unsigned b) { return static_cast<char16_t>(0x2500 + b); };
  const std::vector<conversion_case> cases = {
      {"a name in code page 852", "Za\xBE\xA2\x88\x86 g\xA9\x98l\xA5 ja\xAB\xE4",
       u"Zażółć gęślą jaźń"},
      {"valid UTF-8 as it is", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 a\xF0\x9F\x98\x80",
       u"zażółć a\U0001F600"},
      {"UTF-8 and code page 852 side by side", "\xC5\xBC \xBE", u"ż ż"},
      {"sequence cut short", "\xE2\x82z", std::u16string{box(0xE2), box(0x82), u'z'}},
      {"overlong form", "\xC0\x80", std::u16string{box(0xC0), box(0x80)}},
      {"encoded surrogate", "\xED\xA0\x80", std::u16string{box(0xED), box(0xA0), box(0x80)}},
      {"four-byte sequence cut by a letter", "\xF0\x9F\x99x",
       std::u16string{box(0xF0), box(0x9F), box(0x99), u'x'}},
      {"lead byte after a cut", "\xC4\xC4\x99", std::u16string{box(0xC4), u'ę'}},
      {"cut short by the end", "ab\xE2\x82", std::u16string{u'a', u'b', box(0xE2), box(0x82)}},
      {"past U+10FFFF", "\xF4\x90", std::u16string{box(0xF4), box(0x90)}},
  };
  for (const conversion_case& c : cases) {
    expect_every_split(c.what, c.utf8, c.utf16, taunt::utf8_to_utf16{&table});
  }
}

TEST(Utf16ToUtf8, ConvertsAcrossSplitSurrogatePairs) {
  const std::vector<conversion_case> cases = {
      {"Polish letters", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", u"zażółć"},
      {"surrogate pair", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"two pairs in a row", "\xF0\x9F\x98\x80\xF0\x90\x80\x80", u"\U0001F600\U00010000"},
      {"lone high surrogate",
       "\xEF\xBF\xBD"
       "a",
       std::u16string{char16_t{0xD83D}, u'a'}},
      {"lone low surrogate", "a\xEF\xBF\xBD", std::u16string{u'a', char16_t{0xDE00}}},
      {"lone high surrogate at the end", "a\xEF\xBF\xBD", std::u16string{u'a', char16_t{0xD83D}}},
      {"high before a pair", "\xEF\xBF\xBD\xF0\x9F\x98\x80",
       std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}}},
      // Split after the high surrogate: three bytes for it and three for the letter, from
      // one unit of the second piece.
      {"lone high surrogate before a letter of three bytes", "\xEF\xBF\xBD\xE4\xB8\xAD",
       std::u16string{char16_t{0xD83D}, u'\u4E2D'}},
  };
  for (const conversion_case& c : cases) {
    expect_every_split<taunt::utf16_to_utf8>(c.what, c.utf16, c.utf8);
  }
}

TEST(Utf16Converters, FinishLeavesThemAsNew) {
  taunt::utf8_to_utf16 narrow;
  std::u16string units;
  convert(narrow, std::string_view{"\xC5"}, units, "a lead byte");
  finish(narrow, units, "the first finish");
  finish(narrow, units, "the second finish");
  convert(narrow, std::string_view{"\x82"}, units, "a continuation byte");
  EXPECT_EQ(units, u"\uFFFD\uFFFD") << "a sequence was carried past finish()";

  taunt::utf16_to_utf8 wide;
  std::string bytes;
  const std::u16string high{char16_t{0xD83D}};
  const std::u16string low{char16_t{0xDE00}};
  convert(wide, std::u16string_view{high}, bytes, "a high surrogate");
  finish(wide, bytes, "the finish");
  convert(wide, std::u16string_view{low}, bytes, "a low surrogate");
  EXPECT_EQ(bytes, "\xEF\xBF\xBD\xEF\xBF\xBD") << "a high surrogate was carried past finish()";
}

// The cases that write the most a piece can give, where the room is just enough: a letter of
// the held bytes' own, each shown through the table, and the byte that broke them off.
TEST(Utf16Converters, WorstPiecesFillTheirRoomExactly) {
  taunt::code_page_table table{};
  for (std::size_t b = 0; b < table.size(); ++b) table[b] = static_cast<char16_t>(0x0400 + b);

  taunt::utf8_to_utf16 narrow{&table};
  std::u16string units;
  convert(narrow, std::string_view{"\xF0\x9F\x98"}, units, "three held bytes");
  EXPECT_TRUE(units.empty()) << "a held byte came out before its sequence broke off";
  convert(narrow, std::string_view{"x"}, units, "the byte that breaks them off");
  EXPECT_EQ(units, (std::u16string{u'\u04F0', u'\u049F', u'\u0498', u'x'}));
  EXPECT_EQ(units.size(), taunt::utf8_to_utf16::room_for(1));
  units.clear();
  convert(narrow, std::string_view{"\xF0\x9F\x98"}, units, "three held bytes again");
  finish(narrow, units, "three held bytes at the end");
  EXPECT_EQ(units, (std::u16string{u'\u04F0', u'\u049F', u'\u0498'}));
  EXPECT_EQ(units.size(), taunt::utf8_to_utf16::room_for(0));

  taunt::utf16_to_utf8 wide;
  std::string bytes;
  const std::u16string high{char16_t{0xD83D}};
  convert(wide, std::u16string_view{high}, bytes, "a held high surrogate");
  convert(wide, std::u16string_view{u"\u4E2D"}, bytes, "a letter of three bytes after it");
  EXPECT_EQ(bytes, "\xEF\xBF\xBD\xE4\xB8\xAD");
  EXPECT_EQ(bytes.size(), taunt::utf16_to_utf8::room_for(1));
}

}  // namespace
