// UTF-8 and UTF-16 by hand, since the standard library's converters are deprecated.
// Ill-formed UTF-8 is replaced as the Unicode standard recommends (one U+FFFD for each
// maximal subpart of an ill-formed subsequence), so that a broken name keeps its length; or,
// given a code page's table, byte by byte as that code page decodes them.
#include "utf16.hpp"

namespace taunt {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void put_utf16(char32_t code, char16_t*& out) {
  if (code < 0x10000) {
    *out++ = static_cast<char16_t>(code);
  } else {
    code -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (code >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  }
}

void put_utf8(char32_t code, char*& out) {
  const auto byte = [&out](char32_t value) { *out++ = static_cast<char>(value); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | (code >> 6));
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | (code >> 12));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | (code >> 18));
    byte(0x80 | ((code >> 12) & 0x3F));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
}

template <typename Unit>
std::size_t written(std::span<Unit> out, const Unit* end) {
  return static_cast<std::size_t>(end - out.data());
}

}  // namespace

std::size_t utf8_to_utf16::convert(std::string_view bytes, std::span<char16_t> out) {
  char16_t* at = out.data();
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (needed_ > 0) {
      if (b >= lowest_ && b <= highest_) {
        code_ = (code_ << 6) | (b & 0x3Fu);
        lowest_ = 0x80;
        highest_ = 0xBF;
        if (--needed_ == 0) {
          put_utf16(code_, at);
          held_count_ = 0;
        } else {
          held_[held_count_++] = b;
        }
        continue;
      }
      // Not a continuation byte: the sequence is ill-formed, and this byte may start the next.
      replace_held(at);
    }
    start(b, at);
  }
  return written(out, at);
}

void utf8_to_utf16::start(unsigned char b, char16_t*& out) {
  // The ranges of the second byte rule out overlong forms, surrogates and values past
  // U+10FFFF.
  lowest_ = 0x80;
  highest_ = 0xBF;
  if (b < 0x80) {
    *out++ = static_cast<char16_t>(b);
    return;
  }
  held_[0] = b;
  held_count_ = 1;
  if (b >= 0xC2 && b <= 0xDF) {
    code_ = b & 0x1Fu;
    needed_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    code_ = b & 0x0Fu;
    needed_ = 2;
    if (b == 0xE0) lowest_ = 0xA0;
    if (b == 0xED) highest_ = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    code_ = b & 0x07u;
    needed_ = 3;
    if (b == 0xF0) lowest_ = 0x90;
    if (b == 0xF4) highest_ = 0x8F;
  } else {
    replace_held(out);
  }
}

void utf8_to_utf16::replace_held(char16_t*& out) {
  if (ill_formed_bytes_ == nullptr) {
    put_utf16(replacement, out);
  } else {
    for (std::size_t i = 0; i < held_count_; ++i) *out++ = (*ill_formed_bytes_)[held_[i]];
  }
  held_count_ = 0;
  needed_ = 0;
}

// With nothing needed, the next byte goes to start(), which sets the ranges afresh.
std::size_t utf8_to_utf16::finish(std::span<char16_t> out) {
  char16_t* at = out.data();
  if (needed_ > 0) replace_held(at);
  return written(out, at);
}

std::size_t utf16_to_utf8::convert(std::u16string_view units, std::span<char> out) {
  char* at = out.data();
  for (const char16_t unit : units) {
    if (high_surrogate_ != 0) {
      const char16_t high = high_surrogate_;
      high_surrogate_ = 0;
      if (is_low_surrogate(unit)) {
        put_utf8(0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{unit} - 0xDC00), at);
        continue;
      }
      put_utf8(replacement, at);
    }
    if (is_high_surrogate(unit)) {
      high_surrogate_ = unit;
    } else if (is_low_surrogate(unit)) {
      put_utf8(replacement, at);
    } else {
      put_utf8(unit, at);
    }
  }
  return written(out, at);
}

std::size_t utf16_to_utf8::finish(std::span<char> out) {
  char* at = out.data();
  if (high_surrogate_ != 0) put_utf8(replacement, at);
  high_surrogate_ = 0;
  return written(out, at);
}

}  // namespace taunt
