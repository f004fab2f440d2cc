// Bytes in from a Windows console: what is typed, read through the console's UTF-16
// interface and handed on as UTF-8, since the console's narrow code pages drop the Polish
// letters. Ctrl+Z ends the input, as it does for the C runtime's text streams. Redirected
// input is read by pipes_windows. Nothing here allocates, and the only call into the layer is
// interrupt_windows' give-way to a Ctrl+C.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "pipes_windows.hpp"
#include "utf16.hpp"

namespace taunt::console::windows::input {

// Up to room bytes of what was typed at console: how many, 0 at the end of the input, or -1
// with the reason in error. The end of the input is Ctrl+Z, which drops the rest of its line,
// or a read that gives nothing; it stays the end from then on. A read that Ctrl+C cancelled
// gives way to the interrupt, and is read again if the interrupt does not end the run.
std::ptrdiff_t read_console(HANDLE console, char* into, std::size_t room, DWORD& error);

// One ReadConsoleW into room: true with how many units it gave, or false with GetLastError()
// set. Ctrl+C cancels a read: it succeeds with nothing, and GetLastError() is then
// ERROR_OPERATION_ABORTED.
struct console_calls {
  void* context;
  bool (*read)(void* context, std::span<char16_t> room, DWORD& got);
  // Waits a little for the Ctrl+C handler, which ends the run if it comes.
  void (*give_way)(void* context);
};

// What read_console does, through calls: the program has one of these, for its console.
class reader {
 public:
  explicit constexpr reader(const console_calls& calls) noexcept : calls_{calls} {}
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  std::ptrdiff_t read(char* into, std::size_t room, DWORD& error);

 private:
  static constexpr std::size_t units_per_read = 4096;
  // One read's text, and what finishes it at the end of the input.
  static constexpr std::size_t most_converted =
      utf16_to_utf8::room_for(units_per_read) + utf16_to_utf8::room_for(0);

  console_calls calls_;
  std::array<char16_t, units_per_read> typed_{};
  std::array<char, most_converted> converted_{};
  std::size_t converted_size_ = 0;
  std::size_t handed_ = 0;  // of converted_, what the reader already has
  utf16_to_utf8 decoder_;   // half of a surrogate pair waits here for the next read
  bool ended_ = false;      // Ctrl+Z was typed, or the console gave nothing
};

}  // namespace taunt::console::windows::input
