// Fuzz target of the UTF-8 and UTF-16 converters: checked against plainly written reference
// decoders, for any split of the input into pieces, and for the round trip of valid text;
// UTF-8 also with ill-formed bytes shown through a code page's table. Every call writes into
// a block of its own of exactly the room it promises to keep within, so that AddressSanitizer
// sees any unit written past it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "expect.hpp"
#include "utf16.hpp"

namespace {

using taunt::fuzz::expect;
using taunt::fuzz::expect_equal;

constexpr char32_t replacement = 0xFFFD;

struct decoded {
  std::u32string code_points;  // U+FFFD for each maximal ill-formed subpart
  // From UTF-8, for each code point: the ill-formed part that it replaces, or nothing.
  std::vector<std::string> replaced;
  bool well_formed = true;
  bool cut_short = false;  // ends in the start of a letter that never got its other units
};

unsigned byte_at(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

// How many bytes a byte announces by its high bits; 0 for one that cannot start a letter.
std::size_t announced_length(unsigned byte) {
  if (byte < 0x80) return 1;
  if ((byte & 0xE0) == 0xC0) return 2;
  if ((byte & 0xF0) == 0xE0) return 3;
  if ((byte & 0xF8) == 0xF0) return 4;
  return 0;
}

// The bits of the value that a lead byte carries.
char32_t lead_bits(unsigned byte, std::size_t length) {
  return length == 1 ? byte : byte & (0x7Fu >> length);
}

// Straight from the definition rather than from the table of valid byte ranges: the values
// that a sequence of length bytes starting with prefix can still take run from the one
// completed with 10000000 bytes to the one completed with 10111111. The prefix can start a
// letter if that range holds a scalar value that needs exactly length bytes.
bool can_start_letter(const std::string& prefix, std::size_t length) {
  char32_t lowest = lead_bits(byte_at(prefix, 0), length);
  char32_t highest = lowest;
  for (std::size_t at = 1; at < length; ++at) {
    const bool given = at < prefix.size();
    lowest = (lowest << 6) | (given ? byte_at(prefix, at) & 0x3Fu : 0x00u);
    highest = (highest << 6) | (given ? byte_at(prefix, at) & 0x3Fu : 0x3Fu);
  }
  const char32_t least_for_length = length == 1   ? 0
                                    : length == 2 ? 0x80
                                    : length == 3 ? 0x800
                                                  : 0x10000;
  const bool all_surrogates = lowest >= 0xD800 && highest <= 0xDFFF;
  return highest >= least_for_length && lowest <= 0x10FFFF && !all_surrogates;
}

decoded decode(const std::string& bytes) {
  decoded result;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = announced_length(byte_at(bytes, at));
    // The longest start of a letter from here: a maximal subpart if it is not all of one.
    std::size_t taken = 0;
    while (taken < length && at + taken < bytes.size()) {
      if (taken > 0 && (byte_at(bytes, at + taken) & 0xC0) != 0x80) break;
      if (!can_start_letter(bytes.substr(at, taken + 1), length)) break;
      ++taken;
    }
    if (length > 0 && taken == length) {
      char32_t code = lead_bits(byte_at(bytes, at), length);
      for (std::size_t next = 1; next < length; ++next) {
        code = (code << 6) | (byte_at(bytes, at + next) & 0x3Fu);
      }
      result.code_points += code;
      result.replaced.emplace_back();
    } else {
      result.code_points += replacement;
      result.replaced.push_back(bytes.substr(at, std::max<std::size_t>(taken, 1)));
      result.well_formed = false;
      result.cut_short = taken > 0 && at + taken == bytes.size();
    }
    at += std::max<std::size_t>(taken, 1);
  }
  return result;
}

decoded decode(const std::u16string& units) {
  decoded result;
  for (std::size_t at = 0; at < units.size(); ++at) {
    const char32_t unit = units[at];
    const char32_t next = at + 1 < units.size() ? units[at + 1] : 0;
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      result.code_points +=
          static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      ++at;
    } else if (high || low) {
      result.code_points += replacement;
      result.well_formed = false;
      result.cut_short = high && at + 1 == units.size();
    } else {
      result.code_points += unit;
    }
  }
  return result;
}

// Appends what one call writes, given a block of exactly room units.
template <typename Converted, typename Call>
void append_within(std::size_t room, Call call, Converted& out) {
  using Unit = typename Converted::value_type;
  const auto block = std::make_unique<Unit[]>(room);
  const std::size_t count = call(std::span<Unit>{block.get(), room});
  expect(count <= room, "a converter counted more than the room it promised");
  out.append(block.get(), count);
}

template <typename Converter, typename Piece, typename Converted>
void convert(Converter& converter, Piece piece, Converted& out) {
  append_within(
      Converter::room_for(piece.size()),
      [&](std::span<typename Converted::value_type> room) {
        return converter.convert(piece, room);
      },
      out);
}

