// What each platform's console file gives console.cpp, which alone calls it (with setup and
// entropy, which console.hpp declares for the program).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "failure.hpp"

namespace taunt::console::platform {

// The reader's byte source and the writer's byte sink; neither has state of its own.
std::ptrdiff_t read_stdin(void* unused, char* into, std::size_t room, system_code& code);
bool write_stdout(void* unused, std::string_view bytes, system_code& code);
// At the normal end, once the writer has flushed.
result close_stdout();
// The system's words for code, in storage or in text of the system's own.
std::string_view describe(system_code code, std::span<char> storage);

// The run has one end, with one report and one status: the program's or an interrupt's,
// whichever comes first. If an interrupt owns it, the interrupt is ending the process and
// neither of these returns.
// At the normal end, once standard output is closed: an interrupt from then on adds no report.
void claim_normal_end();
// Before a report: true if the program owns the end from now on, false if it did already (its
// first report stays the only one). Where the failure may be a late interrupt's doing (Windows
// runs its handler on a thread of its own), the interrupt is given its grace first.
bool claim_end_for_report();
// Whether the report needs a line of its own: where standard error shows the output too, or
// the terminal's echo of typed input, and the last of them left its line open.
bool report_needs_own_line();
// The report line on standard error, as well as it goes; nowhere is left to report a failure
// of it to.
void write_error(std::string_view line);

}  // namespace taunt::console::platform
