// Conversion between the UTF-8 that the program keeps and the UTF-16 of the Windows
// console, one chunk at a time: a UTF-8 sequence or surrogate pair split across chunks is
// held back until the rest of it arrives. An ill-formed sequence becomes U+FFFD, and so does
// one that the end of the text cuts short: call finish() when no more chunks will come.
//
// The converters write into storage the caller gives, never allocating: each says how much
// room a piece needs at most, and writing less than that is the rule.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace taunt {

// What each byte is in a single-byte code page, for text that is not UTF-8 after all.
using code_page_table = std::array<char16_t, 256>;

class utf8_to_utf16 {
 public:
  // The bytes of an incomplete sequence held back between chunks, at most.
  static constexpr std::size_t most_held = 3;
  // Each byte gives at most one code unit, some of them later: a byte held back from one
  // chunk comes out in a later one (through a code page's table, each held byte as a code
  // unit of its own). So a chunk of size bytes gives at most size + most_held code units.
  static constexpr std::size_t room_for(std::size_t size) { return size + most_held; }

  utf8_to_utf16() = default;
  // Decodes each byte of an ill-formed subsequence through the table instead of giving one
  // U+FFFD, as text in that code page would show. The table must outlive the converter.
  explicit utf8_to_utf16(const code_page_table* ill_formed_bytes)
      : ill_formed_bytes_{ill_formed_bytes} {}

  // Writes the UTF-16 of bytes to out, which has room for room_for(bytes.size()) code units
  // at least; returns how many it wrote.
  std::size_t convert(std::string_view bytes, std::span<char16_t> out);
  // Writes the replacement for an incomplete sequence at the end of the text, at most
  // most_held code units (room_for(0)), returns how many, and resets the converter.
  std::size_t finish(std::span<char16_t> out);

 private:
  // Takes a byte that is not inside a sequence: an ASCII code point, or a lead byte.
  void start(unsigned char b, char16_t*& out);
  // Writes the replacement for the ill-formed bytes held so far, and drops them.
  void replace_held(char16_t*& out);

  const code_page_table* ill_formed_bytes_ = nullptr;
  std::array<unsigned char, most_held> held_{};  // the sequence so far, short of its last byte
  std::size_t held_count_ = 0;
  char32_t code_ = 0;
  int needed_ = 0;  // continuation bytes still to come
  unsigned char lowest_ = 0x80;
  unsigned char highest_ = 0xBF;
};

class utf16_to_utf8 {
 public:
  // A code unit gives at most three bytes: a code point of the BMP, or U+FFFD for an
  // unpaired surrogate; a surrogate pair gives four for its two code units. A high surrogate
  // held back from the chunk before may come out as U+FFFD in this one, so a chunk of size
  // code units gives at most 3 * (size + 1) bytes.
  static constexpr std::size_t most_per_unit = 3;
  static constexpr std::size_t room_for(std::size_t size) { return most_per_unit * (size + 1); }

  // Writes the UTF-8 of units to out, which has room for room_for(units.size()) bytes at
  // least; returns how many it wrote.
  std::size_t convert(std::u16string_view units, std::span<char> out);
  // Writes U+FFFD for a high surrogate left unpaired at the end of the text, at most
  // most_per_unit bytes (room_for(0)), returns how many, and resets the converter.
  std::size_t finish(std::span<char> out);

 private:
  char16_t high_surrogate_ = 0;
};

}  // namespace taunt
