// What the parts of the Windows console layer share: the standard handles, the writes and
// reads of pipes and files, and the claim on the end of the run that Ctrl+C competes for.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "utf16.hpp"

namespace taunt::console::windows {

struct output_handle {
  HANDLE handle = nullptr;
  bool is_console = false;
  bool is_pipe = false;
  utf8_to_utf16 decoder;  // a letter cut by the buffer waits here for its other bytes
  std::string text;       // a piece with CR LF line breaks
  std::u16string units;   // the same piece for the console
};

struct input_handle {
  HANDLE handle = nullptr;
  bool is_console = false;
  bool is_pipe = false;
  bool ended = false;     // Ctrl+Z was typed, or the console gave nothing
  utf16_to_utf8 decoder;  // half of a surrogate pair waits here for the next read
  std::string converted;  // read from the console, not yet handed to the stream
  std::size_t handed = 0;
};

extern input_handle in;
extern output_handle out;
extern output_handle err;

// console_windows.cpp

// One system call's worth of output; standard output's refuses once Ctrl+C has come.
bool write_once(const output_handle& to, const void* data, DWORD size, DWORD& written);
// The report line on standard error, on a line of its own at the console.
void write_report(std::string_view message);

// pipes_windows.cpp

// All of bytes to a file or pipe; false with GetLastError() set. A pipe left in
// non-blocking mode (PIPE_NOWAIT) is waited on as a blocking one would be.
bool write_bytes(const output_handle& to, std::string_view bytes);
// Up to room bytes from a file or pipe, waiting as a blocking pipe would: how many, 0 at the
// end of input, or -1 with the reason in error.
std::ptrdiff_t read_bytes(const input_handle& from, char* into, std::size_t room, DWORD& error);

// interrupt_windows.cpp

// Installs the handling of Ctrl+C and Ctrl+Break; throws std::system_error if it cannot.
void handle_interrupts(bool has_console);
// Ctrl+C or Ctrl+Break has come, and its handler is ending the run.
bool interrupt_came();
// For a failure that an interrupt may have caused: a console read that it cancelled, the far
// end of a pipe that it ended. The handler then ends the process and this never returns.
void give_way_to_interrupt();
// Called by whoever ends the run; if the handler came first, this thread waits to be ended.
void claim_end();
// Held by each write to standard output, so that once the handler holds it nothing more
// reaches the console's screen.
void lock_stdout();
void unlock_stdout();

}  // namespace taunt::console::windows
