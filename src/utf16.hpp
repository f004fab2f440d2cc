// Conversion between the UTF-8 that the program keeps and the UTF-16 of the Windows
// console, one piece at a time: a letter split between two pieces is held back until
// the rest of it arrives. What is not a letter becomes U+FFFD, and so does a letter that
// the end of the text cuts short: call finish() when no more pieces will come.
#pragma once

#include <string>
#include <string_view>

namespace taunt {

class utf8_to_utf16 {
 public:
  // Appends the UTF-16 of bytes to out.
  void convert(std::string_view bytes, std::u16string& out);
  // Appends U+FFFD for a sequence still waiting for its other bytes; the converter is then
  // as new.
  void finish(std::u16string& out);

 private:
  // Takes a byte that is not inside a sequence: a letter of its own, or the start of one.
  void start(unsigned char b, std::u16string& out);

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
