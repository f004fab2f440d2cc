// Conversion between the UTF-8 that the program keeps and the UTF-16 of the Windows
// console, one piece at a time: a letter split between two pieces is held back until
// the rest of it arrives. What is not a letter becomes U+FFFD, and so does a letter that
// the end of the text cuts short: call finish() when no more pieces will come.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace taunt {

// What each byte is in a single-byte code page, for text that is not UTF-8 after all.
using code_page_table = std::array<char16_t, 256>;

class utf8_to_utf16 {
 public:
  utf8_to_utf16() = default;
  // Shows each byte of an ill-formed part through the table instead of one U+FFFD, as text
  // in that code page would show. The table must outlive the converter.
  explicit utf8_to_utf16(const code_page_table* ill_formed_bytes)
      : ill_formed_bytes_{ill_formed_bytes} {}

  // Appends the UTF-16 of bytes to out.
  void convert(std::string_view bytes, std::u16string& out);
  // Appends U+FFFD for a sequence still waiting for its other bytes; the converter is then
  // as new.
  void finish(std::u16string& out);

 private:
  // Takes a byte that is not inside a sequence: a letter of its own, or the start of one.
  void start(unsigned char b, std::u16string& out);
  // Appends what stands for the ill-formed bytes held so far, and drops them.
  void replace_held(std::u16string& out);

  const code_page_table* ill_formed_bytes_ = nullptr;
  std::array<unsigned char, 3> held_{};  // the sequence so far, short of its last byte
  std::size_t held_count_ = 0;
  char32_t code_ = 0;
  int needed_ = 0;  // continuation bytes still to come
  unsigned char lowest_ = 0x80;
  unsigned char highest_ = 0xBF;
};

class utf16_to_utf8 {
 public:
  // Appends the UTF-8 of units to out.
  void convert(std::u16string_view units, std::string& out);
  // Appends U+FFFD for a high surrogate still waiting for its low one; the converter is
  // then as new.
  void finish(std::string& out);

 private:
  char16_t high_surrogate_ = 0;
};

}  // namespace taunt
