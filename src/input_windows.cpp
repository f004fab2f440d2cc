// Console input on Windows, converted a read at a time into fixed storage and handed on from
// there in the pieces the reader asks for.
#include "input_windows.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "interrupt_windows.hpp"
#include "utf16.hpp"

namespace taunt::console::windows::input {
namespace {

constexpr char16_t ctrl_z = 0x1A;
constexpr std::size_t units_per_read = 4096;

// One read's text, and what finishes it at the end of the input.
constexpr std::size_t most_converted =
    utf16_to_utf8::room_for(units_per_read) + utf16_to_utf8::room_for(0);

std::array<char16_t, units_per_read> typed;
std::array<char, most_converted> converted;
std::size_t converted_size = 0;
std::size_t handed = 0;  // of converted, what the reader already has
utf16_to_utf8 decoder;   // half of a surrogate pair waits here for the next read
bool ended = false;      // Ctrl+Z was typed, or the console gave nothing

}  // namespace

std::ptrdiff_t read_console(HANDLE console, char* into, std::size_t room, DWORD& error) {
  while (handed == converted_size) {
    if (ended) return 0;
    converted_size = 0;
    handed = 0;
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);  // a read that succeeds leaves it as it was
    if (!ReadConsoleW(console, typed.data(), static_cast<DWORD>(typed.size()), &got, nullptr)) {
      error = GetLastError();
      return -1;
    }
    // Ctrl+C typed at the console cancels the read, and its handler is on its way; when it
    // does not come, Ctrl+C is ignored here and the read goes on.
    if (got == 0 && GetLastError() == ERROR_OPERATION_ABORTED) {
      interrupt::give_way();
      continue;
    }
    std::u16string_view units{typed.data(), std::min<std::size_t>(got, typed.size())};
    if (units.empty()) ended = true;
    if (const std::size_t end = units.find(ctrl_z); end != std::u16string_view::npos) {
      units = {units.data(), end};
      ended = true;
    }
    converted_size = decoder.convert(units, converted);
    if (ended) {
      converted_size += decoder.finish(std::span<char>{converted}.subspan(converted_size));
    }
  }
  const std::size_t size = std::min(room, converted_size - handed);
  std::memcpy(into, converted.data() + handed, size);
  handed += size;
  return static_cast<std::ptrdiff_t>(size);
}

}  // namespace taunt::console::windows::input
