// The console as the program sees it on every platform: a reader and a writer over the
// standard streams, randomness for the draw, the one failure report, and the handling of an
// interrupt from the user. console.cpp is the same on every platform and rests on the
// platform's console file; calls go that way only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "failure.hpp"
#include "reader.hpp"
#include "writer.hpp"

namespace taunt::console {

// The platform's console file.

// Call once, first: makes the streams ready and installs the interrupt handling. From then
// on an interrupt ends the process promptly, whatever the streams are doing, with its report
// on standard error if that can take it.
result setup();
// Fresh randomness to seed the draw anew on every run: the system's own source, or where that
// gives nothing, whatever else the platform has that differs from run to run.
result entropy(std::uint32_t& word);

// console.cpp, the same on every platform.

reader& input();
writer& output();
// At the normal end: writes what is left and hands standard output back to the system, since
// a write error can surface only then.
result close_output();
// Writes the one line that says why the run failed on standard error, built in fixed storage.
void report(const result& failure);

// What the platform's console file gives console.cpp.
namespace platform {

std::ptrdiff_t read_stdin(void* unused, char* into, std::size_t room, system_code& code);
bool write_stdout(void* unused, std::string_view bytes, system_code& code);
result close_stdout();
// The system's words for code, in storage or in text of the system's own.
std::string_view describe(system_code code, std::span<char> storage);

// The run has one end, with one report and one status: the program's or an interrupt's,
// whichever comes first. The program claims it at the normal end and before a report: true
// if it owns it from now on, false if it did already (its first report stays the only one).
// If an interrupt owns it, the interrupt is ending the process and this never returns.
// after_failure: a report follows, and where the failure may be a late interrupt's doing
// (Windows runs its handler on a thread of its own), the interrupt is given its grace first.
bool claim_end(bool after_failure);
// Whether the report needs a line of its own: a terminal that shows the output too, with the
// output's line left open.
bool report_needs_own_line();
// The report line on standard error, as well as it goes; nowhere is left to report a failure
// of it to.
void write_error(std::string_view line);

}  // namespace platform
}  // namespace taunt::console
