// Bytes in from a Windows console: what is typed, read through the console's UTF-16
// interface and handed on as UTF-8, since the console's narrow code pages drop the Polish
// letters. Ctrl+Z ends the input, as it does for the C runtime's text streams. Redirected
// input is read by pipes_windows; nothing here calls up into the layer or allocates.
#pragma once

#include <cstddef>

#include "pipes_windows.hpp"

namespace taunt::console::windows::input {

struct console_read {
  enum class kind {
    text,       // size bytes; 0 at the end of the input
    cancelled,  // Ctrl+C cancelled the read: read again, unless the interrupt ends the run
    failed,     // with the reason in error
  };
  kind what = kind::text;
  std::size_t size = 0;
  DWORD error = 0;
};

// Up to room bytes of what was typed at console. The end of the input is Ctrl+Z, which drops
// the rest of its line, or a read that gives nothing; it stays the end from then on.
console_read read_console(HANDLE console, char* into, std::size_t room);

}  // namespace taunt::console::windows::input
