// Bytes out on Windows: standard output and standard error with the line breaks of Windows
// text streams (CR LF), as UTF-16 at a console, whose narrow code pages mangle or drop the
// Polish letters. Each write of standard output passes a gate that an interrupt shuts.
// Calls go down to pipes_windows only; nothing here allocates.
#pragma once

#include <string_view>

#include "pipes_windows.hpp"

namespace taunt::console::windows::output {

// Call once, before any other: the two handles as they are, and the console's output code
// page (GetConsoleOutputCP()), whose letters show a name piped in that code page as it was
// typed.
void setup(const pipes::stream& stdout_stream, const pipes::stream& stderr_stream,
           UINT console_output_code_page);

// All of bytes to standard output; false with the reason in error (ERROR_OPERATION_ABORTED
// once the gate is shut).
bool write_stdout(std::string_view bytes, DWORD& error);

// Whether a report needs a line of its own: at a console whose cursor does not stand at the
// start of a line, or in the file or pipe that standard output shares (`2>&1`) after output
// that left its line open. Never when standard error goes elsewhere.
bool report_needs_own_line();
// The report line on standard error. Nowhere is left to report a failure of it to.
void write_error(std::string_view line);

// One WriteConsoleW's worth of UTF-16: true with how many units it took, or false with
// GetLastError() set.
using console_call = bool (*)(void* context, std::u16string_view units, DWORD& written);
// All of units through call, each unit once, in calls of a size the console host can take
// that never end between the halves of a surrogate pair (after a call that took fewer units
// than it was given, the next starts where that one stopped); false with the reason in error
// (ERROR_WRITE_FAULT for a call that took nothing).
bool write_console(std::u16string_view units, console_call call, void* context, DWORD& error);

// For the interrupt, from its own thread. No write to standard output starts from now on;
// returns at once.
void shut_stdout();
// At a console, waits for a write to standard output that is under way, so that the report
// comes after what it shows, and lets none through again. Not for a pipe or file, whose
// write may never end.
void hold_stdout();

}  // namespace taunt::console::windows::output