template <typename Converter, typename Converted>
void finish(Converter& converter, Converted& out) {
  append_within(
      Converter::room_for(0),
      [&](std::span<typename Converted::value_type> room) { return converter.finish(room); }, out);
}

// Feeds the text in pieces of the given sizes, the rest in one, then finishes.
template <typename Converter, typename Text, typename Converted>
Converted in_pieces(Converter& converter, const Text& text, const std::vector<std::size_t>& sizes) {
  using View = std::basic_string_view<typename Text::value_type>;
  Converted out;
  std::size_t at = 0;
  for (const std::size_t size : sizes) {
    const std::size_t piece = std::min(size, text.size() - at);
    convert(converter, View{text.data() + at, piece}, out);
    at += piece;
  }
  convert(converter, View{text.data() + at, text.size() - at}, out);
  finish(converter, out);
  return out;
}

// Checks the converter's output by decoding it with the reference decoder of the other
// encoding: it gives back the expected code points only if the output is right, since each
// encoding of a sequence of code points is unique.
template <typename Converter, typename Back, typename Text>
void check(const Text& text, const std::vector<std::size_t>& cuts) {
  using Converted =
      std::conditional_t<std::is_same_v<Text, std::string>, std::u16string, std::string>;
  const decoded expected = decode(text);
  using View = std::basic_string_view<typename Text::value_type>;
  Converter converter;
  Converted whole;
  convert(converter, View{text}, whole);
  Converted end;
  finish(converter, end);
  const decoded got = decode(whole + end);
  expect(got.well_formed, "the converter wrote an ill-formed text");
  expect_equal(expected.code_points, got.code_points, "the code points of the whole text");
  const decoded got_at_end = decode(end);
  expect(got_at_end.well_formed, "finish() wrote an ill-formed text");
  expect_equal(expected.cut_short ? std::u32string{replacement} : std::u32string{},
               got_at_end.code_points, "what finish() wrote for the end of the text");
  whole += end;

  // The same converter again: finish() reset it.
  const std::vector<std::size_t> one_at_a_time(text.size(), 1);
  expect_equal(whole, in_pieces<Converter, Text, Converted>(converter, text, cuts),
               "the text in fuzzed pieces");
  expect_equal(whole, in_pieces<Converter, Text, Converted>(converter, text, one_at_a_time),
               "the text a unit at a time");

  if (expected.well_formed) {
    Back back;
    Text round_trip;
    convert(back, std::basic_string_view<typename Converted::value_type>{whole}, round_trip);
    finish(back, round_trip);
    expect_equal(text, round_trip, "valid text after the round trip");
  }
}

// What UTF-8 with a code page's table shows: each ill-formed part's bytes through the table
// in place of its U+FFFD, every letter as it is.
void check_with_table(const std::string& bytes, const std::vector<std::size_t>& cuts,
                      const taunt::code_page_table& table) {
  const decoded reference = decode(bytes);
  std::u16string expected;
  for (std::size_t i = 0; i < reference.code_points.size(); ++i) {
    const char32_t code = reference.code_points[i];
    for (const char b : reference.replaced[i]) expected += table[static_cast<unsigned char>(b)];
    if (!reference.replaced[i].empty()) continue;
    if (code < 0x10000) {
      expected += static_cast<char16_t>(code);
    } else {
      expected += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      expected += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  const taunt::utf8_to_utf16 fresh{&table};
  const std::vector<std::size_t> one_at_a_time(bytes.size(), 1);
  for (const auto& sizes : {std::vector<std::size_t>{}, cuts, one_at_a_time}) {
    taunt::utf8_to_utf16 converter = fresh;
    expect_equal(
        expected,
        in_pieces<taunt::utf8_to_utf16, std::string, std::u16string>(converter, bytes, sizes),
        "the text with ill-formed bytes through the table");
  }
}

}  // namespace

// The input: piece sizes at its end, the text before them, read both as UTF-8 bytes and as
// little-endian UTF-16 units.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fuzzed{data, size};
  std::vector<std::size_t> cuts(fuzzed.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::size_t& cut : cuts) cut = fuzzed.ConsumeIntegralInRange<std::size_t>(0, 8);
  const std::string bytes = fuzzed.ConsumeRemainingBytesAsString();
  std::u16string units;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                   static_cast<unsigned char>(bytes[at + 1]) << 8);
  }
  check<taunt::utf8_to_utf16, taunt::utf16_to_utf8>(bytes, cuts);
  check<taunt::utf16_to_utf8, taunt::utf8_to_utf16>(units, cuts);
  // A table that differs from U+FFFD for every byte, and a byte's entry from its neighbours'.
  taunt::code_page_table table{};
  for (std::size_t b = 0; b < table.size(); ++b) table[b] = static_cast<char16_t>(0x0400 + b);
  check_with_table(bytes, cuts, table);
  return 0;
}
