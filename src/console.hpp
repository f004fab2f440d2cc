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
// The report line on standard error. It starts with a line break, written only where the
// report needs a line of its own (a terminal that shows the output too, with the output's
// line left open). The run has one report: whoever ends the run first, this or an interrupt,
// has it, and a second report of the program's is dropped as well.
void write_report(std::string_view line);

}  // namespace platform
}  // namespace taunt::console
