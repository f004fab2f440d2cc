// Bytes in from a Windows console: what is typed, read through the console's UTF-16
// interface and handed on as UTF-8, since the console's narrow code pages drop the Polish
// letters. Ctrl+Z ends the input, as it does for the C runtime's text streams. Redirected
// input is read by pipes_windows. Nothing here allocates, and the only call into the layer is
// interrupt_windows' give-way to a Ctrl+C.
#pragma once

#include <cstddef>

#include "pipes_windows.hpp"

namespace taunt::console::windows::input {

// Up to room bytes of what was typed at console: how many, 0 at the end of the input, or -1
// with the reason in error. The end of the input is Ctrl+Z, which drops the rest of its line,
// or a read that gives nothing; it stays the end from then on. A read that Ctrl+C cancelled
// gives way to the interrupt, and is read again if the interrupt does not end the run.
std::ptrdiff_t read_console(HANDLE console, char* into, std::size_t room, DWORD& error);

}  // namespace taunt::console::windows::input
