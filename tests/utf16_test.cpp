// UTF-8 to UTF-16 and back, fed in two pieces split at every position and a unit at a
// time, as console reads and buffered writes split them, then finished as a stream ends.
#include "utf16.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct conversion_case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

// Every split of the input into two pieces, plus one piece a unit, each with a converter
// copied from the one given.
template <typename Converter, typename From, typename To>
void expect_every_split(const char* what, const From& from, const To& expected,
                        const Converter& fresh = Converter{}) {
  for (std::size_t split = 0; split <= from.size(); ++split) {
    Converter converter = fresh;
    To got;
    converter.convert({from.data(), split}, got);
    converter.convert({from.data() + split, from.size() - split}, got);
    converter.finish(got);
    EXPECT_EQ(got, expected) << what << ", split at " << split;
  }
  Converter converter = fresh;
  To got;
  for (const auto unit : from) converter.convert({&unit, 1}, got);
  converter.finish(got);
  EXPECT_EQ(got, expected) << what << ", a unit at a time";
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
  };
  for (const conversion_case& c : cases) {
    expect_every_split<taunt::utf8_to_utf16>(c.what, c.utf8, c.utf16);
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
  };
  for (const conversion_case& c : cases) {
    expect_every_split<taunt::utf16_to_utf8>(c.what, c.utf16, c.utf8);
  }
}

TEST(Utf16Converters, FinishLeavesThemAsNew) {
  taunt::utf8_to_utf16 narrow;
  std::u16string units;
  narrow.convert("\xC5", units);
  narrow.finish(units);
  narrow.finish(units);
  narrow.convert("\x82", units);
  EXPECT_EQ(units, u"\uFFFD\uFFFD") << "a sequence was carried past finish()";

  taunt::utf16_to_utf8 wide;
  std::string bytes;
  wide.convert(std::u16string{char16_t{0xD83D}}, bytes);
  wide.finish(bytes);
  wide.convert(std::u16string{char16_t{0xDE00}}, bytes);
  EXPECT_EQ(bytes, "\xEF\xBF\xBD\xEF\xBF\xBD") << "a high surrogate was carried past finish()";
}

}  // namespace
